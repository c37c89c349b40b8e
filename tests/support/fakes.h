#pragma once

#include "context/appContext.h"
#include "platform/services.h"
#include "support/manualScheduler.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::test {

class FakeOsQuery final : public OsQuery
{
public:
    FakeOsQuery(bool android, bool ios) : m_android(android), m_ios(ios) {}
    bool isAndroid() const override { return m_android; }
    bool isIOS() const override { return m_ios; }
    void set(bool android, bool ios)
    {
        m_android = android;
        m_ios = ios;
    }

private:
    bool m_android;
    bool m_ios;
};

// Answers at once (synchronously) unless `deferred`, then from the event loop.
class FakeUrlLauncher final : public UrlLauncher
{
public:
    bool canLaunchAnswer = true;
    QString failWith; // a launcher error instead of an answer
    QStringList checked;
    QStringList launched;

    void canLaunch(const QString &url, Callback<bool> done) override;
    void launch(const QString &url, Callback<bool> done) override;
};

class FakePathProvider final : public PathProvider
{
public:
    std::optional<QString> external;
    QString documents = QStringLiteral("/tmp/orvo-documents");
    QString failWith;

    Result<std::optional<QString>> externalStorageDirectory() override;
    Result<QString> applicationDocumentsDirectory() override;
};

class FakeDownloadManager final : public DownloadManager
{
public:
    struct Request
    {
        QString url, dir, fileName;
        bool showNotification = false, openFromNotification = false;
    };
    std::vector<Request> requests;
    QStringList opened;
    bool refuse = false;
    QString failWith;
    int nextId = 1;
    ProgressCallback callback;

    void enqueue(const QString &url, const QString &savedDir, const QString &fileName,
                 bool showNotification, bool openFileFromNotification,
                 Callback<std::optional<QString>> done) override;
    void registerCallback(ProgressCallback cb) override { callback = std::move(cb); }
    void open(const QString &taskId, Callback<bool> done) override;
    QStringList unknownLength; // tasks whose length the server did not give
    bool lengthUnknown(const QString &taskId) const override
    {
        return unknownLength.contains(taskId);
    }
    QStringList canceled;            // tasks asked to stop
    QStringList shownInFolder;       // tasks whose file was shown in its folder
    QHash<QString, QString> reasons; // task -> short failure reason
    QHash<QString, QString> files;   // task -> finished file
    bool cancel(const QString &taskId) override
    {
        canceled.append(taskId);
        return true;
    }
    bool showInFolder(const QString &taskId) override
    {
        shownInFolder.append(taskId);
        return true;
    }
    QString shortReason(const QString &taskId) const override { return reasons.value(taskId); }
    QString filePath(const QString &taskId) const override { return files.value(taskId); }
    QHash<QString, TransferBytes> transfers; // task -> bytes so far
    TransferBytes transfer(const QString &taskId) const override
    {
        return transfers.value(taskId);
    }
    // Sends a report as the real manager would.
    void report(const QString &taskId, int status, int progress)
    {
        if (callback)
            callback(taskId, status, progress);
    }
};

class FakeShareService final : public ShareService
{
public:
    QStringList shared;
    void share(const QString &text) override { shared.append(text); }
};

// The tests' mirror of the program's composition root (runner::AppRoot in
// src/runner/runner.cpp): builds an app context with a fake for every platform service and the
// mock catalogue source on the default settings (desktop route, real timers unless manual), and
// drops it when it goes. While it lives, its context is the one the views get.
class TestServices
{
public:
    explicit TestServices(bool manualClock = false);
    ~TestServices();
    TestServices(const TestServices &) = delete;
    TestServices &operator=(const TestServices &) = delete;

    void setPlatform(bool android, bool ios);

    // The context again, with some services replaced (by real ones, or other fakes), and the
    // share sheet `share` makes when given. Views made before keep the old one: call it first.
    void rebuild(const std::function<void(DesktopServices &)> &adjust,
                 AppContext::ShareFactory share = {});
    // The catalogue the lists read; null: the mock on the default hosts.
    void setCatalogueSource(std::shared_ptr<CatalogueSource> source);
    // A client of the catalogue server at `server` on the test's clock.
    std::shared_ptr<CatalogueSource> catalogueClient(const QUrl &server) const;

    AppContext &context() const { return *m_context; }
    // The services as the context holds them (a real scheduler when the clock is not manual).
    const DesktopServices &desktop() const { return m_context->services(); }

    std::shared_ptr<FakeOsQuery> os = std::make_shared<FakeOsQuery>(false, false);
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    std::shared_ptr<FakePathProvider> paths = std::make_shared<FakePathProvider>();
    std::shared_ptr<FakeDownloadManager> downloads = std::make_shared<FakeDownloadManager>();
    std::shared_ptr<FakeShareService> share = std::make_shared<FakeShareService>();
    std::shared_ptr<ManualScheduler> clock; // set when manualClock

private:
    DesktopServices fakes() const;
    std::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<AppContext> m_context;
};

// The context that lives (a TestServices' or the program root's).
inline AppContext &context()
{
    return AppContext::current();
}

} // namespace orvo::test
