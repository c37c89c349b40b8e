#include "pages/listKeys.h"

#include "pages/homeList.h"
#include "pages/inputKind.h"

#include <algorithm>

namespace orvo {

ListKeys::ListKeys(QObject *parent) : QObject(parent) {}

ListKeys::~ListKeys()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void ListKeys::setList(HomeListState *list)
{
    if (m_list == list)
        return;
    disconnect(m_windowWatch);
    m_list = list;
    if (m_list)
        m_windowWatch =
            connect(m_list, &HomeListState::windowChanged, this, &ListKeys::watchWindow);
    watchWindow();
    Q_EMIT listChanged();
}

void ListKeys::watchWindow()
{
    QObject *window = m_list ? m_list->window() : nullptr;
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_pointerInput = false;
    if (m_window)
        m_window->installEventFilter(this);
}

bool ListKeys::eventFilter(QObject *watched, QEvent *event)
{
    // Only looks: every event goes on to the window as it came. A press gives the focus while
    // it is delivered, so the flag is set by the time the row hears of the focus.
    m_pointerInput = pointerInputAfter(event, m_pointerInput);
    return QObject::eventFilter(watched, event);
}

void ListKeys::moveTo(double contentY)
{
    const ScrollWatch &v = *m_list->scroll();
    const double top = v.originY() - v.topMargin();
    const double bottom =
        std::max(top, v.originY() + v.contentHeight() + v.bottomMargin() - v.viewHeight());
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
    if (!m_active || !m_list)
        return;
    const double y = m_list->scroll()->contentY();
    // A page keeps a line of what was seen before in sight.
    const double page = std::max(kLineStep, m_list->scroll()->viewHeight() - 2 * kLineStep);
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
    m_list->onUserScrollDirection();
    if (command != Keyboard::LineUp && command != Keyboard::LineDown)
        Q_EMIT focusInViewRequested(command == Keyboard::First);
}

void ListKeys::cardFocused(qreal y, qreal height)
{
    if (!m_list || m_pointerInput)
        return;
    const double contentY = m_list->scroll()->contentY();
    const double viewHeight = m_list->scroll()->viewHeight();
    // The pinned header covers the head item's height at most. A strip of the neighbours
    // stays in sight too: the view builds only the cards in sight, and Tab can reach only a
    // card that is built.
    const double inset = m_headerHeight;
    const double top = y - contentY - kRevealMargin;
    const double bottom = y + height - contentY + kRevealMargin;
    if (top < inset)
        moveTo(contentY - (inset - top));
    else if (bottom > viewHeight)
        moveTo(contentY + std::min(bottom - viewHeight, top - inset));
    else
        return;
    m_list->onUserScrollDirection();
}

} // namespace orvo
