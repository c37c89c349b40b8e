/*
 * Finds attached phones and installs packages on them by running command-line tools, all through
 * one helper that starts a process and reports one result to a callback. While somebody watches,
 * listing runs in a cycle: refresh() starts one listing per usable tool, listingDone() gathers the
 * answers, publishes them together and schedules the next refresh(). The cycle ends when the last
 * watcher leaves. Installing uses the same helper but does not depend on watching. The members
 * carry no lock, because the callbacks arrive through the event loop.
 */
#include "platform/desktopDeviceService.h"

#include "core/console.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

namespace orvo {

// finished(), errorOccurred() and the time limit all lead to `answer`, and whichever comes first
// wins. `run` and `answered` are shared pointers because the handlers go on using them after this
// function has returned.
void runTool(Scheduler &clock, const QString &program, const QStringList &args, int timeoutMs,
             QObject *context, std::function<void(const ToolRun &)> done, qint64 maxOutput)
{
    maxOutput = std::max<qint64>(maxOutput, 1);
    auto *process = new QProcess(context);
    auto run = std::make_shared<ToolRun>();
    auto answered = std::make_shared<bool>(false);
    QPointer<QProcess> guard(process);
    QPointer<QObject> owner(context);
    // A null `owner` alone could mean that no context was given or that it has died. This flag
    // tells them apart: the first still gets its answer, the second must not.
    const bool owned = context != nullptr;
    // Exactly one answer, always from a later turn of the event loop (a tool that cannot
    // start may say so inside start()).
    auto answer = [run, answered, done, owner, owned, maxOutput] {
        if (*answered)
            return;
        *answered = true;
        // The reading handler lets the buffer grow to twice the limit, so the exact limit is
        // applied here. With 64 KiB allowed, 100 KiB of output arrives untrimmed and loses its
        // first 36 KiB.
        if (run->output.size() > maxOutput) {
            run->output.remove(0, run->output.size() - maxOutput);
            run->cut = true;
        }
        // A cut usually lands inside a line, so "ess\nSuccess\n" becomes "Success\n". Without a
        // newline the text stays as it is.
        if (run->cut) {
            // From the first whole line on.
            const qsizetype newline = run->output.indexOf('\n');
            run->output.remove(0, newline < 0 ? 0 : newline + 1);
        }
        const auto deliver = [run, done] { done(*run); };
        if (!owned)
            QTimer::singleShot(0, deliver);
        else if (owner)
            QTimer::singleShot(0, owner.data(), deliver);
    };
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A tool that asks a question reads end of file at once instead of waiting for input that
    // cannot come.
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::readyRead, process, [process, run, maxOutput] {
        // Drain everything so the tool never blocks on a full pipe; keep only the end, where
        // the verdict is (a tool may print megabytes of progress before "Success").
        run->output.append(process->readAll());
        // Trimming only above twice the limit means each trim drops more than maxOutput bytes, so
        // the remaining bytes are not moved on every small read.
        if (run->output.size() > 2 * maxOutput) {
            run->output.remove(0, run->output.size() - maxOutput);
            run->cut = true;
        }
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, run, answer](int code, QProcess::ExitStatus status) {
                         // After a crash the code has no meaning, so -1 stands in and the run
                         // cannot pass for a success with exit code 0.
                         run->exitCode = status == QProcess::NormalExit ? code : -1;
                         process->deleteLater();
                         answer();
                     });
    // QProcess sends no finished() after FailedToStart, so this handler has to free the process
    // and answer by itself.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, run, answer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return; // a crash or kill still ends with finished()
                         run->started = false;
                         process->deleteLater();
                         answer();
                     });
    QObject::connect(process, &QProcess::started, process, [run] { run->started = true; });
    // QObject clears its QPointers before it emits destroyed() and deletes its children
    // afterwards. The process is therefore still alive here, while `owner` is already null, so the
    // finished() raised during the wait delivers nothing. The wait can block the thread for up to
    // five seconds.
    if (owned) {
        // The context goes first: the tool is ended (and reaped) before its QProcess goes.
        QObject::connect(context, &QObject::destroyed, process, [process] {
            if (process->state() == QProcess::NotRunning)
                return;
            process->kill();
            process->waitForFinished(5000);
        });
    }
    clock.singleShot(timeoutMs, process, [guard, run, answer] {
        if (!guard || guard->state() == QProcess::NotRunning)
            return;
        // Set on the shared record before the kill. The kill later reports its own exit, so
        // callers test timedOut before they look at exitCode.
        run->timedOut = true;
        answer();
        guard->kill(); // finished() follows and frees the process
    });
    // Started last, since a failure may be signalled inside start() and would be lost if the
    // handlers were not yet connected.
    process->start(program, args);
}

namespace {

// Only an empty setting searches PATH. A configured path that is not an executable file gives an
// empty result without trying PATH, and hasTool() then counts the tool as missing.
QString toolPath(const QString &configured, const QString &name)
{
    if (configured.isEmpty())
        return QStandardPaths::findExecutable(name);
    const QFileInfo info(configured);
    if (info.isFile() && info.isExecutable())
        return info.absoluteFilePath();
    console::error(QStringLiteral("devices: %1 is not an executable file; %2 is not used")
                       .arg(configured, name));
    return {};
}

QString toolName(DeviceKind kind)
{
    return kind == DeviceKind::Android ? QStringLiteral("adb") : QStringLiteral("ideviceinstaller");
}

} // namespace

DesktopDeviceService::Options DesktopDeviceService::optionsFromSettings(const Settings &settings)
{
    Options options;
    options.adb = toolPath(settings.adbPath, QStringLiteral("adb"));
    options.ideviceId = toolPath(settings.ideviceIdPath, QStringLiteral("idevice_id"));
    options.ideviceInstaller =
        toolPath(settings.ideviceInstallerPath, QStringLiteral("ideviceinstaller"));
    return options;
}

DesktopDeviceService::DesktopDeviceService(Options options, std::shared_ptr<Scheduler> scheduler,
                                           QObject *parent)
    : DeviceService(parent), m_options(std::move(options)), m_scheduler(std::move(scheduler))
{
}

DesktopDeviceService::~DesktopDeviceService() = default;

bool DesktopDeviceService::hasTool(DeviceKind kind) const
{
    if (kind == DeviceKind::Android)
        return !m_options.adb.isEmpty();
    // Listing and installing are two programs: iOS needs both.
    return !m_options.ideviceId.isEmpty() && !m_options.ideviceInstaller.isEmpty();
}

void DesktopDeviceService::watch()
{
    ++m_watchers;
    // Later watchers join the running cycle. If a listing from an earlier watcher is still under
    // way, refresh() returns at once and that listing's end carries the cycle on.
    if (m_watchers == 1 && hasAnyTool())
        refresh();
}

void DesktopDeviceService::unwatch()
{
    if (m_watchers == 0)
        return;
    if (--m_watchers > 0)
        return;
    // Nobody looks any more: no further polls, and the next watcher waits for a fresh list.
    delete m_pollTimer;
    m_pollTimer = nullptr;
    // The device lists themselves are kept, so devices() can still return the previous phones;
    // listed() tells whether they are current. Clearing the flag also makes the next completed
    // listing emit devicesChanged() even when the phones are the same.
    if (m_listed) {
        m_listed = false;
        Q_EMIT devicesChanged();
    }
}

QList<Device> DesktopDeviceService::devices() const
{
    return m_android + m_ios;
}

void DesktopDeviceService::refresh()
{
    // Dropping the scheduled poll first keeps at most one pending, whether the call came from
    // watch() or from the timer.
    delete m_pollTimer;
    m_pollTimer = nullptr;
    // A listing still running answers for this poll too: tools never pile up.
    if (m_pendingLists > 0 || m_watchers == 0)
        return;
    // Emptied before each round, so a listing that fails or times out shows no phones of its kind
    // rather than those of the round before.
    m_nextAndroid.clear();
    m_nextIos.clear();
    const bool android = hasTool(DeviceKind::Android);
    const bool ios = hasTool(DeviceKind::Ios);
    // Counted before either tool starts. With both present it is 2: the first listingDone() brings
    // it to 1 and returns, the second publishes.
    m_pendingLists = int(android) + int(ios);
    if (android) {
        runTool(*m_scheduler, m_options.adb, {QStringLiteral("devices"), QStringLiteral("-l")},
                m_options.listTimeoutMs, this, [this](const ToolRun &run) {
                    if (run.started && !run.timedOut && run.exitCode == 0)
                        m_nextAndroid = deviceTools::parseAdbDevices(run.output);
                    // Called after a failure too. Otherwise the count would stay above zero and
                    // refresh() would start no further listing.
                    listingDone();
                });
    }
    if (ios) {
        runTool(*m_scheduler, m_options.ideviceId, {QStringLiteral("-l")}, m_options.listTimeoutMs,
                this, [this](const ToolRun &run) {
                    if (run.started && !run.timedOut && run.exitCode == 0)
                        m_nextIos = deviceTools::parseIdeviceIds(run.output);
                    listingDone();
                });
    }
}

void DesktopDeviceService::listingDone()
{
    if (--m_pendingLists > 0)
        return;
    // Everybody left while the tools ran: the result is dropped and no poll is scheduled.
    if (m_watchers == 0)
        return;
    const bool changed = !m_listed || m_nextAndroid != m_android || m_nextIos != m_ios;
    m_android = m_nextAndroid;
    m_ios = m_nextIos;
    m_listed = true;
    // The next poll counts from the end of this one.
    m_pollTimer = new QObject(this);
    m_scheduler->singleShot(m_options.pollMs, m_pollTimer, [this] { refresh(); });
    // Emitted last, so a slot sees the new lists, and one that calls unwatch() finds the poll
    // already there to cancel.
    if (changed)
        Q_EMIT devicesChanged();
}

void DesktopDeviceService::install(const Device &device, const QString &file, QObject *context,
                                   std::function<void(const InstallResult &)> done)
{
    const bool android = device.kind == DeviceKind::Android;
    const QString program = android ? m_options.adb : m_options.ideviceInstaller;
    // An absolute path does not depend on the tool's working directory and cannot begin with a
    // dash and be taken for an option.
    const QString path = QFileInfo(file).absoluteFilePath();
    // The id becomes a tool argument below, so an implausible one is refused before anything
    // starts.
    if (program.isEmpty() || !deviceTools::plausibleId(device.id)) {
        const QString reason =
            program.isEmpty()
                ? QCoreApplication::translate("desktopDeviceService", "这台电脑上没有 %1。")
                      .arg(toolName(device.kind))
                : QCoreApplication::translate("desktopDeviceService", "手机的编号无法识别。");
        // Deferred so that `done` does not run before install() has returned, just as when
        // runTool() answers.
        QTimer::singleShot(0, context ? context : this, [done, reason] {
            done(InstallResult{false, reason, {}});
        });
        return;
    }
    const QStringList args =
        android ? QStringList{QStringLiteral("-s"), device.id, QStringLiteral("install"),
                              QStringLiteral("-r"), path}
                : QStringList{QStringLiteral("-u"), device.id, QStringLiteral("-i"), path};
    const int limitMs = m_options.installTimeoutMs;
    // Captures by value because install() has long returned when it runs. The order of the tests
    // matters: the exit code says something about the package only if the tool started and ended
    // by itself.
    const auto verdict = [done, android, limitMs, device](const ToolRun &run) {
        if (!run.started) {
            done(InstallResult{false,
                               QCoreApplication::translate("desktopDeviceService", "%1 无法启动。")
                                   .arg(toolName(device.kind)),
                               {}});
            return;
        }
        if (run.timedOut) {
            // The limit is shown in whole seconds, at least 1: 600000 ms reads 600, and 500 ms
            // would otherwise read 0. The detail comes from the last 4096 bytes of output,
            // shortened again to kMaxLine characters.
            done(InstallResult{false,
                               QCoreApplication::translate(
                                   "desktopDeviceService",
                                   "安装超过 %1 秒没有结束，已停止。请重新插拔手机后再试。")
                                   .arg(std::max(1, limitMs / 1000)),
                               deviceTools::plainLine(QString::fromUtf8(run.output.right(4096)))
                                   .right(deviceTools::kMaxLine)});
            return;
        }
        done(android ? deviceTools::adbInstallResult(run.exitCode, run.output)
                     : deviceTools::iosInstallResult(run.exitCode, run.output));
    };
    runTool(*m_scheduler, program, args, limitMs, context ? context : this, verdict,
            m_options.maxToolOutput);
}

} // namespace orvo
