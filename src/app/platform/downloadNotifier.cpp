#include "downloadNotifier.h"

#include "platform/services.h"
#include "routes/index.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace orvo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenAction = QStringLiteral("default");
} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

DBusNotifier::~DBusNotifier() = default;

QString DBusNotifier::bodyText(const State &state)
{
    switch (DownloadStatus(state.status)) {
    case DownloadStatus::Complete:
        return QStringLiteral("下载完成");
    case DownloadStatus::Failed:
        return QStringLiteral("下载失败");
    case DownloadStatus::Canceled:
        return QStringLiteral("下载已取消");
    case DownloadStatus::Running:
        return QStringLiteral("下载中 %1%").arg(state.progress);
    default:
        return QStringLiteral("等待下载");
    }
}

void DBusNotifier::setOpenHandler(std::function<void(const QString &)> handler)
{
    m_openHandler = std::move(handler);
}

void DBusNotifier::show(const State &state)
{
    if (!m_bus.isConnected())
        return;
    Entry &entry = m_entries[state.taskId];
    entry.next = state;
    // Until the server has named the notification, a second call would open a second one.
    if (!entry.inFlight)
        send(state.taskId);
}

void DBusNotifier::send(const QString &taskId)
{
    auto it = m_entries.find(taskId);
    if (it == m_entries.end() || !it->next)
        return;
    const State state = *it->next;
    it->next.reset();
    it->inFlight = true;
    it->openable = state.openable;

    const bool running = state.status == int(DownloadStatus::Running) ||
                         state.status == int(DownloadStatus::Enqueued);
    QStringList actions;
    if (state.openable)
        actions << kOpenAction << QStringLiteral("打开");
    QVariantMap hints;
    hints.insert(QStringLiteral("category"),
                 running ? QStringLiteral("transfer") : QStringLiteral("transfer.complete"));
    if (running)
        hints.insert(QStringLiteral("value"), state.progress);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The name the window carries, so that the notification and the window agree.
    call << MyAppSettings().title() << it->id << QString() << state.fileName << bodyText(state)
         << actions << hints << int(-1);

    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, taskId](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                auto it = m_entries.find(taskId);
                if (it == m_entries.end())
                    return;
                const QDBusPendingReply<uint> reply = *w;
                // No service, or one that fails: nothing to show, nothing to report.
                if (!reply.isError())
                    it->id = reply.value();
                it->inFlight = false;
                if (it->next)
                    send(taskId);
            });
}

void DBusNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    if (actionKey != kOpenAction || id == 0)
        return;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->id == id) {
            if (it->openable && m_openHandler)
                m_openHandler(it.key());
            return;
        }
    }
}

void DBusNotifier::onClosed(uint id, uint)
{
    // A closed notification is gone; the task's next state opens a new one.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->id == id && !it->inFlight) {
            it->id = 0;
            return;
        }
    }
}

} // namespace orvo
