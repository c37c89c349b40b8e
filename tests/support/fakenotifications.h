/*
 * Plays the desktop's notification service over D-Bus: the public slots are the methods a client
 * can call, and each Notify is recorded in calls for the test to inspect.
 */
#pragma once

#include <QDBusArgument>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace orvo::test {

inline const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The notification service of a desktop, registered by a test on its private bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Notify fills this by position, so the field order must match the list in its append().
    struct Call
    {
        uint replaces;
        QString appName, appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    uint next = 41;
    bool markup = false;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replaces, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int)
    {
        calls.append({replaces, appName, appIcon, summary, body, actions, hints});
        // A nonzero replaces is answered with the same id; with zero, the first two calls return
        // 41 and 42.
        return replaces ? replaces : next++;
    }
    QStringList GetCapabilities()
    {
        QStringList caps{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup)
            caps << QStringLiteral("body-markup");
        return caps;
    }
    void CloseNotification(uint) {}
};

} // namespace orvo::test
