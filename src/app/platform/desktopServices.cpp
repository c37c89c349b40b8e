#include "desktopServices.h"

#include "platform/clipboardShare.h"
#include "platform/desktopOpener.h"
#include "platform/desktopPlatform.h"
#include "platform/downloadNotifier.h"
#include "platform/httpDownloadManager.h"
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
}
} // namespace

void registerDesktopServices()
{
    auto opener = std::make_shared<SystemOpener>();
    Services::setOsQuery(std::make_shared<NativeOsQuery>());
    Services::setPathProvider(std::make_shared<DesktopPathProvider>());
    Services::setUrlLauncher(std::make_shared<DesktopUrlLauncher>(opener));

    HttpDownloadManager::Options options;
    options.opener = opener;
    options.notifier = std::make_shared<DBusNotifier>();
    Services::setDownloadManager(std::make_shared<HttpDownloadManager>(std::move(options)));

    registerShareService();

    qAddPostRoutine(dropDesktopServices);
}

} // namespace orvo
