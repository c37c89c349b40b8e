/*
 * Takes one build from the press to the phone. start() checks the package kind and its tool,
 * evaluate() turns the phone list into a status, a choice or a launch, launch() hands the phone to
 * a PhoneInstall job, and follow() copies that job's progress into the phase and texts shown.
 * evaluate() runs again whenever the phone list changes, but acts only while m_waiting is set and
 * no job is held, so a press stays pending until a fitting phone appears.
 */
#include "pages/installState.h"

#include "context/appContext.h"
#include "features/phoneInstall.h"
#include "platform/deviceService.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <algorithm>

namespace orvo {

namespace {

// Every kind but Ipa maps to Android, Unknown included, so start() turns Unknown away before it
// asks.
DeviceKind deviceKindOf(PackageKind kind)
{
    return kind == PackageKind::Ipa ? DeviceKind::Ios : DeviceKind::Android;
}

QString howToConnect(DeviceKind kind)
{
    if (kind == DeviceKind::Android)
        return QCoreApplication::translate(
            "installState", "没有发现 Android 手机：请在手机的开发者选项中打开“USB 调试”，再用"
                            "数据线连接这台电脑。连接好后会自动开始安装。");
    return QCoreApplication::translate(
        "installState", "没有发现 iPhone：请用数据线连接这台电脑，解锁手机并点“信任此电脑”。"
                        "连接好后会自动开始安装。");
}

} // namespace

InstallState::InstallState(QObject *parent)
    : QObject(parent), m_services(AppContext::current().services()),
      m_bus(&AppContext::current().bus())
{
    const std::shared_ptr<DeviceService> &service = m_services.devices;
    // Asked once: `available` is a constant property, so a tool added later counts only for a new
    // InstallState.
    m_available = service->hasAnyTool();
    if (!m_available)
        return; // no tool: nothing is watched, nothing runs
    m_watch = std::make_unique<DeviceWatch>(service);
    connect(service.get(), &DeviceService::devicesChanged, this, &InstallState::evaluate);
}

InstallState::~InstallState()
{
    // Returns at once if the screen has closed already; otherwise a running job is detached here.
    close();
}

QStringList InstallState::choices() const
{
    QStringList labels;
    for (const Device &device : m_choices)
        labels.append(device.label());
    return labels;
}

void InstallState::setRecord(const AppRecord &record)
{
    if (record == m_shown)
        return;
    m_shown = record;
    Q_EMIT recordChanged();
    if (!m_open || m_job || !record.valid())
        return;
    PhoneInstall *job = PhoneInstall::running(record.downloadUrl(), *m_services.devices);
    if (!job)
        return;
    m_record = record.record();
    m_kind = packageCheck::kindOfBuild(record.downloadUrl(), record.groupName());
    // If this stayed set from an earlier press, the first phone list change after this job ended
    // would launch another install.
    m_waiting = false;
    m_job = job;
    job->attach();
    connect(job, &PhoneInstall::changed, this, &InstallState::follow);
    // The job may be well under way, and its signal tells only of later changes, so the present
    // stage is shown now.
    follow();
}

void InstallState::start(const AppRecord &record)
{
    if (!m_available || !m_open || m_job || !record.valid())
        return;
    m_record = record.record();
    m_kind = packageCheck::kindOfBuild(record.downloadUrl(), record.groupName());
    // Cleared until the checks below pass; otherwise the next phone list change would replace
    // their NoMatch message.
    m_waiting = false;
    m_choices.clear();
    if (m_kind == PackageKind::Unknown) {
        set(Phase::NoMatch,
            QCoreApplication::translate(
                "installState",
                "看不出这个构建的安装包是哪种手机的（不是 .apk 也不是 .ipa），无法安装到"
                "手机。"));
        return;
    }
    DeviceService *service = m_services.devices.get();
    if (!service->hasTool(deviceKindOf(m_kind))) {
        set(Phase::NoMatch,
            m_kind == PackageKind::Apk
                ? QCoreApplication::translate(
                      "installState", "这是 Android 安装包，这台电脑上没有 adb，无法安装到手机。")
                : QCoreApplication::translate(
                      "installState",
                      "这是 iOS 安装包，这台电脑上没有 idevice_id 和 ideviceinstaller，"
                      "无法安装到手机。"));
        return;
    }
    // Set before evaluate(), which ignores the call without it. With one ready phone listed, the
    // install launches within this call.
    m_waiting = true;
    evaluate();
}

void InstallState::choose(int index)
{
    if (m_phase != Phase::Choosing || index < 0 || index >= m_choices.size() || m_job)
        return;
    const Device device = m_choices.at(index); // a copy: launch() clears the choices
    launch(device);
}

void InstallState::cancel()
{
    if (!cancellable())
        return;
    m_job->cancel(); // follow() shows how it ended
}

void InstallState::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_waiting = false;
    disconnect(m_services.devices.get(), nullptr, this, nullptr);
    m_watch.reset();
    if (m_job) {
        // Cut off before detach(), so that no change of the job reaches follow() while the screen
        // closes. The job is let go, not cancelled.
        disconnect(m_job, nullptr, this, nullptr);
        m_job->detach();
        m_job = nullptr;
    }
}

void InstallState::evaluate()
{
    if (!m_waiting || m_job || !m_open)
        return;
    DeviceService *service = m_services.devices.get();
    // Before the first listing an empty list does not yet mean that no phone is connected.
    if (!service->listed()) {
        set(Phase::Listing, QCoreApplication::translate("installState", "正在查找手机…"));
        return;
    }
    const DeviceKind want = deviceKindOf(m_kind);
    QList<Device> ready;
    QList<Device> waiting;
    bool otherKind = false;
    for (const Device &device : service->devices()) {
        if (device.kind != want)
            otherKind = true;
        else if (device.state == DeviceState::Ready)
            ready.append(device);
        else
            waiting.append(device);
    }
    // Once the user picks, a phone that comes or goes changes the choices, never the decision.
    if (ready.size() > 1 || (m_phase == Phase::Choosing && !ready.isEmpty())) {
        // With phones A and B offered, unplugging A leaves B as the only choice, still to be
        // picked.
        m_choices = ready;
        set(Phase::Choosing,
            QCoreApplication::translate("installState", "连接了多台手机，请选择要安装到哪一台："));
        return;
    }
    // If every ready phone went while choosing, a status below replaces Choosing, and the next
    // single ready phone is launched without asking.
    m_choices.clear();
    if (ready.size() == 1) {
        launch(ready.first());
        return;
    }
    // A phone that waits for permission is named before an offline one. m_waiting stays set, so
    // accepting the prompt lets the install begin.
    const auto unauthorized = std::find_if(waiting.cbegin(), waiting.cend(), [](const Device &d) {
        return d.state == DeviceState::Unauthorized;
    });
    if (unauthorized != waiting.cend()) {
        set(Phase::Unauthorized,
            QCoreApplication::translate(
                "installState",
                "手机 %1 还没有允许这台电脑调试：请在手机上接受“允许 USB 调试”的提示。")
                .arg(unauthorized->label()));
    } else if (!waiting.isEmpty()) {
        set(Phase::Unauthorized,
            QCoreApplication::translate("installState", "手机 %1 处于离线状态：请重新插拔数据线。")
                .arg(waiting.first().label()));
    } else if (otherKind) {
        set(Phase::NoMatch,
            want == DeviceKind::Android
                ? QCoreApplication::translate(
                      "installState",
                      "已连接的手机装不了这个构建：它是 Android 安装包，请连接 Android "
                      "手机。")
                : QCoreApplication::translate(
                      "installState",
                      "已连接的手机装不了这个构建：它是 iOS 安装包，请连接 iPhone。"));
    } else {
        set(Phase::NoDevice, howToConnect(want));
    }
}

void InstallState::launch(Device device)
{
    // Cleared before the job starts, so phone list changes after it ends do not install again.
    m_waiting = false;
    m_choices.clear();
    m_job = PhoneInstall::start(m_record, m_kind, device, m_services, *m_bus);
    if (!m_job)
        return;
    connect(m_job, &PhoneInstall::changed, this, &InstallState::follow);
    follow();
}

void InstallState::follow()
{
    if (!m_job)
        return;
    // Kept apart from m_job, which is cleared below while the job's texts are still to be read.
    PhoneInstall *job = m_job;
    Phase phase = Phase::Downloading;
    switch (job->stage()) {
    case PhoneInstall::Stage::Downloading:
        phase = Phase::Downloading;
        break;
    case PhoneInstall::Stage::Installing:
        phase = Phase::Installing;
        break;
    case PhoneInstall::Stage::Installed:
        phase = Phase::Installed;
        break;
    case PhoneInstall::Stage::Failed:
        phase = Phase::Failed;
        break;
    }
    if (job->ended()) {
        disconnect(job, nullptr, this, nullptr);
        // Dropped before set() emits, so the view reads busy as false together with the final
        // phase.
        m_job = nullptr; // it deletes itself
    }
    set(phase, job->statusText(), job->detailText());
}

// All three values are stored before the one signal, so readers never see a mixed state; an
// omitted detail clears the old one.
void InstallState::set(Phase phase, const QString &status, const QString &detail)
{
    m_phase = phase;
    m_status = status;
    m_detail = detail;
    Q_EMIT changed();
}

} // namespace orvo
