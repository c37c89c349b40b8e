#pragma once

#include "features/packageCheck.h"
#include "features/phoneInstall.h"
#include "platform/deviceService.h"
#include "platform/deviceTools.h"
#include "platform/services.h"
#include "util/args.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace orvo {

// "安装到手机" on the detail screen: which phone, and how far the install has come. It watches
// the phone list for as long as its screen is open (and only when a phone tool is installed).
// An install it started keeps going when the screen closes; its end then goes to the desktop.
class InstallState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // While the package downloads or the tool installs it: 取消 stops it.
    Q_PROPERTY(bool cancellable READ cancellable NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
    Q_PROPERTY(QStringList choices READ choices NOTIFY changed)
    // The screen's build: an install of it still running from an earlier visit shows again.
    Q_PROPERTY(orvo::AppRecord record READ record WRITE setRecord NOTIFY recordChanged)

public:
    enum class Phase
    {
        Idle,
        Listing,      // waiting for the first phone list
        NoDevice,     // nothing connected: how to connect one
        Unauthorized, // connected, but the phone has not accepted this computer
        NoMatch,      // connected phones cannot take this build, or its tool is missing
        Choosing,     // several phones: pick one
        Downloading,
        Installing,
        Installed,
        Failed,
    };
    Q_ENUM(Phase)

    explicit InstallState(QObject *parent = nullptr);
    ~InstallState() override;

    bool available() const { return m_available; }
    Phase phase() const { return m_phase; }
    bool busy() const { return m_job != nullptr; }
    bool cancellable() const
    {
        return m_job && (m_phase == Phase::Downloading || m_phase == Phase::Installing);
    }
    QString statusText() const { return m_status; }
    QString detailText() const { return m_detail; }
    // Model names of the phones to pick from (Choosing).
    QStringList choices() const;

    AppRecord record() const { return m_shown; }
    void setRecord(const AppRecord &record);

    // "安装到手机" for this build.
    Q_INVOKABLE void start(const orvo::AppRecord &record);
    // Picks the phone at this index of `choices`.
    Q_INVOKABLE void choose(int index);
    // 取消: stops the running install; it ends as Failed with the status "已取消".
    Q_INVOKABLE void cancel();
    // The screen is closing: stop watching; a running install goes on without the screen.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();
    void recordChanged();

private:
    void evaluate();
    // Takes the device by value: callers may pass an element of m_choices, which it clears.
    void launch(Device device);
    void follow();
    void set(Phase phase, const QString &status, const QString &detail = {});

    bool m_available = false;
    bool m_open = true;
    bool m_waiting = false; // pressed, and waiting for a phone that can take the build
    Phase m_phase = Phase::Idle;
    QString m_status;
    QString m_detail;
    AppArgumentsPtr m_record;
    AppRecord m_shown;
    PackageKind m_kind = PackageKind::Unknown;
    QList<Device> m_choices;
    QPointer<PhoneInstall> m_job;
    // The services of the context this state was made in; they outlive its screen.
    DesktopServices m_services;
    EventBus *m_bus;
    std::unique_ptr<DeviceWatch> m_watch;
};

} // namespace orvo
