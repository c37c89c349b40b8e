#include "support/fakes.h"

#include "core/appObjects.h"
#include "downloads/downloadStore.h"

namespace orvo::test {

void FakeUrlLauncher::canLaunch(const QString &url, Callback<bool> done)
{
    checked.append(url);
    if (!failWith.isEmpty())
        done(Result<bool>::failure(failWith));
    else
        done(Result<bool>::success(canLaunchAnswer));
}

void FakeUrlLauncher::launch(const QString &url, Callback<bool> done)
{
    launched.append(url);
    done(Result<bool>::success(true));
}

void FakePathProvider::externalStorageDirectory(Callback<std::optional<QString>> done)
{
    if (!failWith.isEmpty())
        done(Result<std::optional<QString>>::failure(failWith));
    else
        done(Result<std::optional<QString>>::success(external));
}

void FakePathProvider::applicationDocumentsDirectory(Callback<QString> done)
{
    if (!failWith.isEmpty())
        done(Result<QString>::failure(failWith));
    else
        done(Result<QString>::success(documents));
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
    Services::setOsQuery(std::make_shared<FakeOsQuery>(false, false));
    Services::setUrlLauncher(launcher);
    Services::setPathProvider(paths);
    Services::setDownloadManager(downloads);
    Services::setShareService(share);
    if (manualClock) {
        clock = std::make_shared<ManualScheduler>();
        Services::setScheduler(clock);
    }
    Services::setCatalogueSource(nullptr); // the mock on the default hosts
    AppObjects::current().downloads().clear();
}

TestServices::~TestServices()
{
    AppObjects::current().downloads().clear();
    Services::reset();
}

void TestServices::setPlatform(bool android, bool ios)
{
    Services::setOsQuery(std::make_shared<FakeOsQuery>(android, ios));
}

} // namespace orvo::test
