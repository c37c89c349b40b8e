#include "follow/buildNotifier.h"

#include "platform/installNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace orvo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Notices whose actions are remembered at most; a full table forgets one of them.
constexpr qsizetype kMaxRemembered = 200;
} // namespace

DBusBuildNotifier::DBusBuildNotifier(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_appName(std::move(appName)), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

void DBusBuildNotifier::notify(const QString &summary, const QString &body,
                               const QStringList &actions, ActionHandler onAction)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.orvo.Store"));
    // Catalogue texts: inert for servers that would read them as markup.
    call << m_appName << uint(0) << QStringLiteral("org.orvo.Store")
         << DBusInstallNotifier::inert(summary) << DBusInstallNotifier::inert(body) << actions
         << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onAction = std::move(onAction)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError() || reply.value() == 0 || !onAction)
                    return;
                if (m_handlers.size() >= kMaxRemembered)
                    m_handlers.erase(m_handlers.begin());
                m_handlers.insert(reply.value(), onAction);
            });
}

void DBusBuildNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_handlers.constFind(id);
    if (it != m_handlers.cend())
        (*it)(actionKey);
}

void DBusBuildNotifier::onClosed(uint id, uint)
{
    m_handlers.remove(id);
}

} // namespace orvo
