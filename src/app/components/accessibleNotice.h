#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// Tells the accessibility bus about changes a screen reader reads out, for items whose own
// type sends nothing: a value that moved (a progress bar's share done), and a failure that
// has just been shown (an alert). Sends only while accessibility is active.
class AccessibleNotice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The item the events are about.
    Q_PROPERTY(QQuickItem *item READ item WRITE setItem NOTIFY itemChanged)
    // The item's value; each change is sent as a value change.
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
    // True while the item says something that went wrong: turning true sends an alert.
    Q_PROPERTY(bool alert READ alert WRITE setAlert NOTIFY alertChanged)

public:
    using QObject::QObject;

    QQuickItem *item() const { return m_item; }
    void setItem(QQuickItem *item);
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value);
    bool alert() const { return m_alert; }
    void setAlert(bool alert);

Q_SIGNALS:
    void itemChanged();
    void valueChanged();
    void alertChanged();

private:
    void sendAlert();

    QPointer<QQuickItem> m_item;
    QVariant m_value;
    bool m_alert = false;
};

} // namespace orvo
