/*
 * Answers catalogue requests with generated pages, and supplies the fallback behaviour of the
 * source base class. A mock fetch goes through mockData, which waits on the scheduler and then
 * hands the callback the page that mockPage builds. The base poll is layered on the virtual fetch,
 * so a source that implements only fetch can be polled too. No call leaves mutable state behind,
 * so overlapping calls do not affect each other.
 */
#include "api/get.h"

#include "core/scheduler.h"
#include "platform/services.h"

#include <QCoreApplication>

namespace orvo {

namespace {

constexpr int kMockDelayMs = 300;

// Shared by every mock record: the mock's pages repeat the same texts, so holding them once
// keeps a long list small.
const QString &mockUpdateInfo()
{
    static const QString text = QStringLiteral("- (lin.wei@orvo-store.test) add fastlane\n"
                                               "- (lin.wei@orvo-store.test) add parase\n"
                                               "- (chen.yu@orvo-store.test) Bug fixed FB-5596\n"
                                               "- (chen.yu@orvo-store.test) Bug fixed FB-5617\n"
                                               "- (chen.yu@orvo-store.test) Bug fixed FB-5523\n");
    return text;
}

} // namespace

AppListPtr mockPage(const QString &tab, const QString &env, const Settings &settings, bool android,
                    qint64 getpage)
{
    // Built once before the loop, so the ten records share one string. The platform decides both
    // host and package: the file server's apk for Android, the build server's ipa otherwise.
    const QString url =
        android ? QStringLiteral("http://%1/event/tarn_pcbanner.apk").arg(settings.fileServerHost)
                : QStringLiteral("http://%1/static/apps/com.tarn.ios.rc/20190802_144312/tarn.ipa")
                      .arg(settings.buildServerHost);
    static const QString createTime = QStringLiteral("2019-07-16T09:52:40.000Z");
    static const QString groupName = QStringLiteral("android");

    auto page = std::make_shared<AppList>();
    // Ten pages of ten. No page number is refused here, so a caller has to stop at this total
    // itself.
    page->total = 100;
    page->page = 1;
    page->list.reserve(10);
    // Page 1 gets ids 10 to 19 and page 2 gets 20 to 29, so neighbouring pages never overlap.
    for (int i = 0; i < 10; ++i) {
        // The two-argument arg fills both places in one pass, so a percent sign in tab is not
        // taken for a placeholder. With i = 3, tab "a" and env "b" the text is "11.3 a b".
        const QString version = QStringLiteral("11.%1 %2 %3").arg(i).arg(tab, env);
        auto r = std::make_shared<AppArguments>();
        // Ids of their own on every page: the list drops a build it already holds, so pages
        // that repeated the same ids would stop it at ten cards.
        r->id = getpage * 10 + i;
        r->tab = tab;
        r->env = env;
        r->packageName = env;
        r->downloadUrl = url;
        r->updateInfo = mockUpdateInfo();
        r->createTime = createTime;
        r->bundleIdentifier = tab;
        r->buildName = version;
        r->packageType = tab;
        r->version = version;
        r->groupName = groupName;
        page->list.push_back(std::move(r));
    }
    return page;
}

void mockData(Scheduler &scheduler, const QString &tab, const QString &env, const OptText &query,
              Callback<AppListPtr> done, qint64 getpage, const Settings &settings, bool android)
{
    Q_UNUSED(query);
    // A timer, never a sleep: the window keeps running while the page is pending.
    scheduler.singleShot(
        kMockDelayMs, nullptr, [tab, env, settings, android, getpage, done = std::move(done)] {
            // Runs after mockData has returned, hence the captured copies instead of references to
            // the caller's arguments.
            done(Result<AppListPtr>::success(mockPage(tab, env, settings, android, getpage)));
        });
}

void MockCatalogueSource::fetch(const QString &tab, const QString &env, const OptText &query,
                                qint64 page, Callback<AppListPtr> done)
{
    // The platform is asked now, not when the timer fires.
    mockData(*m_scheduler, tab, env, query, std::move(done), page, m_settings, m_os->isAndroid());
}

void MockCatalogueSource::branches(const QString &tab, const QString &env,
                                   Callback<QStringList> done)
{
    Q_UNUSED(tab);
    Q_UNUSED(env);
    m_scheduler->singleShot(kMockDelayMs, nullptr, [done = std::move(done)] {
        done(Result<QStringList>::success({}));
    });
}

void CatalogueSource::branches(const QString &tab, const QString &env, Callback<QStringList> done)
{
    Q_UNUSED(tab);
    Q_UNUSED(env);
    // From the event loop, never inside the call, as every answer comes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done)] { done(Result<QStringList>::success({})); },
        Qt::QueuedConnection);
}

void CatalogueSource::poll(const QString &tab, const QString &env, const QByteArray &etag,
                           Callback<PollAnswer> done)
{
    Q_UNUSED(etag);
    // Being virtual, fetch decides when the answer comes.
    fetch(tab, env, std::nullopt, 1, [done = std::move(done)](const Result<AppListPtr> &page) {
        if (!page.ok())
            return done(Result<PollAnswer>::failure(page.error()));
        // notModified stays false and etag empty, so each successful poll delivers a full page.
        PollAnswer answer;
        answer.page = page.value();
        done(Result<PollAnswer>::success(std::move(answer)));
    });
}

void getDataList(CatalogueSource &source, const QString &tab, const QString &env,
                 const OptText &query, Callback<AppListPtr> done, qint64 page)
{
    source.fetch(tab, env, query, page, std::move(done));
}

} // namespace orvo
