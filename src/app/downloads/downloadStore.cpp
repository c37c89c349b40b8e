/*
 * Keeps one entry per download URL, moves it from starting through running to an ended phase, and
 * emits entryChanged at every change. A start marks the entry first and then hands callbacks to
 * downloadAction; the one that brings the task id links that id to the URL. From then on bus
 * events find their entry through this link, and cutting it is how a finished or canceled task is
 * kept from changing the entry again. Callers cancel, open and forget by URL and read the state
 * back as texts.
 */
#include "downloads/downloadStore.h"

#include "features/packageCheck.h"
#include "platform/services.h"
#include "util/lib.h"

#include "core/scheduler.h"
#include "util/buildFacts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace orvo {

namespace {
// A function, not a constant, so the text is translated at each call with the translators
// installed by then.
QString kGenericFailure()
{
    return QCoreApplication::translate("downloadStore", "下载失败");
}
QString kNotStarted()
{
    return QCoreApplication::translate("downloadStore", "无法开始下载");
}
} // namespace

DownloadStore::DownloadStore(EventBus &bus, DesktopServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    m_events = bus.on<DownloadEvent>([this](const DownloadEvent &e) { onDownloadEvent(e); });
}

DownloadStore::~DownloadStore() = default;

// An unknown URL gives a default entry, so callers need no check for presence.
DownloadStore::Entry DownloadStore::entry(const QString &url) const
{
    return m_entries.value(url);
}

bool DownloadStore::busy(const QString &url) const
{
    const Phase phase = entry(url).phase;
    return phase == Phase::Starting || phase == Phase::Running;
}

QString DownloadStore::statusText(const Entry &entry)
{
    switch (entry.phase) {
    case Phase::Idle:
        return {};
    case Phase::Starting:
        return QCoreApplication::translate("downloadStore", "下载中");
    case Phase::Running:
        return entry.lengthKnown
                   ? QCoreApplication::translate("downloadStore", "下载中 %1%").arg(entry.progress)
                   : QCoreApplication::translate("downloadStore", "下载中");
    case Phase::Done:
        // Why "打开" did nothing, when it did nothing.
        return entry.reason.isEmpty()
                   ? QCoreApplication::translate("downloadStore", "下载完成")
                   : QCoreApplication::translate("downloadStore", "下载完成") +
                         QStringLiteral("（") + entry.reason + QStringLiteral("）");
    case Phase::Failed:
        return entry.reason.isEmpty() ? kGenericFailure() : entry.reason;
    case Phase::Canceled:
        return QCoreApplication::translate("downloadStore", "已取消");
    }
    return {};
}

QString DownloadStore::timeLeftText(qint64 seconds)
{
    if (seconds < 60)
        return QCoreApplication::translate("downloadStore", "还剩 %1 秒").arg(std::max<qint64>(seconds, 1));
    // Rounds to the nearest minute: 89 seconds give 1 and 90 give 2. From 3570 seconds on this
    // reaches 60, so the text changes to hours, "1 小时 0 分钟".
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return QCoreApplication::translate("downloadStore", "还剩 %1 分钟").arg(minutes);
    return QCoreApplication::translate("downloadStore", "还剩 %1 小时 %2 分钟")
        .arg(minutes / 60)
        .arg(minutes % 60);
}

QString DownloadStore::transferText(const Entry &entry)
{
    if (entry.phase != Phase::Running)
        return {};
    QStringList parts;
    parts << (entry.total > 0 ? QStringLiteral("%1 / %2").arg(humanSize(entry.received),
                                                               humanSize(entry.total))
                              : humanSize(entry.received));
    // A negative speed means that none has been measured yet.
    if (entry.bytesPerSecond >= 0) {
        parts << QStringLiteral("%1/s").arg(humanSize(qint64(entry.bytesPerSecond)));
        // Needs a known total and a speed above zero to divide by. The seconds are rounded up:
        // 2500 bytes left at 1000 bytes per second give 3.
        if (entry.total > 0 && entry.bytesPerSecond > 0 && entry.received <= entry.total)
            parts << timeLeftText(qint64(std::ceil(double(entry.total - entry.received) /
                                                   entry.bytesPerSecond)));
    }
    return parts.join(QStringLiteral(" · "));
}

// An idle entry is stored as no entry at all. The signal comes after the map has changed, so a
// listener that calls entry() sees the new state.
void DownloadStore::set(const QString &url, const Entry &entry)
{
    if (entry.phase == Phase::Idle)
        m_entries.remove(url);
    else
        m_entries.insert(url, entry);
    Q_EMIT entryChanged(url);
}

// True means that the attempt was made, not that the download runs; a later failure shows in the
// entry. A null record or a busy URL gives false and changes nothing.
bool DownloadStore::start(const AppArgumentsPtr &record, bool logTaskId)
{
    if (!record)
        return false;
    const QString url = record->downloadUrl.value_or(QString());
    // A second press while the first is on its way starts no second copy ("tarn (2).ipa").
    if (busy(url))
        return false;
    // A fresh entry drops the reason and figures of an earlier attempt. It is stored before
    // downloadAction is called, because the callbacks below pass over an entry that is not
    // Starting.
    Entry starting;
    starting.phase = Phase::Starting;
    set(url, starting);

    DownloadSteps steps;
    steps.logTaskId = logTaskId;
    steps.enqueued = [this, url](const std::optional<QString> &taskId) {
        // Canceled before its id came: the task is stopped now, and the entry keeps "已取消".
        if (m_cancelOnEnqueue.remove(url)) {
            if (taskId)
                m_services.downloads->cancel(*taskId);
            return;
        }
        Entry next = entry(url);
        // A late answer must not bring back an entry that clear() has removed meanwhile.
        if (next.phase != Phase::Starting)
            return;
        if (!taskId) {
            next.phase = Phase::Failed;
            next.reason = kNotStarted();
            set(url, next);
            return;
        }
        next.phase = Phase::Running;
        next.taskId = *taskId;
        // Linked before the signal goes out, so an event for this task finds its URL from here on.
        m_urlOfTask.insert(*taskId, url);
        set(url, next);
    };
    // iOS hands the install link to the system: nothing runs here to follow.
    steps.installLinkOpened = [this, url] { set(url, Entry{}); };
    // No id will come after a failure, so a waiting cancel mark is dropped; left behind, it would
    // stop the next download of this URL. A canceled entry is no longer Starting and keeps its
    // text.
    steps.failed = [this, url](const QString &) {
        m_cancelOnEnqueue.remove(url);
        Entry next = entry(url);
        if (next.phase != Phase::Starting)
            return;
        next.phase = Phase::Failed;
        next.reason = kNotStarted();
        set(url, next);
    };
    downloadAction(m_services, record, this, std::move(steps));
    return true;
}

void DownloadStore::cancel(const QString &url)
{
    const Entry current = entry(url);
    Entry canceled;
    canceled.phase = Phase::Canceled;
    // There is no task id to cancel yet. The mark makes the enqueued callback cancel the task as
    // soon as the id arrives.
    if (current.phase == Phase::Starting) {
        m_cancelOnEnqueue.insert(url);
        set(url, canceled);
        return;
    }
    if (current.phase != Phase::Running)
        return;
    // Its "canceled" report finds no task any more: the card is back to "下载" at once.
    m_urlOfTask.remove(current.taskId);
    m_services.downloads->cancel(current.taskId);
    set(url, canceled);
}

void DownloadStore::open(const QString &url)
{
    const Entry current = entry(url);
    if (current.phase != Phase::Done)
        return;
    // A file of unknown package kind is shown in its folder instead.
    if (!current.openable) {
        showInFolder(url);
        return;
    }
    // The outcome goes only once something opened the file: else "打开" stays, and says so.
    QPointer<DownloadStore> self(this);
    const QString taskId = current.taskId;
    m_services.downloads->open(taskId, [self, url, taskId](const Result<bool> &r) {
        if (!r.ok())
            reportUnhandled(r.error());
        // The answer may come after the store is gone; the error above is reported even then.
        if (!self)
            return;
        Entry now = self->entry(url);
        // The URL may have been downloaded anew while the file was opening; the task id tells the
        // two downloads apart.
        if (now.phase != Phase::Done || now.taskId != taskId)
            return;
        if (r.ok() && r.value()) {
            self->set(url, Entry{});
            return;
        }
        // The phase stays Done, so statusText() puts this reason in brackets after "下载完成".
        now.reason = QCoreApplication::translate("downloadStore", "没有可打开此文件的应用");
        self->set(url, now);
    });
}

// The entry goes whether or not the folder could be shown; a failure is just reported.
void DownloadStore::showInFolder(const QString &url)
{
    const Entry current = entry(url);
    if (current.phase != Phase::Done)
        return;
    if (!m_services.downloads->showInFolder(current.taskId))
        reportUnhandled(QStringLiteral("cannot show the file of download %1").arg(current.taskId));
    set(url, Entry{});
}

// Downloads that are starting or running keep their entries, and a URL without an entry emits
// nothing.
void DownloadStore::forgetEnded(const QStringList &urls)
{
    for (const QString &url : urls) {
        const auto it = m_entries.constFind(url);
        if (it != m_entries.cend() && (it->phase == Phase::Done || it->phase == Phase::Failed ||
                                       it->phase == Phase::Canceled))
            set(url, Entry{});
    }
}

void DownloadStore::clear()
{
    // The keys are copied first, so that the signals go out once everything is empty. Running
    // tasks are not canceled; their later events find no URL and are ignored.
    const QStringList urls = m_entries.keys();
    m_entries.clear();
    m_urlOfTask.clear();
    m_cancelOnEnqueue.clear();
    for (const QString &url : urls)
        Q_EMIT entryChanged(url);
}

// Speed is the average over one window, not since the start: a window opened at 1000 ms with 0
// bytes and closed at 3000 ms with 4000 bytes gives 2000 bytes per second. Needs lengthKnown to be
// up to date.
void DownloadStore::measure(Entry &entry, const TransferBytes &bytes) const
{
    entry.fileName = bytes.fileName;
    entry.received = bytes.received;
    entry.total = entry.lengthKnown ? bytes.total : -1;
    const qint64 now = m_services.scheduler->now();
    // Opens the first window, or a new one when the byte count has fallen, which would otherwise
    // give a negative speed.
    if (entry.windowStart < 0 || bytes.received < entry.windowBytes) {
        entry.windowStart = now;
        entry.windowBytes = bytes.received;
        return;
    }
    const qint64 elapsed = now - entry.windowStart;
    // Until the window is long enough, the last measured speed stays.
    if (elapsed < kSpeedWindowMs)
        return;
    entry.bytesPerSecond = double(bytes.received - entry.windowBytes) * 1000.0 / double(elapsed);
    entry.windowStart = now;
    entry.windowBytes = bytes.received;
}

// The three ended statuses cut the task's link, so whatever is reported for it afterwards stops at
// the first check.
void DownloadStore::onDownloadEvent(const DownloadEvent &event)
{
    const QString url = m_urlOfTask.value(event.downloadID);
    if (url.isNull())
        return; // not a task of ours, or one that was canceled or replaced
    Entry next = entry(url);
    if (next.taskId != event.downloadID)
        return;
    const auto manager = m_services.downloads;
    switch (DownloadStatus(event.status)) {
    case DownloadStatus::Complete:
        m_urlOfTask.remove(event.downloadID);
        next.phase = Phase::Done;
        next.progress = 100;
        next.filePath = manager->filePath(event.downloadID);
        // Without a file path the kind is judged by the URL's path, which leaves out any query
        // after the file name.
        next.openable =
            packageCheck::kindOfName(next.filePath.isEmpty() ? QUrl(url).path() : next.filePath) !=
            PackageKind::Unknown;
        break;
    case DownloadStatus::Failed:
        m_urlOfTask.remove(event.downloadID);
        next.phase = Phase::Failed;
        next.reason = manager->shortReason(event.downloadID);
        break;
    case DownloadStatus::Canceled:
        // Canceled elsewhere (the notification's "取消"): the window says so too.
        m_urlOfTask.remove(event.downloadID);
        // Starts from a fresh entry, so no task id, size or speed of the canceled task remains.
        next = Entry{};
        next.phase = Phase::Canceled;
        break;
    case DownloadStatus::Enqueued:
    case DownloadStatus::Undefined:
        next.phase = Phase::Running;
        next.progress = 0;
        next.lengthKnown = false; // no answer yet
        break;
    default:
        next.phase = Phase::Running;
        // Held at 99, so a reported 100 shows as 99 until the Complete event sets 100.
        next.progress = std::clamp(event.downloadProgress, 0, 99);
        // Set before measure(), which stores the total as -1 when the length is unknown.
        next.lengthKnown = !manager->lengthUnknown(event.downloadID);
        measure(next, manager->transfer(event.downloadID));
        break;
    }
    set(url, next);
}

} // namespace orvo
