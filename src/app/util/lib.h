#pragma once

#include "core/result.h"
#include "util/args.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Download and install: the work behind every "下载" button.
namespace orvo {

class EventBus;
class Scheduler;
struct DesktopServices;

// Every step below takes the run's desktop services (platform/services.h) from its caller.

// "itms-services://?action=download-manifest&url=" + url, unencoded.
QString installLink(const QString &downloadUrl);

// Opens url through the URL launcher; fails with "Could not launch " + url when no handler.
void launchURL(const DesktopServices &services, const QString &url, Callback<Unit> done);

// The name a package is saved under: the URL's last path segment, decoded and made safe (no
// separators, no leading dot, no control or format characters, at most 200 bytes with its
// extension kept); "app.apk" when the URL gives no usable name.
QString savedFileName(const QString &url);

// "Tarn股票 RC 11.3.0": the build as a download's notification names it.
QString buildLabel(const AppArguments &record);

// Looks up the download directory, writes it to the console and enqueues url under
// savedFileName(url); `build` names the build for the notification. Completes with the task
// id (absent when the download manager refused the task). With `sha256`, the file must have
// that hash or the download fails ("校验失败") before it is put in place.
void downloadFile(const DesktopServices &services, const QString &url,
                  Callback<std::optional<QString>> done, const QString &build = QString(),
                  const QString &sha256 = QString());

// Simulated install progress: calls onProgress(n) every 50 ms with the tick count n, and after
// the first count above 100 calls onProgress(0) and stops. Values stop when `context` dies.
void iosFakeDownloading(Scheduler &scheduler, QObject *context,
                        std::function<void(int)> onProgress);

// The completion steps a view hands to the download action.
struct DownloadSteps
{
    // iOS: the install link was opened.
    std::function<void()> installLinkOpened;
    // Elsewhere: the download was enqueued with this task id (absent when refused).
    std::function<void(const std::optional<QString> &taskId)> enqueued;
    // Write the task id ("null" when absent) to the console before the step (the card does).
    bool logTaskId = false;
    // The action stopped at a failing step (after the error went to reportUnhandled).
    std::function<void(const QString &error)> failed;
};

// The download action for one record. Steps run only while `view` still exists; console lines
// that come before a step are written either way. Failures go to reportUnhandled().
void downloadAction(const DesktopServices &services, const AppArgumentsPtr &record, QObject *view,
                    DownloadSteps steps);

// The top-level reporter of errors that no caller handles: one line on standard error.
void reportUnhandled(const QString &message);

// The home screen's download-progress callback: registers the one callback with the download
// manager; it publishes every report as a DownloadEvent on `bus` and opens the file on status 3.
void registerDownloadCallback(const DesktopServices &services, EventBus &bus);

namespace lib_detail {
// The download directory: external storage on Android, the documents directory elsewhere.
Result<QString> _findLocalPath(const DesktopServices &services);
} // namespace lib_detail

} // namespace orvo
