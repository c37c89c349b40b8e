/*
 * Ties one count of a device service's watching to the lifetime of an object, and provides a
 * service without tools that answers an install with a failure.
 */
#include "platform/deviceService.h"

#include <QCoreApplication>
#include <QTimer>

namespace orvo {

DeviceWatch::DeviceWatch(std::shared_ptr<DeviceService> service) : m_service(service)
{
    // Null is accepted: nothing is counted, and lock() in the destructor then yields null as well.
    if (service)
        service->watch();
}

DeviceWatch::~DeviceWatch()
{
    // The reference is weak, so a watch does not keep the service alive; if the service went
    // first, no count is left to lower.
    if (const auto service = m_service.lock())
        service->unwatch();
}

namespace {
class NoDeviceService final : public DeviceService
{
public:
    bool hasTool(DeviceKind) const override { return false; }
    void watch() override {}
    void unwatch() override {}
    QList<Device> devices() const override { return {}; }
    bool listed() const override { return false; }
    void install(const Device &, const QString &, QObject *context,
                 std::function<void(const InstallResult &)> done) override
    {
        // The zero timer keeps done from running inside install(). If the context goes before the
        // timer fires, the answer is dropped; without a context the service itself takes that
        // role.
        QTimer::singleShot(0, context ? context : this, [done] {
            done(InstallResult{false,
                               QCoreApplication::translate("deviceService",
                                                           "这台电脑上没有安装到手机所需的工具。"),
                               {}});
        });
    }
};
} // namespace

std::shared_ptr<DeviceService> makeNoDeviceService()
{
    return std::make_shared<NoDeviceService>();
}

} // namespace orvo
