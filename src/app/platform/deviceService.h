#pragma once

#include "core/result.h"
#include "platform/deviceTools.h"

#include <QList>
#include <QObject>
#include <memory>

namespace orvo {

// The phones connected to this computer, and installing a package on one of them. The list
// is refreshed only while someone watches it (a screen that shows it is open); otherwise the
// service runs nothing at all.
class DeviceService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DeviceService() override = default;

    // Whether the tool for this kind of phone is installed.
    virtual bool hasTool(DeviceKind kind) const = 0;
    bool hasAnyTool() const { return hasTool(DeviceKind::Android) || hasTool(DeviceKind::Ios); }

    // Watching is counted: the first watch lists at once and then every poll period, the
    // last unwatch stops it. Use DeviceWatch rather than calling these by hand.
    virtual void watch() = 0;
    virtual void unwatch() = 0;

    // The last listing (empty before the first one completes).
    virtual QList<Device> devices() const = 0;
    // Whether a listing has completed since watching began.
    virtual bool listed() const = 0;

    // Installs the package at `file` on `device` with the tool of the device's kind. The
    // result arrives on a later turn of the event loop, also when the tool is missing, fails
    // to start or runs past the time limit. The install belongs to `context`: when it goes
    // first, the tool's process is ended and no result comes (how an install is cancelled).
    virtual void install(const Device &device, const QString &file, QObject *context,
                         std::function<void(const InstallResult &)> done) = 0;

Q_SIGNALS:
    // The list or `listed` changed.
    void devicesChanged();
};

// Holds one watch of a device service for as long as it lives.
class DeviceWatch
{
public:
    explicit DeviceWatch(std::shared_ptr<DeviceService> service);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch &) = delete;
    DeviceWatch &operator=(const DeviceWatch &) = delete;

private:
    std::weak_ptr<DeviceService> m_service;
};

// No tools at all (a run that looks for no phones).
std::shared_ptr<DeviceService> makeNoDeviceService();

} // namespace orvo
