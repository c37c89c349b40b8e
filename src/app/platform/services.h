#pragma once

#include "core/result.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Scheduler;
class CatalogueSource; // api/get.h
class DeviceService;   // platform/deviceService.h
class InstallNotifier; // platform/installNotifier.h

// Is the program running on Android / on iOS. Fixed for a run.
class OsQuery
{
public:
    virtual ~OsQuery() = default;
    virtual bool isAndroid() const = 0;
    virtual bool isIOS() const = 0;
};

// The operating system this binary was built for.
class NativeOsQuery final : public OsQuery
{
public:
    bool isAndroid() const override;
    bool isIOS() const override;
};

class PathProvider
{
public:
    virtual ~PathProvider() = default;
    // Exists only on Android; absent (a successful empty optional) elsewhere.
    virtual void externalStorageDirectory(Callback<std::optional<QString>> done) = 0;
    virtual void applicationDocumentsDirectory(Callback<QString> done) = 0;
};

class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    virtual void canLaunch(const QString &url, Callback<bool> done) = 0;
    virtual void launch(const QString &url, Callback<bool> done) = 0;
};

// Status codes of a download task, as its progress reports carry them.
enum class DownloadStatus : int
{
    Undefined = 0,
    Enqueued = 1,
    Running = 2,
    Complete = 3,
    Failed = 4,
    Canceled = 5,
    Paused = 6,
};

class DownloadManager
{
public:
    using ProgressCallback = std::function<void(const QString &taskId, int status, int progress)>;

    virtual ~DownloadManager() = default;
    // Gives the task id, or an absent id when the manager refuses the task.
    virtual void enqueue(const QString &url, const QString &savedDir, const QString &fileName,
                         bool showNotification, bool openFileFromNotification,
                         Callback<std::optional<QString>> done) = 0;
    // The one progress callback; replaces any registered before. Called on the UI thread.
    virtual void registerCallback(ProgressCallback callback) = 0;
    virtual void open(const QString &taskId, Callback<bool> done) = 0;
    // The path of the file a task wrote, once it is complete; empty before that, for an
    // unknown task, or where the manager keeps files out of the program's reach.
    virtual QString filePath(const QString &taskId) const
    {
        Q_UNUSED(taskId);
        return {};
    }
    // Names the build a task fetches (product line, environment, version) for the task's
    // notification. Optional: managers without notifications ignore it.
    virtual void describe(const QString &taskId, const QString &build)
    {
        Q_UNUSED(taskId);
        Q_UNUSED(build);
    }
    // The SHA-256 (lower-case hex) the task's file must have: a body that does not match
    // fails before it is put in place. Given right after enqueue, before any byte arrives.
    // Optional: a manager that cannot check ignores it (the phone install checks again).
    virtual void expectSha256(const QString &taskId, const QString &sha256)
    {
        Q_UNUSED(taskId);
        Q_UNUSED(sha256);
    }
    // Whether the user asked to have this task's file opened when it completes (enqueued with
    // openFileFromNotification); the program's own fetches, such as a phone install, are not.
    virtual bool opensWhenComplete(const QString &taskId) const
    {
        Q_UNUSED(taskId);
        return true;
    }
    // Whether a running task's length is unknown, so that its percent stays 0 until it ends.
    virtual bool lengthUnknown(const QString &taskId) const
    {
        Q_UNUSED(taskId);
        return false;
    }
    // Stops a task that has not ended (its final report is "canceled"); false when there is
    // none to stop.
    virtual bool cancel(const QString &taskId)
    {
        Q_UNUSED(taskId);
        return false;
    }
    // Shows a finished task's file in the desktop's file manager; false when it cannot.
    virtual bool showInFolder(const QString &taskId)
    {
        Q_UNUSED(taskId);
        return false;
    }
    // Why a failed task failed, as one short line for the window; empty when it did not fail
    // or the manager cannot tell.
    virtual QString shortReason(const QString &taskId) const
    {
        Q_UNUSED(taskId);
        return {};
    }
};

// The system share sheet: takes one text.
class ShareService
{
public:
    virtual ~ShareService() = default;
    virtual void share(const QString &text) = 0;
};

// The one registry of the app's services and its catalogue source. The program's root
// (src/runner/runner.cpp) registers the real implementations at start; tests register fakes
// (tests/support/fakes.h). An unregistered service fails every call with a clear message
// instead of reaching the desktop; an unregistered source is the built-in mock.
class Services
{
public:
    static std::shared_ptr<OsQuery> osQuery();
    static std::shared_ptr<PathProvider> pathProvider();
    static std::shared_ptr<UrlLauncher> urlLauncher();
    static std::shared_ptr<DownloadManager> downloadManager();
    static std::shared_ptr<ShareService> shareService();
    static Scheduler &scheduler();
    // Phones on this computer; by default none and no tools.
    static std::shared_ptr<DeviceService> deviceService();
    // The desktop notification of an install whose screen has closed; by default silent.
    static std::shared_ptr<InstallNotifier> installNotifier();
    // Where catalogue pages come from; by default the mock with the default hosts.
    static std::shared_ptr<CatalogueSource> catalogueSource();

    static void setOsQuery(std::shared_ptr<OsQuery> service);
    static void setPathProvider(std::shared_ptr<PathProvider> service);
    static void setUrlLauncher(std::shared_ptr<UrlLauncher> service);
    static void setDownloadManager(std::shared_ptr<DownloadManager> service);
    static void setShareService(std::shared_ptr<ShareService> service);
    static void setScheduler(std::shared_ptr<Scheduler> scheduler);
    static void setDeviceService(std::shared_ptr<DeviceService> service);
    static void setInstallNotifier(std::shared_ptr<InstallNotifier> notifier);
    static void setCatalogueSource(std::shared_ptr<CatalogueSource> source);

    // Back to the inert defaults (native OS query, real timers, the mock catalogue, nothing
    // else).
    static void reset();
};

} // namespace orvo
