/*
 * Takes one build from its download URL to an installed app, as a chain of callbacks on one
 * self-deleting object. start() defers begin(), which either reuses a remembered file or goes
 * through enqueue() and onDownloadEvent(). Both ways meet in downloaded(), which verifies the file
 * and starts the install tool. finish() is the common exit for success, failure and cancelling.
 * The map behind fetched() outlives the jobs and is how a later install finds an earlier download.
 */
#include "features/phoneInstall.h"

#include "core/console.h"
#include "platform/deviceService.h"
#include "platform/installNotifier.h"
#include "platform/services.h"
#include "util/var.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace orvo {

namespace {
// The file's SHA-256 in lower-case hex; empty when it cannot be read.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData() reads the file to its end and reports a read error as false, so a digest of half a
    // file is never returned.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}
} // namespace

namespace {

constexpr int kMaxEarlyReports = 64;

// Downloads by package URL, newest first (the user's "下载" and earlier installs): an install
// reuses a complete one while its file is there. A few per URL, so that a download still
// running does not hide a finished one.
constexpr int kFetchedPerUrl = 4;
struct Fetched
{
    std::weak_ptr<DownloadManager> manager;
    QString taskId;
    bool byInstall = false; // else the user's own download
};
// One map for the whole process. It holds managers weakly, so remembering a download does not keep
// its manager alive.
QHash<QString, QList<Fetched>> &fetched()
{
    static QHash<QString, QList<Fetched>> map;
    return map;
}

QString buildName(const AppArgumentsPtr &record)
{
    const QString key = record->packageType.value_or(QString());
    QStringList parts{displayTitle(key), record->packageName.value_or(QString()),
                      record->version.value_or(QString())};
    // Missing parts go, so the join leaves no doubled space: a title, no package name and version
    // "1.2" give "title 1.2".
    parts.removeAll(QString());
    return deviceTools::plainLine(parts.join(u' '));
}

void remember(const QString &url, const std::shared_ptr<DownloadManager> &manager,
              const QString &taskId, bool byInstall)
{
    if (url.isEmpty() || !manager)
        return;
    QList<Fetched> &list = fetched()[url];
    list.prepend(Fetched{manager, taskId, byInstall});
    // With a limit of 4, the fifth download of a URL pushes out the oldest.
    if (list.size() > kFetchedPerUrl)
        list.resize(kFetchedPerUrl);
}

} // namespace

PhoneInstall *PhoneInstall::start(const AppArgumentsPtr &record, PackageKind kind,
                                  const Device &device, const DesktopServices &services,
                                  EventBus &bus)
{
    if (!record)
        return nullptr;
    // Owned by the device service: an install outlives its screen but not the program.
    auto *job = new PhoneInstall(record, kind, device, services, bus);
    // begin() can end the install at once, so it waits for the event loop and the caller can
    // connect to changed() first. With the job as context, the timer does nothing if the job is
    // deleted before then.
    QTimer::singleShot(0, job, [job] { job->begin(); });
    return job;
}

PhoneInstall::PhoneInstall(const AppArgumentsPtr &record, PackageKind kind, const Device &device,
                           const DesktopServices &services, EventBus &bus)
    : QObject(services.devices.get()), m_record(record), m_kind(kind), m_device(device),
      m_downloads(services.downloads), m_paths(services.paths), m_notifier(services.installNotifier)
{
    // Subscribed before a download is requested, so early reports are not lost. Capturing this
    // works because m_events is a member and cancels the subscription when the job is destroyed.
    m_events = bus.on<DownloadEvent>([this](const DownloadEvent &e) { onDownloadEvent(e); });
}

QString PhoneInstall::savedFileName(const QString &downloadUrl, PackageKind kind)
{
    const QString ext = kind == PackageKind::Ipa ? QStringLiteral(".ipa") : QStringLiteral(".apk");
    QString base = QFileInfo(QUrl(downloadUrl).path()).completeBaseName();
    // The path "/a/My App 1.2.apk" has the base "My App 1.2", which becomes "My_App_1.2".
    base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    while (base.startsWith(u'.') || base.startsWith(u'-'))
        base.remove(0, 1);
    // Bounds the full name to 60 + 1 + 8 + 4 = 73 characters.
    base = base.left(60);
    if (base.isEmpty())
        base = QStringLiteral("package");
    // The digest covers the query too, so it separates URLs whose paths are equal or whose bases
    // become equal after the replacing and cutting above.
    const QByteArray digest =
        QCryptographicHash::hash(downloadUrl.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return base + u'-' + QString::fromLatin1(digest) + ext;
}

QString PhoneInstall::statusText() const
{
    switch (m_stage) {
    case Stage::Downloading:
        return QCoreApplication::translate("phoneInstall", "下载中 %1%").arg(m_percent);
    case Stage::Installing:
        return QCoreApplication::translate("phoneInstall", "安装中");
    case Stage::Installed:
        return QCoreApplication::translate("phoneInstall", "已安装到 ") + m_device.label();
    case Stage::Failed:
        break;
    }
    return m_canceled ? QCoreApplication::translate("phoneInstall", "已取消") : m_reason;
}

PhoneInstall *PhoneInstall::running(const QString &downloadUrl, const DeviceService &devices)
{
    const auto jobs = devices.findChildren<PhoneInstall *>(QString(), Qt::FindDirectChildrenOnly);
    for (PhoneInstall *job : jobs) {
        // An ended job stays a child until its deleteLater() runs, so it has to be skipped here.
        if (!job->ended() && job->m_record->downloadUrl.value_or(QString()) == downloadUrl)
            return job;
    }
    return nullptr;
}

void PhoneInstall::detach()
{
    m_detached = true;
}

void PhoneInstall::rememberDownload(const QString &url,
                                    const std::shared_ptr<DownloadManager> &manager,
                                    const QString &taskId)
{
    remember(url, manager, taskId, /*byInstall=*/false);
}

void PhoneInstall::cancel()
{
    if (ended())
        return;
    // Set before finish(), which reads it to leave out the error line and the notification.
    m_canceled = true;
    if (m_stage == Stage::Downloading && !m_taskId.isEmpty()) {
        // The manager removes its temporary file; its report no longer reaches this install.
        m_downloads->cancel(m_taskId);
    }
    // The tool's process ends with its context.
    delete m_tool;
    m_tool = nullptr;
    removeOwnPackage();
    finish(false, QCoreApplication::translate("phoneInstall", "已取消"));
}

void PhoneInstall::removeOwnPackage()
{
    // A file the user downloaded is left alone; the path is forgotten in either case.
    if (m_ownsPackage && !m_package.isEmpty() && QFileInfo(m_package).isFile() &&
        !QFile::remove(m_package))
        console::error(QStringLiteral("install: cannot remove %1").arg(m_package));
    m_package.clear();
}

void PhoneInstall::begin()
{
    const QString url = m_record->downloadUrl.value_or(QString());
    // This build's package from an earlier download, if its file is still there.
    for (const Fetched &f : fetched().value(url)) {
        // A task id belongs to the manager that issued it, so entries of another or a destroyed
        // manager are passed over.
        if (f.manager.lock() != m_downloads)
            continue;
        const QString path = m_downloads->filePath(f.taskId);
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            // Ownership carries over from the install that fetched the file, so this job too
            // deletes it when it is refused or the install is cancelled.
            m_ownsPackage = f.byInstall;
            downloaded(path);
            return;
        }
    }
    setStage(Stage::Downloading, 0);
    const Result<QString> dir = m_paths->applicationDocumentsDirectory();
    if (!dir.ok()) {
        finish(false, QCoreApplication::translate("phoneInstall", "找不到下载目录。"), dir.error());
        return;
    }
    enqueue(dir.value());
}

void PhoneInstall::enqueue(const QString &dir)
{
    const QString url = m_record->downloadUrl.value_or(QString());
    // The manager's answer may come after this job is gone, so the callback tests this pointer
    // before it touches the job.
    QPointer<PhoneInstall> self(this);
    // No download notification of its own: the end of the install is the one that matters.
    m_downloads->enqueue(
        url, dir, savedFileName(url, m_kind), false, false,
        [self, url](const Result<std::optional<QString>> &task) {
            if (!self)
                return;
            if (!task.ok() || !task.value()) {
                self->finish(
                    false,
                    QCoreApplication::translate("phoneInstall", "下载管理器没有接受这个下载。"),
                    task.ok() ? QString() : task.error());
                return;
            }
            self->m_taskId = *task.value();
            if (self->m_record->sha256)
                self->m_downloads->expectSha256(self->m_taskId, *self->m_record->sha256);
            remember(url, self->m_downloads, self->m_taskId,
                     /*byInstall=*/true);
            // With the id known, the held reports are replayed and onDownloadEvent() drops those
            // of other tasks: of reports for A and B, where B is ours, only B's count. A replayed
            // report can end the install, hence the test on each turn.
            const QList<DownloadEvent> early = std::exchange(self->m_early, {});
            for (const DownloadEvent &e : early) {
                if (!self || self->ended())
                    return;
                self->onDownloadEvent(e);
            }
        });
}

void PhoneInstall::onDownloadEvent(const DownloadEvent &event)
{
    // Once the install stage has begun, a repeated Complete would otherwise start the tool a
    // second time.
    if (ended() || m_stage != Stage::Downloading)
        return;
    // The bus carries the reports of other downloads too, so until the id is known ours cannot be
    // told apart.
    if (m_taskId.isEmpty()) {
        if (m_early.size() < kMaxEarlyReports)
            m_early.append(event);
        return;
    }
    if (event.downloadID != m_taskId)
        return;
    switch (DownloadStatus(event.status)) {
    case DownloadStatus::Complete: {
        const QString path = m_downloads->filePath(m_taskId);
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            finish(false,
                   QCoreApplication::translate("phoneInstall", "下载完成了，却找不到下载的文件。"));
        } else {
            m_ownsPackage = true;
            downloaded(path);
        }
        return;
    }
    case DownloadStatus::Failed: {
        // The manager's own line says why (a page instead of a package, a cut, a timeout, ...).
        const QString why = m_downloads->shortReason(m_taskId);
        finish(false, why.isEmpty() ? QCoreApplication::translate("phoneInstall", "下载失败。")
                                    : why + QCoreApplication::translate("phoneInstall", "。"));
        return;
    }
    case DownloadStatus::Canceled:
        finish(false, QCoreApplication::translate("phoneInstall", "下载已取消。"));
        return;
    default:
        // Keeps the shown percentage in range: -1 becomes 0 and 130 becomes 100.
        setStage(Stage::Downloading, std::clamp(event.downloadProgress, 0, 100));
    }
}

void PhoneInstall::downloaded(const QString &path)
{
    m_package = path;
    // Nothing that is not the package it claims to be reaches an install tool; a refused
    // package of the install's own goes, so that the next install fetches it afresh.
    // The package CI uploaded, when the catalogue names its hash: also a file that the user's
    // "下载" left, which a manager that cannot check may have taken unchecked.
    if (m_record->sha256 && fileSha256(path) != m_record->sha256->toLatin1()) {
        // An unreadable file ends here too, since its digest is empty. The comparison is byte for
        // byte against lower-case hex.
        removeOwnPackage();
        finish(false, QCoreApplication::translate("phoneInstall", "校验失败。"),
               QStringLiteral("%1 does not have the SHA-256 %2").arg(path, *m_record->sha256));
        return;
    }
    const PackageCheck check = packageCheck::check(path, m_kind);
    if (!check.ok) {
        removeOwnPackage();
        finish(false, check.reason);
        return;
    }
    setStage(Stage::Installing);
    auto *service = qobject_cast<DeviceService *>(parent());
    if (!service) {
        finish(false,
               QCoreApplication::translate("phoneInstall", "这台电脑上没有安装到手机所需的工具。"));
        return;
    }
    QPointer<PhoneInstall> self(this);
    // A separate context object lets cancel() end the tool while the job lives on; as a child, it
    // also goes when the job is destroyed.
    m_tool = new QObject(this);
    service->install(m_device, path, m_tool, [self](const InstallResult &result) {
        if (self)
            self->finish(result.ok, result.reason, result.detail);
    });
}

void PhoneInstall::finish(bool ok, const QString &reason, const QString &detail)
{
    // The first outcome wins, so a tool result that arrives after cancel() changes nothing.
    if (ended())
        return;
    // This may run inside the subscription's own handler; drain() holds the record until that
    // handler returns.
    m_events.cancel();
    // Reason and detail are stored before setStage(), because listeners of changed() read them
    // through statusText() and detailText().
    m_reason = reason;
    m_detail = deviceTools::plainLine(detail);
    setStage(ok ? Stage::Installed : Stage::Failed);
    if (!ok && !m_canceled)
        console::error(QStringLiteral("install: %1 %2").arg(reason, m_detail).trimmed());
    // Only a job without a screen notifies the desktop; an attached one has already shown its end
    // through changed().
    if (m_detached && !m_canceled) {
        const QString build = buildName(m_record);
        if (ok)
            m_notifier->notify(statusText(), build);
        else
            m_notifier->notify(
                QCoreApplication::translate("phoneInstall", "安装到 %1 失败").arg(m_device.label()),
                build + u'\n' + m_reason);
    }
    // Deferred because callers further up the stack, such as the replay loop in enqueue(), still
    // use the object. The package is not removed here, so after a failed tool run the next install
    // can reuse it through fetched().
    deleteLater();
}

void PhoneInstall::setStage(Stage stage, int percent)
{
    // Both fields are set before the signal, so listeners see a matching pair. Leaving out the
    // percentage resets it to 0.
    m_stage = stage;
    m_percent = percent;
    Q_EMIT changed();
}

} // namespace orvo
