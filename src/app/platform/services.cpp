#include "platform/services.h"

#include "api/get.h"
#include "core/console.h"
#include "core/scheduler.h"
#include "platform/deviceService.h"
#include "platform/installNotifier.h"

namespace orvo {

bool NativeOsQuery::isAndroid() const
{
#ifdef Q_OS_ANDROID
    return true;
#else
    return false;
#endif
}

bool NativeOsQuery::isIOS() const
{
#ifdef Q_OS_IOS
    return true;
#else
    return false;
#endif
}

namespace {

const QString kMissing = QStringLiteral("no %1 is registered");

class MissingPathProvider final : public PathProvider
{
public:
    void externalStorageDirectory(Callback<std::optional<QString>> done) override
    {
        done(
            Result<std::optional<QString>>::failure(kMissing.arg(QStringLiteral("path provider"))));
    }
    void applicationDocumentsDirectory(Callback<QString> done) override
    {
        done(Result<QString>::failure(kMissing.arg(QStringLiteral("path provider"))));
    }
};

class MissingUrlLauncher final : public UrlLauncher
{
public:
    void canLaunch(const QString &, Callback<bool> done) override
    {
        done(Result<bool>::failure(kMissing.arg(QStringLiteral("URL launcher"))));
    }
    void launch(const QString &, Callback<bool> done) override
    {
        done(Result<bool>::failure(kMissing.arg(QStringLiteral("URL launcher"))));
    }
};

class MissingDownloadManager final : public DownloadManager
{
public:
    void enqueue(const QString &, const QString &, const QString &, bool, bool,
                 Callback<std::optional<QString>> done) override
    {
        done(Result<std::optional<QString>>::failure(
            kMissing.arg(QStringLiteral("download manager"))));
    }
    void registerCallback(ProgressCallback) override {}
    void open(const QString &, Callback<bool> done) override
    {
        done(Result<bool>::failure(kMissing.arg(QStringLiteral("download manager"))));
    }
};

class MissingShareService final : public ShareService
{
public:
    void share(const QString &) override
    {
        console::error(kMissing.arg(QStringLiteral("share service")));
    }
};

struct Registry
{
    std::shared_ptr<OsQuery> osQuery = std::make_shared<NativeOsQuery>();
    std::shared_ptr<PathProvider> pathProvider = std::make_shared<MissingPathProvider>();
    std::shared_ptr<UrlLauncher> urlLauncher = std::make_shared<MissingUrlLauncher>();
    std::shared_ptr<DownloadManager> downloadManager = std::make_shared<MissingDownloadManager>();
    std::shared_ptr<ShareService> shareService = std::make_shared<MissingShareService>();
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<DeviceService> deviceService = makeNoDeviceService();
    std::shared_ptr<InstallNotifier> installNotifier = std::make_shared<NoInstallNotifier>();
    std::shared_ptr<CatalogueSource> catalogueSource = std::make_shared<MockCatalogueSource>();
};

Registry &registry()
{
    static Registry r;
    return r;
}

template <typename T>
void replace(std::shared_ptr<T> &slot, std::shared_ptr<T> service, std::shared_ptr<T> fallback)
{
    slot = service ? std::move(service) : std::move(fallback);
}

} // namespace

std::shared_ptr<OsQuery> Services::osQuery()
{
    return registry().osQuery;
}
std::shared_ptr<PathProvider> Services::pathProvider()
{
    return registry().pathProvider;
}
std::shared_ptr<UrlLauncher> Services::urlLauncher()
{
    return registry().urlLauncher;
}
std::shared_ptr<DownloadManager> Services::downloadManager()
{
    return registry().downloadManager;
}
std::shared_ptr<ShareService> Services::shareService()
{
    return registry().shareService;
}
Scheduler &Services::scheduler()
{
    return *registry().scheduler;
}

std::shared_ptr<DeviceService> Services::deviceService()
{
    return registry().deviceService;
}
std::shared_ptr<InstallNotifier> Services::installNotifier()
{
    return registry().installNotifier;
}

std::shared_ptr<CatalogueSource> Services::catalogueSource()
{
    return registry().catalogueSource;
}

void Services::setOsQuery(std::shared_ptr<OsQuery> s)
{
    replace<OsQuery>(registry().osQuery, std::move(s), std::make_shared<NativeOsQuery>());
}
void Services::setPathProvider(std::shared_ptr<PathProvider> s)
{
    replace<PathProvider>(registry().pathProvider, std::move(s),
                          std::make_shared<MissingPathProvider>());
}
void Services::setUrlLauncher(std::shared_ptr<UrlLauncher> s)
{
    replace<UrlLauncher>(registry().urlLauncher, std::move(s),
                         std::make_shared<MissingUrlLauncher>());
}
void Services::setDownloadManager(std::shared_ptr<DownloadManager> s)
{
    replace<DownloadManager>(registry().downloadManager, std::move(s),
                             std::make_shared<MissingDownloadManager>());
}
void Services::setShareService(std::shared_ptr<ShareService> s)
{
    replace<ShareService>(registry().shareService, std::move(s),
                          std::make_shared<MissingShareService>());
}
void Services::setScheduler(std::shared_ptr<Scheduler> s)
{
    replace<Scheduler>(registry().scheduler, std::move(s), std::make_shared<QtScheduler>());
}

void Services::setDeviceService(std::shared_ptr<DeviceService> s)
{
    replace<DeviceService>(registry().deviceService, std::move(s), makeNoDeviceService());
}
void Services::setInstallNotifier(std::shared_ptr<InstallNotifier> s)
{
    replace<InstallNotifier>(registry().installNotifier, std::move(s),
                             std::make_shared<NoInstallNotifier>());
}

void Services::setCatalogueSource(std::shared_ptr<CatalogueSource> s)
{
    replace<CatalogueSource>(registry().catalogueSource, std::move(s),
                             std::make_shared<MockCatalogueSource>());
}

void Services::reset()
{
    registry() = Registry{};
}

} // namespace orvo
