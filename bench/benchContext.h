#pragma once

// The app's context for a benchmark that shows views: the desktop's services as the program
// makes them (no notifications, no phone tools), the mock catalogue and the clipboard share.
// Nothing a benchmark measures reaches the desktop.
#include "api/get.h"
#include "context/appContext.h"
#include "core/scheduler.h"
#include "downloads/httpDownloadManager.h"
#include "platform/clipboardShare.h"
#include "platform/desktopOpener.h"
#include "platform/desktopPlatform.h"
#include "platform/deviceService.h"
#include "platform/installNotifier.h"

#include <memory>

namespace orvo::bench {

inline std::unique_ptr<AppContext> makeContext(std::shared_ptr<Scheduler> scheduler = nullptr)
{
    DesktopServices services;
    services.scheduler = scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>();
    auto opener = std::make_shared<SystemOpener>(services.scheduler);
    services.osQuery = std::make_shared<NativeOsQuery>();
    services.paths = std::make_shared<DesktopPathProvider>();
    services.launcher = std::make_shared<DesktopUrlLauncher>(opener);
    HttpDownloadManager::Options downloads;
    downloads.opener = opener;
    downloads.scheduler = services.scheduler;
    services.downloads = std::make_shared<HttpDownloadManager>(std::move(downloads));
    services.devices = makeNoDeviceService();
    services.installNotifier = std::make_shared<NoInstallNotifier>();
    auto catalogue = std::make_shared<MockCatalogueSource>(services.scheduler, services.osQuery);
    return std::make_unique<AppContext>(
        std::move(services), std::move(catalogue),
        [](ShareNotice &notice) { return std::make_shared<ClipboardShare>(notice); });
}

} // namespace orvo::bench
