#include "listKeys.h"

#include "pages/homeList.h"

#include <QQuickWindow>
#include <QTimer>
#include <QVariant>
#include <algorithm>

namespace orvo {

ListKeys::ListKeys(QObject *parent) : QObject(parent) {}

ListKeys::~ListKeys() = default;

void ListKeys::setView(QQuickItem *view)
{
    if (m_view == view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    disconnect(m_focusWatch);
    disconnect(m_childrenWatch);
    m_view = view;
    if (m_view) {
        connect(m_view, &QQuickItem::windowChanged, this, &ListKeys::watchWindow);
        watchWindow(m_view->window());
        if (QQuickItem *c = content())
            m_childrenWatch =
                connect(c, &QQuickItem::childrenChanged, this, &ListKeys::scheduleOrder);
    }
    Q_EMIT viewChanged();
}

void ListKeys::setList(HomeListState *list)
{
    if (m_list == list)
        return;
    m_list = list;
    Q_EMIT listChanged();
}

QQuickItem *ListKeys::content() const
{
    return m_view ? m_view->property("contentItem").value<QQuickItem *>() : nullptr;
}

double ListKeys::number(const char *name) const
{
    return m_view ? m_view->property(name).toDouble() : 0.0;
}

void ListKeys::moveTo(double contentY)
{
    if (!m_view)
        return;
    const double top = number("originY") - number("topMargin");
    const double bottom = std::max(top, number("originY") + number("contentHeight") +
                                            number("bottomMargin") - number("height"));
    if (contentY <= top) {
        // Exactly the top: the view's estimate of where its content starts moves as it
        // builds cards.
        QMetaObject::invokeMethod(m_view, "positionViewAtBeginning");
        return;
    }
    m_view->setProperty("contentY", std::min(contentY, bottom));
}

void ListKeys::scroll(Keyboard::Command command)
{
    if (!m_view || !m_view->isVisible())
        return;
    const double y = number("contentY");
    // A page keeps a line of what was seen before in sight.
    const double page = std::max(kLineStep, number("height") - 2 * kLineStep);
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
        QMetaObject::invokeMethod(m_view, "positionViewAtBeginning");
        break;
    case Keyboard::Last:
        // The view knows the length of what it has not built only as an estimate; it
        // builds the last card to put it at the bottom.
        QMetaObject::invokeMethod(m_view, "positionViewAtEnd");
        break;
    default:
        return;
    }
    if (m_list)
        m_list->onUserScrollDirection();
}

void ListKeys::watchWindow(QQuickWindow *window)
{
    disconnect(m_focusWatch);
    if (window)
        m_focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this,
                               &ListKeys::onActiveFocusItemChanged);
}

void ListKeys::onActiveFocusItemChanged()
{
    QQuickWindow *window = m_view ? m_view->window() : nullptr;
    QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
    QQuickItem *c = content();
    if (focused && c && c->isAncestorOf(focused))
        reveal(focused);
}

void ListKeys::reveal(QQuickItem *item)
{
    QQuickItem *c = content();
    if (!m_view || !c || !item)
        return;
    // The whole card, not only its focused button.
    QQuickItem *card = item;
    while (card->parentItem() && card->parentItem() != c)
        card = card->parentItem();
    if (card->parentItem() != c)
        return;
    // The pinned header covers the head item's height at most.
    const auto *head = m_view->property("headerItem").value<QQuickItem *>();
    const double inset = head ? head->height() : 0.0;
    // A strip of the neighbours stays in sight too: the view builds only the cards in
    // sight, and Tab can reach only a card that is built.
    const QRectF r = card->mapRectToItem(m_view, QRectF(0, 0, card->width(), card->height()))
                         .adjusted(0, -kRevealMargin, 0, kRevealMargin);
    const double y = number("contentY");
    const double height = number("height");
    if (r.top() < inset)
        moveTo(y - (inset - r.top()));
    else if (r.bottom() > height)
        moveTo(y + std::min(r.bottom() - height, r.top() - inset));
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
    QQuickItem *c = content();
    if (!c)
        return;
    QList<QQuickItem *> children = c->childItems();
    QList<QQuickItem *> sorted = children;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->y() < b->y(); });
    if (sorted == children)
        return;
    for (qsizetype i = 1; i < sorted.size(); ++i)
        sorted[i]->stackAfter(sorted[i - 1]);
}

} // namespace orvo
