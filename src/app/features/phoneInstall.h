#pragma once

#include "eventBus/home.h"
#include "features/packageCheck.h"
#include "platform/deviceTools.h"
#include "util/args.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace orvo {

class DeviceService;
class DownloadManager;
class InstallNotifier;
class PathProvider;
struct DesktopServices;

// One install of one build on one phone: fetch the package with the program's download
// manager (or reuse this build's finished file), check that it is the package it claims to be,
// then run the phone's install tool. It belongs to the device service, not to a screen: when
// the screen that started it closes, it goes on and its end becomes a desktop notification.
// A package it fetched itself is its own: removed when refused or when the install is
// cancelled. One the user fetched with "下载" is the user's and stays.
class PhoneInstall final : public QObject
{
    Q_OBJECT

public:
    enum class Stage
    {
        Downloading,
        Installing,
        Installed,
        Failed,
    };

    // A download of this package URL by the manager: once it is complete and while its file
    // is there, an install of the same build uses that file instead of fetching it again.
    static void rememberDownload(const QString &url,
                                 const std::shared_ptr<DownloadManager> &manager,
                                 const QString &taskId);

    // Starts an install with the run's services (the job belongs to their device service);
    // it deletes itself once it has ended.
    static PhoneInstall *start(const AppArgumentsPtr &record, PackageKind kind,
                               const Device &device, const DesktopServices &services,
                               EventBus &bus);

    Stage stage() const { return m_stage; }
    int percent() const { return m_percent; }
    // What the screen shows: "下载中 N%", "安装中", "已安装到 <model>", or the reason.
    QString statusText() const;
    // The tool's own line behind a failure; empty otherwise.
    QString detailText() const { return m_detail; }
    const Device &device() const { return m_device; }
    bool ended() const { return m_stage == Stage::Installed || m_stage == Stage::Failed; }
    // Ended by cancel(): a failure whose status text is "已取消".
    bool canceled() const { return m_canceled; }

    // Stops the install: its own download is cancelled, or the install tool's process ended,
    // and the package it fetched for itself is removed. Nothing once it has ended.
    void cancel();

    // The screen that showed this install has gone: its end goes to the desktop instead.
    void detach();
    // A screen shows it again: its end shows there.
    void attach() { m_detached = false; }
    // The install of this package URL that is still running, if any.
    static PhoneInstall *running(const QString &downloadUrl, const DeviceService &devices);

    // The file name an install saves a build's package under: the URL's own name, made safe,
    // with a short digest of the whole URL so that two builds never share a file.
    static QString savedFileName(const QString &downloadUrl, PackageKind kind);

Q_SIGNALS:
    void changed();

private:
    PhoneInstall(const AppArgumentsPtr &record, PackageKind kind, const Device &device,
                 const DesktopServices &services, EventBus &bus);
    void begin();
    void enqueue(const QString &dir);
    void onDownloadEvent(const DownloadEvent &event);
    void downloaded(const QString &path);
    void finish(bool ok, const QString &reason, const QString &detail = {});
    void setStage(Stage stage, int percent = 0);
    void removeOwnPackage();

    AppArgumentsPtr m_record;
    PackageKind m_kind;
    Device m_device;
    std::shared_ptr<DownloadManager> m_downloads;
    std::shared_ptr<PathProvider> m_paths;
    std::shared_ptr<InstallNotifier> m_notifier;
    Stage m_stage = Stage::Downloading;
    int m_percent = 0;
    QString m_reason;
    QString m_detail;
    QString m_taskId;
    QString m_package;          // the file being checked or installed
    bool m_ownsPackage = false; // fetched by an install, not by the user's "下载"
    QObject *m_tool = nullptr;  // the install tool runs while this lives
    bool m_canceled = false;
    bool m_detached = false;
    Subscription m_events;
    // Reports of tasks that arrived before the enqueue named ours (bounded).
    QList<DownloadEvent> m_early;
};

} // namespace orvo
