#pragma once

#include "core/result.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Scheduler;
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

// Where downloads go. Plain calls: the answers are known on the spot.
class PathProvider
{
public:
    virtual ~PathProvider() = default;
    // Exists only on Android; absent (a successful empty optional) elsewhere.
    virtual Result<std::optional<QString>> externalStorageDirectory() = 0;
    virtual Result<QString> applicationDocumentsDirectory() = 0;
};

class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    // Answers later: on the desktop a scheme other than the common ones is asked of xdg-mime,
    // a child process that the window must not wait for.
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

// How far a running task has come, in bytes, for a browser-like download line.
struct TransferBytes
{
    QString fileName;   // the name the task writes
    qint64 received = 0;
    qint64 total = -1;  // -1 while the length is unknown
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
    // The bytes a task has received so far and its file's name; empty for an unknown task or
    // a manager that cannot tell.
    virtual TransferBytes transfer(const QString &taskId) const
    {
        Q_UNUSED(taskId);
        return {};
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

// The desktop's services of one run: made by the program's root (src/runner/runner.cpp) or a
// test (tests/support/fakes.h), held by the app's context, and handed from there to what
// needs them. Every one is set.
struct DesktopServices
{
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<OsQuery> osQuery;
    std::shared_ptr<PathProvider> paths;
    std::shared_ptr<UrlLauncher> launcher;
    std::shared_ptr<DownloadManager> downloads;
    // Phones on this computer, and the desktop notice of an install whose screen has closed.
    std::shared_ptr<DeviceService> devices;
    std::shared_ptr<InstallNotifier> installNotifier;
};

} // namespace orvo
