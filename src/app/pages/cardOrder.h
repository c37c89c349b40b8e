#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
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

// Part of a view: puts `item` after `after` in the focus chain, when both are children of one
// item (a page puts its footer before its content; the footer is read after it).
class ReadAfter : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickItem *item MEMBER m_item NOTIFY changed)
    Q_PROPERTY(QQuickItem *after MEMBER m_after NOTIFY changed)

public:
    explicit ReadAfter(QObject *parent = nullptr);

    void classBegin() override {}
    // Once the whole view is built: only then do both stand in their parent.
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    QPointer<QQuickItem> m_item;
    QPointer<QQuickItem> m_after;
};

} // namespace orvo
