/*
 * Sends desktop notifications over D-Bus and passes the server's answers and signals to callbacks.
 * Each call is sent without waiting; where an answer is wanted, a watcher owned by the object
 * receives it, so the answer is dropped if the object goes first. The id that notify() hands back
 * is what ties a later action or close signal to its notice. Signals arrive only after listen(),
 * so it belongs before the first notice whose actions matter.
 */
#include "platform/desktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace orvo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// How long the server may take to say what it can show.
constexpr int kCapabilitiesTimeoutMs = 5000;
} // namespace

DesktopNotifications::DesktopNotifications(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_appName(std::move(appName)), m_bus(std::move(bus))
{
}

const QString &DesktopNotifications::desktopEntry()
{
    static const QString entry = QStringLiteral("org.orvo.Store");
    return entry;
}

// Replaces one character by one, so the length stays the same: "a<b" becomes "a＜b". notify() does
// not call this; summary and body go out as the caller prepared them.
QString DesktopNotifications::inert(const QString &text)
{
    QString out = text;
    out.replace(u'&', QChar(0xff06)).replace(u'<', QChar(0xff1c)).replace(u'>', QChar(0xff1e));
    return out;
}

void DesktopNotifications::listen(std::function<void(uint, const QString &)> onAction,
                                  std::function<void(uint)> onClosed)
{
    if (!m_bus.isConnected())
        return;
    // Stored before the signals are connected. Nothing here filters by id, so the handlers must
    // compare each id with the ones they got from notify().
    m_onAction = std::move(onAction);
    m_onClosed = std::move(onClosed);
    // The slots are looked up by this text at run time, so a renamed slot or changed parameter
    // must be changed here as well.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

// Without a bus or after an error `onAnswer` is not called at all, so a caller must not wait for
// it before going on.
void DesktopNotifications::askCapabilities(std::function<void(const QStringList &)> onAnswer)
{
    if (!m_bus.isConnected())
        return;
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                            QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [onAnswer = std::move(onAnswer)](QDBusPendingCallWatcher *w) {
                // deleteLater() because the watcher is still emitting this signal; it stays
                // readable for the rest of the handler.
                w->deleteLater();
                const QDBusPendingReply<QStringList> reply = *w;
                if (!reply.isError() && onAnswer)
                    onAnswer(reply.value());
            });
}

// Without a bus `onId` is never called, whereas a call that was sent and failed calls it with
// nothing.
void DesktopNotifications::notify(const Notice &notice, IdHandler onId)
{
    if (!m_bus.isConnected())
        return;
    QVariantMap hints = notice.hints;
    // Added to a copy of the caller's hints, where it overwrites a "desktop-entry" of their own.
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry());
    // The protocol fixes the order and types of the arguments that follow. The desktop entry goes
    // in the icon's place, and the final -1 leaves the display time to the server.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The name the window carries, so that the notification and the window agree.
    call << m_appName << notice.replaces << desktopEntry() << notice.summary << notice.body
         << notice.actions << hints << int(-1);
    if (!onId) {
        // Nobody waits for the answer: a missing service is no error of ours.
        m_bus.asyncCall(call);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [onId = std::move(onId)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                // No service, or one that fails: nothing to show, nothing to report.
                onId(reply.isError() ? std::nullopt : std::optional<uint>(reply.value()));
            });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    if (m_onAction)
        m_onAction(id, actionKey);
}

// The reason is ignored, but the parameter must stay for the slot to match the signal connected in
// listen().
void DesktopNotifications::onClosed(uint id, uint)
{
    if (m_onClosed)
        m_onClosed(id);
}

} // namespace orvo
