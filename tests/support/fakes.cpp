/*
 * Gives the platform fakes their answers and builds an AppContext on them. The launcher and the
 * download manager record a call and then run its callback before returning, so a test sees the
 * result without an event loop. TestServices picks its scheduler once and shares the same fakes
 * with each context it builds, so what a test has set on a fake outlasts a rebuild.
 */
#include "support/fakes.h"

#include "api/catalogueClient.h"
#include "api/get.h"
#include "core/scheduler.h"
#include "platform/deviceService.h"
#include "platform/installNotifier.h"

namespace orvo::test {

void FakeUrlLauncher::canLaunch(const QString &url, Callback<bool> done)
{
    checked.append(url);
    if (!failWith.isEmpty())
        done(Result<bool>::failure(failWith));
    else
        done(Result<bool>::success(canLaunchAnswer));
}

// Succeeds even when failWith is set; that error is canLaunch's alone.
void FakeUrlLauncher::launch(const QString &url, Callback<bool> done)
{
    launched.append(url);
    done(Result<bool>::success(true));
}

Result<std::optional<QString>> FakePathProvider::externalStorageDirectory()
{
    if (!failWith.isEmpty())
        return Result<std::optional<QString>>::failure(failWith);
    // An unset external is still a success, one that carries no directory.
    return Result<std::optional<QString>>::success(external);
}

Result<QString> FakePathProvider::applicationDocumentsDirectory()
{
    if (!failWith.isEmpty())
        return Result<QString>::failure(failWith);
    return Result<QString>::success(documents);
}

void FakeDownloadManager::enqueue(const QString &url, const QString &savedDir,
                                  const QString &fileName, bool showNotification,
                                  bool openFileFromNotification,
                                  Callback<std::optional<QString>> done)
{
    requests.push_back({url, savedDir, fileName, showNotification, openFileFromNotification});
    if (!failWith.isEmpty()) {
        done(Result<std::optional<QString>>::failure(failWith));
        return;
    }
    // A refusal is a success without a task id, unlike the failure above. Neither uses up a
    // number: the first accepted request is task-1 whatever was turned down before it.
    if (refuse) {
        done(Result<std::optional<QString>>::success(std::nullopt));
        return;
    }
    done(Result<std::optional<QString>>::success(QStringLiteral("task-%1").arg(nextId++)));
}

void FakeDownloadManager::open(const QString &taskId, Callback<bool> done)
{
    opened.append(taskId);
    done(Result<bool>::success(true));
}

TestServices::TestServices(bool manualClock)
{
    if (manualClock) {
        clock = std::make_shared<ManualScheduler>();
        m_scheduler = clock;
    } else {
        m_scheduler = std::make_shared<QtScheduler>();
    }
    // Needs m_scheduler, which fakes() copies into the services.
    rebuild({});
}

TestServices::~TestServices() = default;

DesktopServices TestServices::fakes() const
{
    DesktopServices s;
    s.scheduler = m_scheduler;
    s.osQuery = os;
    s.paths = paths;
    s.launcher = launcher;
    s.downloads = downloads;
    s.devices = makeNoDeviceService();
    s.installNotifier = std::make_shared<NoInstallNotifier>();
    return s;
}

// The shared pointer to the catalogue is taken before the old context is dropped, which keeps the
// catalogue alive for the new one. The first build has no context yet and makes a mock from the
// services as adjusted.
void TestServices::rebuild(const std::function<void(DesktopServices &)> &adjust,
                           AppContext::ShareFactory makeShare)
{
    DesktopServices services = fakes();
    if (adjust)
        adjust(services);
    if (!makeShare)
        makeShare = [fake = share](ShareNotice &) { return fake; };
    // A rebuilt context reads the catalogue its predecessor read.
    std::shared_ptr<CatalogueSource> catalogue =
        m_context ? m_context->catalogue()
                  : std::make_shared<MockCatalogueSource>(services.scheduler, services.osQuery);
    m_context.reset(); // the old one first: one context at a time
    m_context = std::make_unique<AppContext>(std::move(services), std::move(catalogue), makeShare);
}

void TestServices::setCatalogueSource(std::shared_ptr<CatalogueSource> source)
{
    // desktop() reads the current context, so this mock gets the services the last rebuild left
    // there.
    if (!source)
        source = std::make_shared<MockCatalogueSource>(desktop().scheduler, desktop().osQuery);
    m_context->setCatalogue(std::move(source));
}

std::shared_ptr<CatalogueSource> TestServices::catalogueClient(const QUrl &server) const
{
    CatalogueClient::Options options;
    // The scheduler chosen at construction, even if a rebuild gave the context another.
    options.scheduler = m_scheduler;
    return std::make_shared<CatalogueClient>(server, std::move(options));
}

void TestServices::setPlatform(bool android, bool ios)
{
    os->set(android, ios);
}

} // namespace orvo::test
