#include "platform/downloadNotifier.h"

#include "platform/services.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

namespace orvo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenAction = QStringLiteral("default");
const QString kShowAction = QStringLiteral("show-in-folder");
const QString kCancelAction = QStringLiteral("cancel");
// The program's desktop entry and icon name, as installed.
const QString kDesktopEntry = QStringLiteral("org.orvo.Store");
constexpr int kIconSize = 64;

// The window icon as the "image-data" hint (iiibiiay), or nothing without one.
QVariant iconHint()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    const QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull())
        return {};
    const QImage image =
        icon.pixmap(QSize(kIconSize, kIconSize)).toImage().convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return {};
    QDBusArgument argument;
    argument.beginStructure();
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(image.constBits()),
                           qsizetype(image.sizeInBytes()));
    argument.endStructure();
    return QVariant::fromValue(argument);
}
} // namespace

DBusNotifier::DBusNotifier(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_appName(std::move(appName)), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
    // Servers that show markup would read file names and reasons as markup: escaped for them.
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                            QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
    });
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
        return state.lengthKnown ? QStringLiteral("下载中 %1%").arg(state.progress)
                                 : QStringLiteral("下载中");
    default:
        return QStringLiteral("等待下载");
    }
}

QString DBusNotifier::bodyLines(const State &state)
{
    QStringList lines{bodyText(state)};
    if (!state.build.isEmpty())
        lines << state.build.left(200);
    if (state.status == int(DownloadStatus::Failed) && !state.reason.isEmpty())
        lines << state.reason.left(300);
    return lines.join(QLatin1Char('\n'));
}

void DBusNotifier::setOpenHandler(std::function<void(const QString &)> handler)
{
    m_openHandler = std::move(handler);
}

void DBusNotifier::setShowHandler(std::function<void(const QString &)> handler)
{
    m_showHandler = std::move(handler);
}

void DBusNotifier::setCancelHandler(std::function<void(const QString &)> handler)
{
    m_cancelHandler = std::move(handler);
}

void DBusNotifier::show(const State &state)
{
    if (!m_bus.isConnected())
        return;
    // "等待下载" would be replaced within milliseconds by the first running report or the end.
    if (state.status == int(DownloadStatus::Enqueued) && !m_entries.contains(state.taskId))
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
    it->showable = state.status == int(DownloadStatus::Complete) && !state.filePath.isEmpty();

    const bool running = state.status == int(DownloadStatus::Running) ||
                         state.status == int(DownloadStatus::Enqueued);
    it->cancellable = running;
    QStringList actions;
    if (running)
        actions << kCancelAction << QStringLiteral("取消");
    if (state.openable)
        actions << kOpenAction << QStringLiteral("打开");
    if (it->showable)
        actions << kShowAction << QStringLiteral("在文件夹中显示");
    QVariantMap hints;
    const bool failed = state.status == int(DownloadStatus::Failed);
    hints.insert(QStringLiteral("category"), running  ? QStringLiteral("transfer")
                                             : failed ? QStringLiteral("transfer.error")
                                                      : QStringLiteral("transfer.complete"));
    if (running && state.lengthKnown)
        hints.insert(QStringLiteral("value"), state.progress);
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    const QVariant icon = iconHint();
    if (icon.isValid())
        hints.insert(QStringLiteral("image-data"), icon);
    // File names, builds and reasons come from outside: never markup.
    const QString body = m_markup ? bodyLines(state).toHtmlEscaped() : bodyLines(state);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The name the window carries, so that the notification and the window agree.
    call << m_appName << it->id << kDesktopEntry << state.fileName.left(255) << body << actions
         << hints << int(-1);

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
    if (id == 0)
        return;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->id == id) {
            if (actionKey == kOpenAction && it->openable && m_openHandler)
                m_openHandler(it.key());
            else if (actionKey == kShowAction && it->showable && m_showHandler)
                m_showHandler(it.key());
            else if (actionKey == kCancelAction && it->cancellable && m_cancelHandler)
                m_cancelHandler(it.key());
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
