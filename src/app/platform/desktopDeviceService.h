#pragma once

#include "core/scheduler.h"
#include "core/settings.h"
#include "platform/deviceService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace orvo {

// One run of a command-line tool: program and argument list, never a shell.
struct ToolRun
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    // Standard output and error, merged: the last maxOutput bytes, from the start of a line
    // when the beginning was dropped (a verdict is printed last).
    QByteArray output;
    bool cut = false; // the beginning was dropped
};

constexpr qint64 kMaxToolOutput = 64 * 1024;

// Runs program with args, standard input closed. `done` runs once on a later turn of the event
// loop: when the tool ends, cannot start, or after timeoutMs (then it is killed). Nothing
// runs after `context` goes; a tool still running then is killed.
void runTool(Scheduler &clock, const QString &program, const QStringList &args, int timeoutMs,
             QObject *context, std::function<void(const ToolRun &)> done,
             qint64 maxOutput = kMaxToolOutput);

// The phones of this desktop through the platforms' standard tools: adb for Android,
// idevice_id and ideviceinstaller (libimobiledevice) for iOS.
class DesktopDeviceService final : public DeviceService
{
    Q_OBJECT

public:
    struct Options
    {
        // Paths of the tools; empty: that tool is missing.
        QString adb;
        QString ideviceId;
        QString ideviceInstaller;
        int pollMs = 2000;
        int listTimeoutMs = 10000;
        // Big packages over a slow cable take minutes; a tool silent for longer hangs.
        int installTimeoutMs = 10 * 60 * 1000;
        // What is kept of a tool's output: its end, where the verdict is.
        qint64 maxToolOutput = kMaxToolOutput;
    };

    // The tools named by the settings (command line or environment), else found on PATH.
    static Options optionsFromSettings(const Settings &settings);

    // Polls and tool time limits run on `scheduler`'s clock.
    DesktopDeviceService(Options options, std::shared_ptr<Scheduler> scheduler,
                         QObject *parent = nullptr);
    ~DesktopDeviceService() override;

    bool hasTool(DeviceKind kind) const override;
    void watch() override;
    void unwatch() override;
    QList<Device> devices() const override;
    bool listed() const override { return m_listed; }
    void install(const Device &device, const QString &file, QObject *context,
                 std::function<void(const InstallResult &)> done) override;

    const Options &options() const { return m_options; }

private:
    void refresh();
    void listingDone();

    Options m_options;
    std::shared_ptr<Scheduler> m_scheduler;
    int m_watchers = 0;
    int m_pendingLists = 0;
    bool m_listed = false;
    QObject *m_pollTimer = nullptr; // context of the next poll; deleting it cancels the poll
    QList<Device> m_android;
    QList<Device> m_ios;
    QList<Device> m_nextAndroid;
    QList<Device> m_nextIos;
};

} // namespace orvo
