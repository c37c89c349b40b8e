#pragma once

#include "platform/desktopNotifications.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace orvo {

// Tells the user how an install ended after its screen was closed. Best effort: a desktop
// without a notification service shows nothing and reports nothing.
class InstallNotifier
{
public:
    virtual ~InstallNotifier() = default;
    virtual void notify(const QString &summary, const QString &body) = 0;
};

// org.freedesktop.Notifications on the session bus, called asynchronously.
class DBusInstallNotifier final : public QObject, public InstallNotifier
{
    Q_OBJECT

public:
    // `appName`: the program as the notifications name it.
    explicit DBusInstallNotifier(QString appName,
                                 QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject *parent = nullptr);
    void notify(const QString &summary, const QString &body) override;

    // A text some servers would read as markup made inert for every server
    // (DesktopNotifications::inert).
    static QString inert(const QString &text);

private:
    DesktopNotifications m_notices;
};

// Shows nothing (a run without desktop notifications).
class NoInstallNotifier final : public InstallNotifier
{
public:
    void notify(const QString &, const QString &) override {}
};

} // namespace orvo
