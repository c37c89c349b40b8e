#include "pages/listKeys.h"

#include "pages/homeList.h"

#include <QTimer>
#include <algorithm>

namespace orvo {

ListKeys::ListKeys(QObject *parent) : QObject(parent) {}

ListKeys::~ListKeys() = default;

void ListKeys::setList(HomeListState *list)
{
    if (m_list == list)
        return;
    m_list = list;
    Q_EMIT listChanged();
}

void ListKeys::setContent(QQuickItem *content)
{
    if (m_content == content)
        return;
    disconnect(m_childrenWatch);
    m_content = content;
    if (m_content)
        m_childrenWatch =
            connect(m_content, &QQuickItem::childrenChanged, this, &ListKeys::scheduleOrder);
    Q_EMIT contentChanged();
}

void ListKeys::moveTo(double contentY)
{
    const double top = m_originY - m_topMargin;
    const double bottom =
        std::max(top, m_originY + m_contentHeight + m_bottomMargin - m_viewHeight);
    if (contentY <= top) {
        // Exactly the top: the view's estimate of where its content starts moves as it
        // builds cards.
        Q_EMIT positionRequested(Beginning);
        return;
    }
    Q_EMIT scrollToRequested(std::min(contentY, bottom));
}

void ListKeys::scroll(Keyboard::Command command)
{
    if (!m_active)
        return;
    const double y = m_contentY;
    // A page keeps a line of what was seen before in sight.
    const double page = std::max(kLineStep, m_viewHeight - 2 * kLineStep);
    switch (command) {
    case Keyboard::LineUp:
        moveTo(y - kLineStep);
        break;
    case Keyboard::LineDown:
        moveTo(y + kLineStep);
        break;
    case Keyboard::PageUp:
        moveTo(y - page);
        break;
    case Keyboard::PageDown:
        moveTo(y + page);
        break;
    case Keyboard::First:
        Q_EMIT positionRequested(Beginning);
        break;
    case Keyboard::Last:
        // The view knows the length of what it has not built only as an estimate; it
        // builds the last card to put it at the bottom.
        Q_EMIT positionRequested(End);
        break;
    default:
        return;
    }
    if (m_list)
        m_list->onUserScrollDirection();
}

void ListKeys::cardFocused(qreal y, qreal height)
{
    // The pinned header covers the head item's height at most. A strip of the neighbours
    // stays in sight too: the view builds only the cards in sight, and Tab can reach only a
    // card that is built.
    const double inset = m_headerHeight;
    const double top = y - m_contentY - kRevealMargin;
    const double bottom = y + height - m_contentY + kRevealMargin;
    if (top < inset)
        moveTo(m_contentY - (inset - top));
    else if (bottom > m_viewHeight)
        moveTo(m_contentY + std::min(bottom - m_viewHeight, top - inset));
    else
        return;
    if (m_list)
        m_list->onUserScrollDirection();
}

void ListKeys::scheduleOrder()
{
    if (m_orderPending)
        return;
    m_orderPending = true;
    // After the layout pass that built the card: only then does it stand at its place.
    QTimer::singleShot(0, this, [this] {
        m_orderPending = false;
        orderCards();
    });
}

void ListKeys::orderCards()
{
    if (!m_content)
        return;
    QList<QQuickItem *> children = m_content->childItems();
    QList<QQuickItem *> sorted = children;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->y() < b->y(); });
    if (sorted == children)
        return;
    for (qsizetype i = 1; i < sorted.size(); ++i)
        sorted[i]->stackAfter(sorted[i - 1]);
}

} // namespace orvo
