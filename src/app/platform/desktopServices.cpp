/*
 * Fills the Services slots with the desktop's implementations at program start and empties slots
 * again when the application object goes. Registration builds one opener, gives it to both the URL
 * launcher and the download manager, and ends by queuing the drop routine. That routine names its
 * slots one by one, so a service added to the registration is not dropped unless it is added there
 * too.
 */
#include "platform/desktopServices.h"

#include "platform/clipboardShare.h"
#include "platform/desktopDeviceService.h"
#include "platform/desktopOpener.h"
#include "platform/desktopPlatform.h"
#include "platform/downloadNotifier.h"
#include "platform/httpDownloadManager.h"
#include "platform/installNotifier.h"
#include "platform/services.h"

#include <QCoreApplication>

namespace orvo {

namespace {
void dropDesktopServices()
{
    // Network and D-Bus objects must not outlive the application object.
    Services::setDownloadManager(nullptr);
    Services::setUrlLauncher(nullptr);
    Services::setPathProvider(nullptr);
    Services::setShareService(nullptr);
    Services::setDeviceService(nullptr);
    Services::setInstallNotifier(nullptr);
}
} // namespace

void registerDesktopServices()
{
    // Shared ownership: the launcher and the download options hold the same opener.
    auto opener = std::make_shared<SystemOpener>();
    Services::setOsQuery(std::make_shared<NativeOsQuery>());
    Services::setPathProvider(std::make_shared<DesktopPathProvider>());
    Services::setUrlLauncher(std::make_shared<DesktopUrlLauncher>(opener));

    HttpDownloadManager::Options options;
    options.opener = opener;
    options.notifier = std::make_shared<DBusNotifier>();
    Services::setDownloadManager(std::make_shared<HttpDownloadManager>(std::move(options)));

    registerShareService();

    // Tools are looked up once; with none installed the service never runs anything.
    Services::setDeviceService(
        std::make_shared<DesktopDeviceService>(DesktopDeviceService::optionsFromSettings()));
    Services::setInstallNotifier(std::make_shared<DBusInstallNotifier>());

    // Qt runs post routines from the QCoreApplication destructor, the last added first.
    qAddPostRoutine(dropDesktopServices);
}

} // namespace orvo
