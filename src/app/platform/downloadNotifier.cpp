/*
 * Keeps one desktop notification per download task in step with the task's state, over D-Bus.
 * show() stores the newest state in the task's entry, and send() turns it into a notice unless a
 * call for that task is still awaiting its reply. The reply brings the server's id, which later
 * notices replace and which action and close signals are matched against. Each entry also
 * remembers which actions its last notice offered, so that a click is passed to a handler only
 * while it applies.
 */
#include "platform/downloadNotifier.h"

#include "platform/services.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

namespace orvo {

namespace {
const QString kOpenAction = QStringLiteral("default");
const QString kShowAction = QStringLiteral("show-in-folder");
const QString kCancelAction = QStringLiteral("cancel");
constexpr int kIconSize = 64;

// The window icon as the "image-data" hint (iiibiiay), or nothing without one.
QVariant iconHint()
{
    // Pixmaps and the window icon need a QGuiApplication; under a plain QCoreApplication the
    // notice goes out without an icon.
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
    // The order and types are fixed by the hint's signature: width, height, row stride, has alpha,
    // bits per sample, channels, pixels. RGBA8888 gives 4 channels of 8 bits, so a 64 by 64 image
    // has a stride of 256 and 16384 bytes of pixels.
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(image.constBits()),
                           qsizetype(image.sizeInBytes()));
    argument.endStructure();
    return QVariant::fromValue(argument);
}
} // namespace

DBusNotifier::DBusNotifier(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_notices(std::move(appName), std::move(bus))
{
    m_notices.listen([this](uint id, const QString &actionKey) { onActionInvoked(id, actionKey); },
                     [this](uint id) { onClosed(id); });
    // Servers that show markup would read file names and reasons as markup: escaped for them.
    m_notices.askCapabilities([this](const QStringList &capabilities) {
        // Until this answer arrives m_markup stays true, so early notices are escaped.
        m_markup = capabilities.contains(QStringLiteral("body-markup"));
    });
}

DBusNotifier::~DBusNotifier() = default;

QString DBusNotifier::bodyText(const State &state)
{
    switch (DownloadStatus(state.status)) {
    case DownloadStatus::Complete:
        return QCoreApplication::translate("downloadNotifier", "下载完成");
    case DownloadStatus::Failed:
        return QCoreApplication::translate("downloadNotifier", "下载失败");
    case DownloadStatus::Canceled:
        return QCoreApplication::translate("downloadNotifier", "下载已取消");
    case DownloadStatus::Running:
        // Without a known length a percentage would mean nothing, so only the bare words are
        // shown.
        return state.lengthKnown ? QCoreApplication::translate("downloadNotifier", "下载中 %1%")
                                       .arg(state.progress)
                                 : QCoreApplication::translate("downloadNotifier", "下载中");
    default:
        return QCoreApplication::translate("downloadNotifier", "等待下载");
    }
}

// For a failed task with build "1.2" and reason "timeout" this gives three lines: "下载失败", "1.2",
// "timeout". Empty parts leave no blank line, and the cuts bound text that comes from elsewhere.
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
    if (!m_notices.isConnected())
        return;
    // "等待下载" would be replaced within milliseconds by the first running report or the end.
    if (state.status == int(DownloadStatus::Enqueued) && !m_entries.contains(state.taskId))
        return;
    // Creates the entry on a task's first report. A state still waiting is overwritten: if 11% and
    // 12% arrive while 10% is in flight, only 12% is sent next.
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
    // Copied out before the reset, which would destroy the state still needed below.
    const State state = *it->next;
    it->next.reset();
    it->inFlight = true;
    // These flags mirror the actions put in this notice; onActionInvoked checks them again,
    // because a click on an earlier notice may arrive after the state has moved on.
    it->openable = state.openable;
    it->showable = state.status == int(DownloadStatus::Complete) && !state.filePath.isEmpty();

    const bool running = state.status == int(DownloadStatus::Running) ||
                         state.status == int(DownloadStatus::Enqueued);
    it->cancellable = running;
    // Actions travel as a flat list of pairs, key then label, so the two must be added together.
    QStringList actions;
    if (running)
        actions << kCancelAction << QCoreApplication::translate("downloadNotifier", "取消");
    if (state.openable)
        actions << kOpenAction << QCoreApplication::translate("downloadNotifier", "打开");
    if (it->showable)
        actions << kShowAction << QCoreApplication::translate("downloadNotifier", "在文件夹中显示");
    DesktopNotifications::Notice notice;
    // Zero, before the server has given an id or after the notification was closed, asks for a new
    // notification; any other value updates that one in place.
    notice.replaces = it->id;
    notice.summary = state.fileName.left(255);
    // File names, builds and reasons come from outside: never markup.
    notice.body = m_markup ? bodyLines(state).toHtmlEscaped() : bodyLines(state);
    notice.actions = actions;
    const bool failed = state.status == int(DownloadStatus::Failed);
    notice.hints.insert(QStringLiteral("category"), running  ? QStringLiteral("transfer")
                                                    : failed ? QStringLiteral("transfer.error")
                                                             : QStringLiteral("transfer.complete"));
    if (running && state.lengthKnown)
        notice.hints.insert(QStringLiteral("value"), state.progress);
    const QVariant icon = iconHint();
    if (icon.isValid())
        notice.hints.insert(QStringLiteral("image-data"), icon);

    // Captures the task id, not the iterator: entries added before the reply may rehash m_entries
    // and make an iterator invalid.
    m_notices.notify(notice, [this, taskId](std::optional<uint> id) {
        auto it = m_entries.find(taskId);
        if (it == m_entries.end())
            return;
        // No service, or one that fails: nothing to show, nothing to report.
        if (id)
            it->id = *id;
        // Cleared on failure too; otherwise one failed call would block all later states of this
        // task.
        it->inFlight = false;
        // Sends what arrived during the call, so the final state is not lost when it comes while a
        // progress notice is in flight.
        if (it->next)
            send(taskId);
    });
}

void DBusNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    // Zero marks entries without a server id, so it must not be matched against them.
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

void DBusNotifier::onClosed(uint id)
{
    // A closed notification is gone; the task's next state opens a new one.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // With a replacement in flight the id is left alone, since the pending reply will set it.
        if (it->id == id && !it->inFlight) {
            it->id = 0;
            return;
        }
    }
}

} // namespace orvo
