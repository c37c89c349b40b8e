#include "downloads/downloadStore.h"

#include "features/packageCheck.h"
#include "platform/services.h"
#include "util/lib.h"

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>

namespace orvo {

namespace {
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
        return QCoreApplication::translate("downloadStore", "下载完成");
    case Phase::Failed:
        return entry.reason.isEmpty() ? kGenericFailure() : entry.reason;
    }
    return {};
}

void DownloadStore::set(const QString &url, const Entry &entry)
{
    if (entry.phase == Phase::Idle)
        m_entries.remove(url);
    else
        m_entries.insert(url, entry);
    Q_EMIT entryChanged(url);
}

bool DownloadStore::start(const AppArgumentsPtr &record, bool logTaskId)
{
    if (!record)
        return false;
    const QString url = record->downloadUrl.value_or(QString());
    // A second press while the first is on its way starts no second copy ("tarn (2).ipa").
    if (busy(url))
        return false;
    Entry starting;
    starting.phase = Phase::Starting;
    set(url, starting);

    DownloadSteps steps;
    steps.logTaskId = logTaskId;
    steps.enqueued = [this, url](const std::optional<QString> &taskId) {
        Entry next = entry(url);
        if (next.phase != Phase::Starting)
            return;
        if (!taskId) {
            next.phase = Phase::Failed;
            next.reason = kNotStarted();
            set(url, next);
            return;
        }
        if (m_cancelOnEnqueue.remove(url)) {
            m_services.downloads->cancel(*taskId);
            set(url, Entry{});
            return;
        }
        next.phase = Phase::Running;
        next.taskId = *taskId;
        m_urlOfTask.insert(*taskId, url);
        set(url, next);
    };
    // iOS hands the install link to the system: nothing runs here to follow.
    steps.installLinkOpened = [this, url] { set(url, Entry{}); };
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
    if (current.phase == Phase::Starting) {
        m_cancelOnEnqueue.insert(url);
        set(url, Entry{});
        return;
    }
    if (current.phase != Phase::Running)
        return;
    // Its "canceled" report finds no entry any more: the card is back to "下载" at once.
    m_urlOfTask.remove(current.taskId);
    m_services.downloads->cancel(current.taskId);
    set(url, Entry{});
}

void DownloadStore::open(const QString &url)
{
    const Entry current = entry(url);
    if (current.phase != Phase::Done)
        return;
    if (!current.openable) {
        showInFolder(url);
        return;
    }
    m_services.downloads->open(current.taskId, [](const Result<bool> &r) {
        if (!r.ok())
            reportUnhandled(r.error());
    });
    set(url, Entry{});
}

void DownloadStore::showInFolder(const QString &url)
{
    const Entry current = entry(url);
    if (current.phase != Phase::Done)
        return;
    if (!m_services.downloads->showInFolder(current.taskId))
        reportUnhandled(QStringLiteral("cannot show the file of download %1").arg(current.taskId));
    set(url, Entry{});
}

void DownloadStore::forgetEnded(const QStringList &urls)
{
    for (const QString &url : urls) {
        const auto it = m_entries.constFind(url);
        if (it != m_entries.cend() && (it->phase == Phase::Done || it->phase == Phase::Failed))
            set(url, Entry{});
    }
}

void DownloadStore::clear()
{
    const QStringList urls = m_entries.keys();
    m_entries.clear();
    m_urlOfTask.clear();
    m_cancelOnEnqueue.clear();
    for (const QString &url : urls)
        Q_EMIT entryChanged(url);
}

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
        // Canceled elsewhere (the notification's "取消"): nothing to show.
        m_urlOfTask.remove(event.downloadID);
        next = Entry{};
        break;
    case DownloadStatus::Enqueued:
    case DownloadStatus::Undefined:
        next.phase = Phase::Running;
        next.progress = 0;
        next.lengthKnown = false; // no answer yet
        break;
    default:
        next.phase = Phase::Running;
        next.progress = std::clamp(event.downloadProgress, 0, 99);
        next.lengthKnown = !manager->lengthUnknown(event.downloadID);
        break;
    }
    set(url, next);
}

} // namespace orvo
