#pragma once

#include "core/keyboard.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace orvo {

class HomeListState;

// The keyboard side of one build list (HomeList.qml): the scroll keys, a focused card kept in
// sight, and the cards kept in the order they are read, so that Tab goes down the list.
//
// A list view builds its cards as they come into sight and appends each new one after the
// others among its children, and the focus chain follows the children's order: after
// scrolling up, Tab would jump from the top card to the bottom. The cards are put back in
// the order of their places whenever the view builds one.
class ListKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(orvo::HomeListState *list READ list WRITE setList NOTIFY listChanged)

public:
    // One Up or Down press, in logical pixels.
    static constexpr double kLineStep = 48.0;
    // How much of the cards around a focused card is brought into sight with it.
    static constexpr double kRevealMargin = 24.0;

    explicit ListKeys(QObject *parent = nullptr);
    ~ListKeys() override;

    QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    HomeListState *list() const { return m_list; }
    void setList(HomeListState *list);

    // LineUp, LineDown, PageUp, PageDown, First or Last; other commands are ignored. A move
    // is a scroll by the user: it runs the list's paging check as a scroll that comes to rest
    // there does, so reaching the end loads the next page.
    Q_INVOKABLE void scroll(orvo::Keyboard::Command command);

    // Scrolls so that the child of the view's content that holds `item` is in sight below the
    // pinned head item. Used for the focused card.
    void reveal(QQuickItem *item);
    // Puts the built cards in the order of their places.
    void orderCards();

Q_SIGNALS:
    void viewChanged();
    void listChanged();

private:
    QQuickItem *content() const;
    double number(const char *name) const;
    void moveTo(double contentY);
    void watchWindow(QQuickWindow *window);
    void onActiveFocusItemChanged();
    void scheduleOrder();

    QPointer<QQuickItem> m_view;
    QPointer<HomeListState> m_list;
    QMetaObject::Connection m_focusWatch;
    QMetaObject::Connection m_childrenWatch;
    bool m_orderPending = false;
};

} // namespace orvo
