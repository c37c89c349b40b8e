/*
 * Shows desktop notices and sends the action a user picks back to the handler given with that
 * notice. notify() stores the handler under the id from the service's reply; an invoked action is
 * looked up by that id, and a closed notice drops its entry.
 */
#include "follow/buildNotifier.h"

namespace orvo {

namespace {
// Notices whose actions are remembered at most; a full table forgets one of them.
constexpr qsizetype kMaxRemembered = 200;
} // namespace

DBusBuildNotifier::DBusBuildNotifier(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_notices(std::move(appName), std::move(bus))
{
    m_notices.listen([this](uint id, const QString &actionKey) { onActionInvoked(id, actionKey); },
                     [this](uint id) { onClosed(id); });
}

void DBusBuildNotifier::notify(const QString &summary, const QString &body,
                               const QStringList &actions, ActionHandler onAction)
{
    if (!m_notices.isConnected())
        return;
    DesktopNotifications::Notice notice;
    // Catalogue texts: inert for servers that would read them as markup.
    notice.summary = DesktopNotifications::inert(summary);
    notice.body = DesktopNotifications::inert(body);
    notice.actions = actions;
    notice.hints.insert(QStringLiteral("category"), QStringLiteral("transfer"));
    // The id is known only once the reply arrives, so the callback carries the handler until then.
    // No id, id 0 or an empty handler stores nothing.
    m_notices.notify(notice, [this, onAction = std::move(onAction)](std::optional<uint> id) {
        if (!id || *id == 0 || !onAction)
            return;
        // QHash keeps no insertion order, so the entry dropped here is an arbitrary one, not the
        // oldest.
        if (m_handlers.size() >= kMaxRemembered)
            m_handlers.erase(m_handlers.begin());
        m_handlers.insert(*id, onAction);
    });
}

void DBusBuildNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_handlers.constFind(id);
    if (it != m_handlers.cend())
        (*it)(actionKey);
}

void DBusBuildNotifier::onClosed(uint id)
{
    m_handlers.remove(id);
}

} // namespace orvo
