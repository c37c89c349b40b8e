#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// Part of a list's view, not of its state: keeps the built cards of a list in the focus chain
// in the order of their places.
//
// A list view builds its cards as they come into sight and appends each new one after the
// others among its children, and the focus chain follows the children's order: after
// scrolling up, Tab would jump from the top card to the bottom. The cards are put back in
// the order of their places whenever the view builds one.
class CardOrder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The item that holds the built cards (the view's contentItem).
    Q_PROPERTY(QQuickItem *content READ content WRITE setContent NOTIFY contentChanged)

public:
    explicit CardOrder(QObject *parent = nullptr);

    QQuickItem *content() const { return m_content; }
    void setContent(QQuickItem *content);

    // A card was taken from the view's pool for another row: it moved without the children
    // changing.
    Q_INVOKABLE void cardReused() { scheduleOrder(); }
    // Puts the built cards in the order of their places.
    void orderCards();

Q_SIGNALS:
    void contentChanged();

private:
    void scheduleOrder();

    QPointer<QQuickItem> m_content;
    QMetaObject::Connection m_childrenWatch;
    bool m_orderPending = false;
};

} // namespace orvo
