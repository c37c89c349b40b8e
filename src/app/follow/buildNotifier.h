#pragma once

#include "platform/desktopNotifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace orvo {

// The desktop notice of new builds in followed channels. Best effort: a desktop without a
// notification service shows nothing and reports nothing.
class BuildNotifier
{
public:
    // Called with the key of the action the user picked ("open" or "download").
    using ActionHandler = std::function<void(const QString &action)>;

    virtual ~BuildNotifier() = default;
    // `actions`: key and label pairs, as org.freedesktop.Notifications takes them.
    virtual void notify(const QString &summary, const QString &body, const QStringList &actions,
                        ActionHandler onAction) = 0;
};

// org.freedesktop.Notifications on the session bus, called asynchronously; a picked action
// reaches the handler of its notice.
class DBusBuildNotifier final : public QObject, public BuildNotifier
{
    Q_OBJECT

public:
    // `appName`: the program as the notifications name it.
    explicit DBusBuildNotifier(QString appName, QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject *parent = nullptr);
    void notify(const QString &summary, const QString &body, const QStringList &actions,
                ActionHandler onAction) override;

private:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id);

    QHash<uint, ActionHandler> m_handlers; // shown notices with actions, by the server's id
    DesktopNotifications m_notices;
};

} // namespace orvo
