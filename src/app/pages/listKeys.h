#pragma once

#include "core/keyboard.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvo {

class HomeListState;

// The keyboard side of one build list (HomeList.qml): the scroll keys, a focused card kept in
// sight, and the cards kept in the order they are read, so that Tab goes down the list.
//
// It reads the view's metrics from the list's scroll tracking (HomeListState::scroll), which
// the view binds them into; the view calls cardFocused() from its delegate, and the moves
// come back as scrollToRequested() and positionRequested(), which the view carries out with
// its own methods. The cards' order in the focus chain is kept by the view (CardOrder).
class ListKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvo::HomeListState *list READ list WRITE setList NOTIFY listChanged)
    // Whether the view is shown: keys do nothing to a hidden list.
    Q_PROPERTY(bool active MEMBER m_active NOTIFY metricsChanged)
    // Height of the head item the pinned header covers.
    Q_PROPERTY(qreal headerHeight MEMBER m_headerHeight NOTIFY metricsChanged)
    // kRevealMargin, for the view.
    Q_PROPERTY(qreal revealMargin READ revealMargin CONSTANT)

public:
    // One Up or Down press, in logical pixels.
    static constexpr double kLineStep = 48.0;
    // How much of the cards around a focused card is brought into sight with it.
    static constexpr double kRevealMargin = 24.0;

    enum Position
    {
        Beginning,
        End
    };
    Q_ENUM(Position)

    explicit ListKeys(QObject *parent = nullptr);
    ~ListKeys() override;

    HomeListState *list() const { return m_list; }
    qreal revealMargin() const { return kRevealMargin; }
    void setList(HomeListState *list);

    // LineUp, LineDown, PageUp, PageDown, First or Last; other commands are ignored. A move
    // is a scroll by the user: it runs the list's paging check as a scroll that comes to rest
    // there does, so reaching the end loads the next page.
    Q_INVOKABLE void scroll(orvo::Keyboard::Command command);

    // A row of the view (content coordinates) took the focus: scrolls it into sight below
    // the pinned head item, when the keyboard moved the focus there. A control that takes the
    // focus as it is pressed or tapped is in sight already: the list stays where it is and
    // writes no scroll line, as no scrolling happened.
    Q_INVOKABLE void cardFocused(qreal y, qreal height);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void listChanged();
    void metricsChanged();
    // The view is to scroll to this contentY.
    void scrollToRequested(qreal contentY);
    // The view is to position itself at its beginning or end (a Position).
    void positionRequested(int where);
    // After a page move (Page Up/Down, Home, End): the focus goes to the first card wholly
    // in sight (after Home: the first card), so that it moves with the view and Tab goes on
    // from there.
    void focusInViewRequested(bool first);

private:
    void moveTo(double contentY);
    void watchWindow();

    QPointer<HomeListState> m_list;
    // The window of the list, whose input tells how the focus moves.
    QPointer<QObject> m_window;
    QMetaObject::Connection m_windowWatch;
    // The latest input of the window was a pointer press, not a key.
    bool m_pointerInput = false;
    bool m_active = false;
    qreal m_headerHeight = 0;
};

} // namespace orvo
