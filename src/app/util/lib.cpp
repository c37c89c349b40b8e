#include "lib.h"

#include "core/console.h"
#include "core/scheduler.h"
#include "eventBus/home.h"
#include "platform/services.h"

#include <QPointer>

namespace orvo {

namespace {
constexpr int kFakeProgressPeriodMs = 50;
const QString kSavedFileName = QStringLiteral("app.apk");
} // namespace

QString installLink(const QString &downloadUrl)
{
    return QStringLiteral("itms-services://?action=download-manifest&url=") + downloadUrl;
}

void reportUnhandled(const QString &message)
{
    // One line, whatever the message holds: URLs in it come from the catalogue.
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    console::error(QStringLiteral("Unhandled error: ") + text);
}

void launchURL(const QString &url, Callback<Unit> done)
{
    auto launcher = Services::urlLauncher();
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
void _findLocalPath(Callback<QString> done)
{
    auto paths = Services::pathProvider();
    if (Services::osQuery()->isAndroid()) {
        paths->externalStorageDirectory([done](const Result<std::optional<QString>> &dir) {
            if (!dir.ok())
                done(Result<QString>::failure(dir.error()));
            else if (!dir.value())
                done(Result<QString>::failure(
                    QStringLiteral("the external storage directory is not available")));
            else
                done(Result<QString>::success(*dir.value()));
        });
    } else {
        paths->applicationDocumentsDirectory(std::move(done));
    }
}
} // namespace lib_detail

void downloadFile(const QString &url, Callback<std::optional<QString>> done)
{
    lib_detail::_findLocalPath([url, done](const Result<QString> &dir) {
        if (!dir.ok()) {
            done(Result<std::optional<QString>>::failure(dir.error()));
            return;
        }
        console::line(dir.value());
        Services::downloadManager()->enqueue(url, dir.value(), kSavedFileName, true, true, done);
    });
}

void iosFakeDownloading(QObject *context, std::function<void(int)> onProgress)
{
    // The handler itself may close the view: each value checks that it still exists.
    QPointer<QObject> guard(context);
    const bool owned = context != nullptr;
    const auto alive = [guard, owned] { return !owned || guard; };
    Services::scheduler().periodic(kFakeProgressPeriodMs, context,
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

void downloadAction(const AppArgumentsPtr &record, QObject *view, DownloadSteps steps)
{
    if (!record)
        return;
    const QString url = record->downloadUrl.value_or(QString());
    QPointer<QObject> guard(view);
    if (Services::osQuery()->isIOS()) {
        launchURL(installLink(url), [guard, steps](const Result<Unit> &r) {
            if (!r.ok()) {
                reportUnhandled(r.error());
                return;
            }
            if (guard && steps.installLinkOpened)
                steps.installLinkOpened();
        });
        return;
    }
    downloadFile(url, [guard, steps](const Result<std::optional<QString>> &r) {
        if (!r.ok()) {
            reportUnhandled(r.error());
            return;
        }
        if (steps.logTaskId)
            console::line(r.value().value_or(QStringLiteral("null")));
        if (guard && steps.enqueued)
            steps.enqueued(r.value());
    });
}

void registerDownloadCallback()
{
    Services::downloadManager()->registerCallback(
        [](const QString &taskId, int status, int progress) {
            eventBus().fire(DownloadEvent{progress, taskId, status});
            if (status == int(DownloadStatus::Complete)) {
                Services::downloadManager()->open(taskId, [](const Result<bool> &r) {
                    if (!r.ok())
                        reportUnhandled(r.error());
                });
            }
        });
}

} // namespace orvo
