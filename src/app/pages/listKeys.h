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
// The view binds the metrics this needs into the properties below and calls cardFocused()
// from its delegate; the moves come back as scrollToRequested() and positionRequested(),
// which the view carries out with its own methods.
//
// A list view builds its cards as they come into sight and appends each new one after the
// others among its children, and the focus chain follows the children's order: after
// scrolling up, Tab would jump from the top card to the bottom. The cards are put back in
// the order of their places whenever the view builds one.
class ListKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvo::HomeListState *list READ list WRITE setList NOTIFY listChanged)
    // The item that holds the built cards (the view's contentItem).
    Q_PROPERTY(QQuickItem *content READ content WRITE setContent NOTIFY contentChanged)
    // Whether the view is shown: keys do nothing to a hidden list.
    Q_PROPERTY(bool active MEMBER m_active NOTIFY metricsChanged)
    Q_PROPERTY(qreal contentY MEMBER m_contentY NOTIFY metricsChanged)
    Q_PROPERTY(qreal originY MEMBER m_originY NOTIFY metricsChanged)
    Q_PROPERTY(qreal contentHeight MEMBER m_contentHeight NOTIFY metricsChanged)
    Q_PROPERTY(qreal topMargin MEMBER m_topMargin NOTIFY metricsChanged)
    Q_PROPERTY(qreal bottomMargin MEMBER m_bottomMargin NOTIFY metricsChanged)
    Q_PROPERTY(qreal viewHeight MEMBER m_viewHeight NOTIFY metricsChanged)
    // Height of the head item the pinned header covers.
    Q_PROPERTY(qreal headerHeight MEMBER m_headerHeight NOTIFY metricsChanged)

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
    void setList(HomeListState *list);
    QQuickItem *content() const { return m_content; }
    void setContent(QQuickItem *content);

    // LineUp, LineDown, PageUp, PageDown, First or Last; other commands are ignored. A move
    // is a scroll by the user: it runs the list's paging check as a scroll that comes to rest
    // there does, so reaching the end loads the next page.
    Q_INVOKABLE void scroll(orvo::Keyboard::Command command);

    // A row of the view (content coordinates) took the focus: scrolls it into sight below
    // the pinned head item.
    Q_INVOKABLE void cardFocused(qreal y, qreal height);
    // Puts the built cards in the order of their places.
    void orderCards();

Q_SIGNALS:
    void listChanged();
    void contentChanged();
    void metricsChanged();
    // The view is to scroll to this contentY.
    void scrollToRequested(qreal contentY);
    // The view is to position itself at its beginning or end (a Position).
    void positionRequested(int where);

private:
    void moveTo(double contentY);
    void scheduleOrder();

    QPointer<HomeListState> m_list;
    QPointer<QQuickItem> m_content;
    QMetaObject::Connection m_childrenWatch;
    bool m_orderPending = false;
    bool m_active = false;
    qreal m_contentY = 0;
    qreal m_originY = 0;
    qreal m_contentHeight = 0;
    qreal m_topMargin = 0;
    qreal m_bottomMargin = 0;
    qreal m_viewHeight = 0;
    qreal m_headerHeight = 0;
};

} // namespace orvo
