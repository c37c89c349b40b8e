#include "util/lib.h"

#include "core/console.h"
#include "core/scheduler.h"
#include "eventBus/home.h"
#include "features/packageCheck.h"
#include "features/phoneInstall.h"
#include "net/transfer.h"
#include "platform/services.h"
#include "util/buildFacts.h"
#include "util/var.h"

#include <QFile>
#include <QPointer>
#include <QUrl>

namespace orvo {

namespace {
constexpr int kFakeProgressPeriodMs = 50;
const QString kDefaultFileName = QStringLiteral("app.apk");
constexpr int kMaxNameBytes = 200;
constexpr int kMaxExtensionBytes = 16;

qsizetype nameBytes(const QString &text)
{
    return QFile::encodeName(text).size();
}

QString chopToBytes(QString text, qsizetype maxBytes)
{
    while (!text.isEmpty() && nameBytes(text) > maxBytes)
        text.chop(text.size() > 1 && text.back().isLowSurrogate() ? 2 : 1);
    return text;
}
} // namespace

QString savedFileName(const QString &url)
{
    const QString segment = QUrl(url).path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
    QString name;
    for (const QChar c : segment) {
        if (c == QLatin1Char('\\'))
            name += QLatin1Char('_');
        else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format &&
                 c.unicode() != 0 && !c.isNonCharacter())
            name += c;
    }
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name = name.mid(1).trimmed();
    if (name.isEmpty())
        return kDefaultFileName;
    if (nameBytes(name) > kMaxNameBytes) {
        // Shortened in its stem: the extension tells the desktop what the file is.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        if (!ext.isEmpty() && nameBytes(ext) <= kMaxExtensionBytes)
            name = chopToBytes(name.left(dot), kMaxNameBytes - nameBytes(ext)).trimmed() + ext;
        else
            name = chopToBytes(name, kMaxNameBytes);
    }
    return name;
}

QString buildLabel(const AppArguments &record)
{
    const QString key = record.packageType.value_or(QString());
    QStringList parts{displayTitle(key), record.packageName.value_or(QString()),
                      versionWithBuild(record)};
    parts.removeAll(QString());
    return parts.join(QLatin1Char(' '));
}

QString installLink(const QString &downloadUrl)
{
    return QStringLiteral("itms-services://?action=download-manifest&url=") + downloadUrl;
}

void reportUnhandled(const QString &message)
{
    // One line, whatever the message holds: URLs in it come from the catalogue, and their
    // user information (a password) is not shown.
    QString text = net::withoutUserInfo(message);
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    console::error(QStringLiteral("Unhandled error: ") + text);
}

void launchURL(const DesktopServices &services, const QString &url, Callback<Unit> done)
{
    const auto &launcher = services.launcher;
    // Weak: a launcher that keeps the pending answer must not keep itself alive through it.
    std::weak_ptr<UrlLauncher> weak = launcher;
    launcher->canLaunch(url, [url, weak, done](const Result<bool> &can) {
        if (!can.ok()) {
            done(Result<Unit>::failure(can.error()));
            return;
        }
        if (!can.value()) {
            done(Result<Unit>::failure(QStringLiteral("Could not launch ") + url));
            return;
        }
        const auto launcher = weak.lock();
        if (!launcher) {
            done(Result<Unit>::failure(QStringLiteral("the URL launcher is gone")));
            return;
        }
        // The launcher's answer is ignored: the system has taken the URL over.
        launcher->launch(url, [done](const Result<bool> &launched) {
            if (!launched.ok())
                done(Result<Unit>::failure(launched.error()));
            else
                done(Result<Unit>::success({}));
        });
    });
}

namespace lib_detail {
Result<QString> _findLocalPath(const DesktopServices &services)
{
    if (!services.osQuery->isAndroid())
        return services.paths->applicationDocumentsDirectory();
    const Result<std::optional<QString>> dir = services.paths->externalStorageDirectory();
    if (!dir.ok())
        return Result<QString>::failure(dir.error());
    if (!dir.value())
        return Result<QString>::failure(
            QStringLiteral("the external storage directory is not available"));
    return Result<QString>::success(*dir.value());
}
} // namespace lib_detail

void downloadFile(const DesktopServices &services, const QString &url,
                  Callback<std::optional<QString>> done, const QString &build,
                  const QString &sha256)
{
    const Result<QString> dir = lib_detail::_findLocalPath(services);
    if (!dir.ok()) {
        done(Result<std::optional<QString>>::failure(dir.error()));
        return;
    }
    console::line(dir.value());
    const auto &manager = services.downloads;
    std::weak_ptr<DownloadManager> weak = manager;
    manager->enqueue(url, dir.value(), savedFileName(url), true, true,
                     [done, build, weak, url, sha256](const Result<std::optional<QString>> &r) {
                         const auto manager = weak.lock();
                         if (manager && r.ok() && r.value()) {
                             // Before the first byte arrives: the body is hashed whole.
                             if (!sha256.isEmpty())
                                 manager->expectSha256(*r.value(), sha256);
                             // Named before the task's first report reaches the notification.
                             if (!build.isEmpty())
                                 manager->describe(*r.value(), build);
                             // "安装到手机" of the same build takes this file once it is
                             // complete.
                             PhoneInstall::rememberDownload(url, manager, *r.value());
                         }
                         done(r);
                     });
}

void iosFakeDownloading(Scheduler &scheduler, QObject *context, std::function<void(int)> onProgress)
{
    // The handler itself may close the view: each value checks that it still exists.
    QPointer<QObject> guard(context);
    const bool owned = context != nullptr;
    const auto alive = [guard, owned] { return !owned || guard; };
    scheduler.periodic(kFakeProgressPeriodMs, context,
                       [onProgress = std::move(onProgress), alive](qint64 tick) {
                           if (!alive())
                               return false;
                           onProgress(int(tick));
                           if (tick > 100) {
                               if (alive())
                                   onProgress(0);
                               return false;
                           }
                           return true;
                       });
}

void downloadAction(const DesktopServices &services, const AppArgumentsPtr &record, QObject *view,
                    DownloadSteps steps)
{
    if (!record)
        return;
    const QString url = record->downloadUrl.value_or(QString());
    QPointer<QObject> guard(view);
    if (services.osQuery->isIOS()) {
        launchURL(services, installLink(url), [guard, steps](const Result<Unit> &r) {
            if (!r.ok()) {
                reportUnhandled(r.error());
                if (guard && steps.failed)
                    steps.failed(r.error());
                return;
            }
            if (guard && steps.installLinkOpened)
                steps.installLinkOpened();
        });
        return;
    }
    downloadFile(
        services, url,
        [guard, steps](const Result<std::optional<QString>> &r) {
            if (!r.ok()) {
                reportUnhandled(r.error());
                if (guard && steps.failed)
                    steps.failed(r.error());
                return;
            }
            if (steps.logTaskId)
                console::line(r.value().value_or(QStringLiteral("null")));
            if (guard && steps.enqueued)
                steps.enqueued(r.value());
        },
        buildLabel(*record), record->sha256.value_or(QString()));
}

void registerDownloadCallback(const DesktopServices &services, EventBus &bus)
{
    // The manager keeps the callback: it holds neither the manager nor the bus, which may go
    // first (then reports are no longer published).
    DownloadManager *manager = services.downloads.get();
    QPointer<EventBus> events(&bus);
    manager->registerCallback([manager, events](const QString &taskId, int status, int progress) {
        if (events)
            events->fire(DownloadEvent{progress, taskId, status});
        if (status != int(DownloadStatus::Complete) || !manager->opensWhenComplete(taskId))
            return;
        // The name comes from the catalogue's URL: only the package kinds this program
        // installs are handed to the desktop; anything else (.jar, .html, .desktop) would
        // run or render what a server chose. Nothing else opens either (no folder window per
        // build): the outcome stays in the window and the notification.
        const QString path = manager->filePath(taskId);
        if (!path.isEmpty() && packageCheck::kindOfName(path) == PackageKind::Unknown)
            return;
        manager->open(taskId, [taskId](const Result<bool> &r) {
            if (!r.ok())
                reportUnhandled(r.error());
            else if (!r.value())
                console::line(QStringLiteral("Download %1: no application opens it").arg(taskId));
        });
    });
}

} // namespace orvo
