// The program following a team's builds on the reference server: build facts, the checked
// package, the latest link, the branch filter and followed channels. Every test uploads its
// builds over HTTP to a real server on 127.0.0.1 and reads them with the program's own client.
#include "api/catalogueClient.h"
#include "api/catalogueParser.h"
#include "catalogueServer.h"
#include "components/appCard.h"
#include "context/appContext.h"
#include "downloads/downloadStore.h"
#include "downloads/httpDownloadManager.h"
#include "follow/following.h"
#include "pages/appDetail.h"
#include "pages/homeList.h"
#include "platform/clipboardShare.h"
#include "routes/index.h"
#include "support/fakenotifications.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/httpClient.h"
#include "support/packageFiles.h"
#include "support/rawHttp.h"
#include "support/screenhost.h"
#include "util/buildFacts.h"
#include "util/lib.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace orvo;
using namespace orvo::server;
using orvo::test::readAll;
using orvo::test::variant;
using namespace Qt::StringLiterals;

namespace {

class FakeBuildNotifier final : public BuildNotifier
{
public:
    struct Notice
    {
        QString summary, body;
        QStringList actions;
        ActionHandler onAction;
    };
    QList<Notice> notices;
    void notify(const QString &summary, const QString &body, const QStringList &actions,
                ActionHandler onAction) override
    {
        notices.append({summary, body, actions, std::move(onAction)});
    }
};

// One page of the catalogue as the program's client reads it.
AppListPtr fetchPage(const QUrl &server, const QString &env, const QString &branch = {},
                     qint64 page = 1)
{
    CatalogueClient::Options options;
    options.scheduler = test::context().services().scheduler; // the test's clock
    CatalogueClient client(server, options);
    std::optional<Result<AppListPtr>> answer;
    client.fetchBranch(u"tarn"_s, env, std::nullopt, branch, page,
                       [&](const Result<AppListPtr> &r) { answer = r; });
    (void)QTest::qWaitFor([&] { return answer.has_value(); }, 20000);
    if (!answer || !answer->ok()) {
        qWarning("page: %s", answer ? qPrintable(answer->error()) : "no answer");
        return {};
    }
    return answer->value();
}

// tarn RC's list screen, 400 px wide, not yet shown.
test::ScreenHost::Component tarnRcList(int height)
{
    return {.qml = u"pages/HomeList.qml"_s,
            .properties = {{u"tab"_s, u"tarn"_s}, {u"env"_s, u"RC"_s}},
            .size = QSize(400, height)};
}

HomeListState *listState(test::ScreenHost &list)
{
    return list.root()->property("listState").value<HomeListState *>();
}

} // namespace

class TestBuildFollow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_packages;
    QByteArray m_apk;
    int m_variant = 0;

    std::unique_ptr<test::TestServices> services;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<CatalogueServer> server;
    QByteArray token;
    test::HttpClient http;

    void startServer(int pageSize = 50)
    {
        folder = std::make_unique<QTemporaryDir>();
        ServerConfig config;
        config.root = folder->path();
        config.port = 0;
        config.pageSize = pageSize;
        server = std::make_unique<CatalogueServer>(config);
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        token = "orvo_test_follow_token";
        Token record;
        record.name = u"ci"_s;
        record.tabs = {u"tarn"_s};
        QVERIFY(server->store().index().addToken(
            record, QCryptographicHash::hash(token, QCryptographicHash::Sha256), &error));
        services->setCatalogueSource(services->catalogueClient(server->baseUrl()));
    }
    // A new build of tarn RC (a package of its own) as CI uploads it; its record.
    QJsonObject upload(const QByteArray &branch = "feature/login", const QByteArray &env = "RC")
    {
        return http
            .upload(server->baseUrl(), token, variant(m_apk, ++m_variant),
                    {{"tab", "tarn"},
                     {"env", env},
                     {"branch", branch},
                     {"commit", "0123456789abcdef0123456789abcdef01234567"},
                     {"ciUrl", "https://ci.example.test/jobs/" + QByteArray::number(m_variant)}})
            .json();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::canMakeTestPackages())
            QSKIP("needs aapt, android-framework-res and plistutil (scripts/setup.sh test)");
        const QString made = test::makeTestPackages(m_packages.path());
        QVERIFY2(made.isEmpty(), qPrintable(made));
        m_apk = readAll(m_packages.path() + u"/good.apk"_s);
        QVERIFY(!m_apk.isEmpty());
    }
    void init()
    {
        services = std::make_unique<test::TestServices>(/*manualClock=*/true);
        HomeListState::forgetScrollOffsets();
    }
    void cleanup()
    {
        server.reset();
        services.reset();
    }

    // What CI said and what the package says, on the card's time line and the detail screen.
    void factsShownOnCardAndDetail()
    {
        startServer();
        const QJsonObject uploaded = upload();
        const AppListPtr page = fetchPage(server->baseUrl(), u"RC"_s);
        QVERIFY(page && page->list.size() == 1);
        const AppArguments &r = *page->list.front();
        QCOMPARE(r.branch.value_or(QString()), u"feature/login"_s);
        QCOMPARE(r.buildNumber.value_or(QString()), u"3120"_s);
        QCOMPARE(r.minOs.value_or(QString()), u"24"_s);
        QCOMPARE(r.size.value_or(-1), qint64(uploaded.value(u"size"_s).toDouble()));
        QCOMPARE(r.sha256.value_or(QString()), uploaded.value(u"sha256"_s).toString());
        QVERIFY(r.packageLink && r.latestLink);

        test::ScreenHost host;
        QVERIFY(host.root());
        orvo::test::context().router().pushNamed(u"/app-detail"_s, AppRecord(page->list.front()));
        QVERIFY(host.waitIdle());
        const auto text = [&](const QString &name) {
            QObject *item = host.item(name);
            return item ? item->property("text").toString() : u"<missing>"_s;
        };
        QCOMPARE(text(u"fact_构建号"_s), u"构建号: 3120"_s);
        QCOMPARE(text(u"fact_分支"_s), u"分支: feature/login"_s);
        QCOMPARE(text(u"fact_提交"_s), u"提交: 0123456"_s);
        QCOMPARE(text(u"fact_最低系统"_s), u"最低系统: 24"_s);
        QCOMPARE(text(u"fact_大小"_s), u"大小: "_s + humanSize(*r.size));
        // The whole commit is the line's accessible description.
        auto *commit = host.item(u"fact_提交"_s);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(commit);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Description), *r.commit);
        // Uploaded at: the local time of the server's UTC time, and the zone it is in.
        const QDateTime local =
            QDateTime::fromString(*r.uploadedAt, Qt::ISODateWithMs).toLocalTime();
        const int offset = local.offsetFromUtc();
        QCOMPARE(text(u"fact_上传时间"_s),
                 u"上传时间: "_s + local.toString(u"yyyy-MM-dd HH:mm"_s) +
                     u" (UTC%1%2:%3)"_s.arg(offset < 0 ? u"-"_s : u"+"_s)
                         .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                         .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0')));
        // The CI link opens in the browser; the QR code and 分享 carry the build's stable link
        // (its install page in a phone's browser).
        test::clickItem(host.item(u"ciLinkButton"_s));
        QCOMPARE(services->launcher->launched, QStringList{*r.ciUrl});
        QVERIFY(r.buildLink);
        QCOMPARE(host.item(u"qrCode"_s)->property("text").toString(), *r.buildLink);
        test::clickItem(host.item(u"shareButton"_s));
        QCOMPARE(services->share->shared, QStringList{*r.buildLink});

        // The card: branch and size after the time.
        AppCardState card;
        card.setRecord(AppRecord(page->list.front()));
        QVERIFY2(card.timeText().contains(u" · feature/login · "_s), qPrintable(card.timeText()));
    }

    // A present optional field of the wrong kind fails the page like any other bad field; an
    // absent or null one is simply absent.
    void optionalFieldsAreChecked_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("ok");
        QTest::newRow("none") << QString() << true;
        QTest::newRow("nulls") << u"\"branch\":null,\"size\":null,\"links\":null"_s << true;
        QTest::newRow("branch number") << u"\"branch\":3"_s << false;
        QTest::newRow("long branch") << u"\"branch\":\"%1\""_s.arg(QString(2000, u'x')) << false;
        QTest::newRow("sha256 not hex") << u"\"sha256\":\"%1\""_s.arg(QString(64, u'g')) << false;
        QTest::newRow("sha256 short") << u"\"sha256\":\"abc\""_s << false;
        QTest::newRow("size negative") << u"\"size\":-1"_s << false;
        QTest::newRow("size fraction") << u"\"size\":1.5"_s << false;
        QTest::newRow("ciUrl script") << u"\"ciUrl\":\"javascript:alert(1)\""_s << false;
        QTest::newRow("package link file")
            << u"\"links\":{\"package\":\"file:///etc/passwd\"}"_s << false;
        QTest::newRow("links text") << u"\"links\":\"x\""_s << false;
    }
    void optionalFieldsAreChecked()
    {
        QFETCH(QString, extra);
        QFETCH(bool, ok);
        QString record =
            u"{\"id\":1,\"tab\":\"tarn\",\"env\":\"RC\",\"packageName\":\"RC\","
            "\"downloadUrl\":\"http://h.test/a.apk\",\"updateInfo\":\"\",\"createTime\":\"\","
            "\"bundleIdentifier\":\"tarn\",\"buildName\":\"\",\"packageType\":\"tarn\","
            "\"version\":\"1\",\"groupName\":\"android\""_s;
        if (!extra.isEmpty())
            record += u',' + extra;
        QStringList dropped;
        const auto page = parsePage(
            u"{\"total\":1,\"page\":1,\"list\":[%1}]}"_s.arg(record).toUtf8(), &dropped);
        // A bad record is left out with its reason; the page itself still reads.
        QVERIFY(page.ok());
        QCOMPARE(page.value()->list.size(), size_t(ok ? 1 : 0));
        QCOMPARE(dropped.size(), ok ? 0 : 1);
        if (ok) {
            const AppArguments &r = *page.value()->list.front();
            QVERIFY(!r.branch && !r.size && !r.sha256 && !r.packageLink);
        }
    }

    // A body that is not the package the catalogue names fails before it is put in place: the
    // file of an earlier download stays as it was.
    void checksumMismatchFailsAndKeepsTheEarlierFile()
    {
        startServer();
        upload();
        const AppListPtr page = fetchPage(server->baseUrl(), u"RC"_s);
        QVERIFY(page && page->list.size() == 1);
        QTemporaryDir documents;
        services->paths->documents = documents.path();
        HttpDownloadManager::Options options;
        options.opener = std::make_shared<test::FakeOpener>();
        options.scheduler = services->desktop().scheduler;
        services->rebuild([&options](DesktopServices &s) {
            s.downloads = std::make_shared<HttpDownloadManager>(options);
        });
        registerDownloadCallback(services->desktop(), services->context().bus());
        DownloadStore &store = orvo::test::context().downloads();
        const AppArgumentsPtr good = page->list.front();
        const QString url = *good->downloadUrl;

        QVERIFY(store.start(good));
        QTRY_VERIFY_WITH_TIMEOUT(store.succeeded(url), 20000);
        const QString path = store.entry(url).filePath;
        QCOMPARE(readAll(path), variant(m_apk, m_variant));
        const QDateTime written = QFileInfo(path).lastModified();

        auto other = std::make_shared<AppArguments>(*good);
        other->sha256 = QString(64, u'0');
        QVERIFY(store.start(other));
        QTRY_VERIFY_WITH_TIMEOUT(store.failed(url), 20000);
        QCOMPARE(store.entry(url).reason, u"校验失败"_s);
        QCOMPARE(readAll(path), variant(m_apk, m_variant));
        QCOMPARE(QFileInfo(path).lastModified(), written);
        QCOMPARE(QDir(documents.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // 复制最新链接 copies the channel's latest link, which leads to the newest package.
    void latestLinkLeadsToTheNewestPackage()
    {
        startServer();
        upload();
        upload();
        test::ScreenHost list(tarnRcList(800));
        QVERIFY(list.show());
        auto *state = listState(list);
        QTRY_VERIFY_WITH_TIMEOUT(state->count() == 2, 20000);
        auto *button = list.item(u"copyLatestLinkButton"_s);
        QVERIFY(button && button->isVisible());
        test::clickItem(button);
        QCOMPARE(services->share->shared.size(), 1);
        QVERIFY(services->share->shared.front().endsWith(u"/l/tarn/RC/latest"_s));
        QCOMPARE(http.get(QUrl(services->share->shared.front())).body, variant(m_apk, m_variant));
    }

    // The chips name the loaded branches, "全部" first; a chip asks the server for that branch
    // only, and further pages keep asking for it.
    void branchFilterIsSentAndPages()
    {
        startServer(/*pageSize=*/2);
        for (int i = 0; i < 3; ++i)
            upload("feature/login");
        upload("main");
        QVERIFY(CatalogueClient(server->baseUrl())
                    .pageUrl(u"tarn"_s, u"RC"_s, std::nullopt, 2, u"feature/login"_s)
                    .toString(QUrl::FullyEncoded)
                    .endsWith(u"&page=2&branch=feature%2Flogin"_s));

        test::ScreenHost list(tarnRcList(800));
        QVERIFY(list.show());
        auto *state = listState(list);
        QTRY_VERIFY_WITH_TIMEOUT(state->count() == 2 && !state->isLoading(), 20000);
        QCOMPARE(state->branches(), (QStringList{u"全部"_s, u"main"_s, u"feature/login"_s}));
        test::clickItem(list.item(u"branchChip2"_s));
        QCOMPARE(state->branch(), u"feature/login"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading() && state->total() == 3, 20000);
        QCOMPARE(state->count(), 2);
        state->_getData(u"tarn"_s, u"RC"_s, false, state->page() + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading() && state->count() == 3, 20000);
        for (const AppArgumentsPtr &r : state->list())
            QCOMPARE(r->branch.value_or(QString()), u"feature/login"_s);
        // "全部" lifts the filter; the chips stay.
        test::clickItem(list.item(u"branchChip0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading() && state->total() == 4, 20000);
        QCOMPARE(state->branches().size(), 3);
    }

    // The chips come from the server's branch list: a branch whose builds are all on a later
    // page is a chip before that page loads. The chosen chip is filled and checked (全部
    // while nothing is filtered), and 复制最新链接 then leads to that branch's newest build,
    // for the program and for a phone's browser alike, with its confirmation beside it.
    void branchesComeFromTheServer()
    {
        startServer(/*pageSize=*/2);
        const QJsonObject release = upload("release/11.3");
        const int releaseVariant = m_variant;
        for (int i = 0; i < 3; ++i)
            upload("feature/login");
        upload("main");

        // The endpoint itself: newest first, each once; bad questions refused.
        const auto branches = [&](const QByteArray &query) {
            return http.get(QUrl(server->baseUrl().toString() + u"/api/v1/branches?"_s +
                                 QString::fromLatin1(query)));
        };
        const test::HttpAnswer all = branches("tab=tarn&env=RC");
        QCOMPARE(all.status, 200);
        QCOMPARE(all.json().value(u"branches"_s).toArray(),
                 QJsonArray({u"main"_s, u"feature/login"_s, u"release/11.3"_s}));
        QCOMPARE(branches("tab=tarn&env=Test").json().value(u"branches"_s).toArray(), QJsonArray());
        QCOMPARE(branches("tab=nope&env=RC").json().value(u"branches"_s).toArray(), QJsonArray());
        QCOMPARE(branches("env=RC").status, 400);
        QCOMPARE(branches("tab=tarn").status, 400);
        QCOMPARE(test::rawGet(server->port(), "/api/v1/branches?tab=tarn&env=%zz").status, 400);

        // As with a screen reader: the accessible states are kept up to date.
        QAccessible::setActive(true);
        test::ScreenHost list(tarnRcList(800));
        QVERIFY(list.show());
        auto *state = listState(list);
        QTRY_VERIFY_WITH_TIMEOUT(state->count() == 2 && !state->isLoading(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(state->branches(),
                                  (QStringList{u"全部"_s, u"main"_s, u"feature/login"_s,
                                               u"release/11.3"_s}),
                                  20000);
        QCOMPARE(state->page(), qint64(1)); // release/11.3 is on page 3
        const auto checked = [](QQuickItem *chip) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(chip);
            if (a->role() != QAccessible::CheckBox || !a->state().checkable)
                qFatal("chip %s: role %d, checkable %d", qPrintable(chip->objectName()),
                       int(a->role()), int(a->state().checkable));
            return bool(a->state().checked);
        };
        QVERIFY(checked(list.item(u"branchChip0"_s)));
        QVERIFY(!checked(list.item(u"branchChip3"_s)));

        QQuickItem *chip = list.item(u"branchChip3"_s);
        test::clickItem(chip);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading() && state->count() == 1, 20000);
        QVERIFY(checked(list.item(u"branchChip3"_s)));
        QVERIFY(!checked(list.item(u"branchChip0"_s)));
        // The chips stay what they were: the one pressed is the same item.
        QCOMPARE(list.item(u"branchChip3"_s), chip);

        QQuickItem *copy = list.item(u"copyLatestLinkButton"_s);
        QVERIFY(copy && copy->isVisible());
        // In the list's header, above the filter row.
        QVERIFY(test::findItem(list.item(u"listHeaderActions"_s), u"copyLatestLinkButton"_s));
        QVERIFY(!test::findItem(list.item(u"branchChips"_s), u"copyLatestLinkButton"_s));
        QVERIFY(!test::findItem(list.item(u"branchChips"_s), u"followButton"_s));
        test::clickItem(copy);
        QCOMPARE(services->share->shared.size(), 1);
        const QString link = services->share->shared.front();
        QVERIFY2(link.endsWith(u"/l/tarn/RC/latest?branch=release%2F11.3"_s), qPrintable(link));
        QCOMPARE(http.get(QUrl(link)).body, variant(m_apk, releaseVariant));
        test::HttpClient browser(test::HttpClient::Redirects::Keep);
        const test::HttpAnswer page = browser.get(QUrl(link), {{"Accept", "text/html"}});
        QCOMPARE(page.status, 302);
        QVERIFY2(page.headers.value("location")
                     .endsWith("/b/" + QByteArray::number(release.value(u"id"_s).toInteger())),
                 page.headers.value("location").constData());
        // Confirmed beside the control, for a moment.
        QQuickItem *notice = list.item(u"linkCopiedNotice"_s);
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->parentItem(), copy->parentItem());
        services->clock->advance(ShareNotice::kShownMs);
        QTRY_VERIFY(!notice->isVisible());
    }

    // A long branch name is cut with "…" inside its panel, at every narrow width; its whole
    // name is the chip's accessible name and tooltip.
    void aLongBranchStaysInItsPanel_data()
    {
        QTest::addColumn<int>("width");
        for (int width : {420, 512, 600})
            QTest::addRow("%d", width) << width;
    }
    void aLongBranchStaysInItsPanel()
    {
        QFETCH(int, width);
        startServer();
        const QByteArray name = "feature/" + QByteArray(120, 'x') + "-end";
        upload(name);
        upload("main");
        test::ScreenHost::Component component = tarnRcList(800);
        component.size = QSize(width, 800);
        test::ScreenHost list(component);
        QVERIFY(list.show());
        auto *state = listState(list);
        QTRY_VERIFY_WITH_TIMEOUT(state->branches().size() == 3 && !state->isLoading(), 20000);
        (void)QQuickTest::qWaitForPolish(&list.view());
        QQuickItem *panel = list.item(u"listToolsPanel"_s);
        const QRectF inside = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        for (int i = 0; i < state->branches().size(); ++i) {
            QQuickItem *chip = list.item(u"branchChip"_s + QString::number(i));
            const QRectF r = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
            QVERIFY2(inside.contains(r), qPrintable(chip->objectName()));
        }
        QQuickItem *longChip = list.item(u"branchChip2"_s);
        QVERIFY(test::findItem(longChip, u"branchChipLabel"_s)->property("truncated").toBool());
        QCOMPARE(QAccessible::queryAccessibleInterface(longChip)->text(QAccessible::Name),
                 u"分支 "_s + QString::fromLatin1(name));
    }

    // A new build gives one notice, a 304 none, a restart none, ten builds one summary; the
    // first poll of a new channel is silent and a server that is down is asked less often.
    void followedChannelsTellOfNewBuilds()
    {
        startServer();
        upload();
        QTemporaryDir config;
        auto notifier = std::make_shared<FakeBuildNotifier>();
        Following::Options options;
        options.file = config.path() + u"/settings.ini"_s;
        auto following = std::make_unique<Following>(options, notifier, services->context());
        QSignalSpy polled(following.get(), &Following::polled);
        const auto pollOnce = [&](qint64 advanceMs) {
            const qsizetype before = polled.size();
            services->clock->advance(advanceMs);
            return QTest::qWaitFor([&] { return polled.size() > before; }, 20000);
        };
        following->setFollowed(u"tarn"_s, u"RC"_s, true);
        following->start();
        QVERIFY(pollOnce(0));
        QCOMPARE(notifier->notices.size(), 0); // the first poll only learns

        const QJsonObject fresh = upload();
        QVERIFY(pollOnce(60'000));
        QCOMPARE(notifier->notices.size(), 1);
        QCOMPARE(notifier->notices[0].summary, u"Tarn股票 RC 11.3.0-rc1 (3120) · feature/login"_s);
        QCOMPARE(notifier->notices[0].actions,
                 (QStringList{u"open"_s, u"打开"_s, u"download"_s, u"下载"_s}));
        notifier->notices[0].onAction(u"download"_s);
        QCOMPARE(services->downloads->requests.size(), size_t(1));
        QCOMPARE(services->downloads->requests[0].url, fresh.value(u"downloadUrl"_s).toString());
        // 打开 shows the build's detail screen and asks for the window in front.
        QSignalSpy pushed(&orvo::test::context().router(), &Router::pushRequested);
        QSignalSpy opened(following.get(), &Following::buildOpened);
        notifier->notices[0].onAction(u"open"_s);
        QCOMPARE(pushed.size(), 1);
        QCOMPARE(pushed[0][0].toString(), u"/app-detail"_s);
        QCOMPARE(opened.size(), 1);

        QVERIFY(pollOnce(60'000)); // unchanged: 304
        QCOMPARE(notifier->notices.size(), 1);

        // A restart repeats nothing.
        following.reset();
        following = std::make_unique<Following>(options, notifier, services->context());
        QVERIFY(following->followed(u"tarn"_s, u"RC"_s));
        QSignalSpy polledAgain(following.get(), &Following::polled);
        following->start();
        services->clock->advance(0);
        QTRY_VERIFY_WITH_TIMEOUT(polledAgain.size() == 1, 20000);
        QCOMPARE(notifier->notices.size(), 1);

        for (int i = 0; i < 10; ++i)
            upload();
        services->clock->advance(60'000);
        QTRY_VERIFY_WITH_TIMEOUT(polledAgain.size() == 2, 20000);
        QCOMPARE(notifier->notices.size(), 2);
        QCOMPARE(notifier->notices[1].summary, u"Tarn股票 有 10 个新构建"_s);

        // The server goes away: no notice, and the next poll waits twice as long.
        server.reset();
        services->clock->advance(60'000);
        QTRY_VERIFY_WITH_TIMEOUT(polledAgain.size() == 3, 20000);
        QCOMPARE(polledAgain.last().at(2).toBool(), false);
        services->clock->advance(60'000);
        QTest::qWait(50); // a poll would be under way now; none may start
        QCOMPARE(polledAgain.size(), 3);
        services->clock->advance(60'000);
        QTRY_VERIFY_WITH_TIMEOUT(polledAgain.size() == 4, 20000);
        QCOMPARE(notifier->notices.size(), 2);
    }

    // The desktop's notification service gets the notice with its two actions; the action
    // the user picks reaches that notice's handler (a fake service on the private bus).
    void noticesReachTheDesktopWithTheirActions()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake"_s);
        test::FakeNotifications fake;
        QVERIFY(
            bus.registerObject(test::kNotificationsPath, &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(test::kNotificationsService));
        DBusBuildNotifier notifier(MyAppSettings::applicationTitle());
        QStringList picked;
        notifier.notify(u"Tarn股票 RC 11.3.0 (3121) · <b>x</b>"_s, u"新构建"_s,
                        {u"open"_s, u"打开"_s, u"download"_s, u"下载"_s},
                        [&](const QString &action) { picked.append(action); });
        QTRY_COMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.calls[0].summary, u"Tarn股票 RC 11.3.0 (3121) · ＜b＞x＜/b＞"_s);
        QCOMPARE(fake.calls[0].actions,
                 (QStringList{u"open"_s, u"打开"_s, u"download"_s, u"下载"_s}));
        // The answer's id is known once the call has come back.
        QTRY_VERIFY([&] {
            QDBusMessage signal = QDBusMessage::createSignal(
                test::kNotificationsPath, test::kNotificationsService, u"ActionInvoked"_s);
            signal << uint(41) << u"download"_s;
            bus.send(signal);
            QCoreApplication::processEvents();
            return !picked.isEmpty();
        }());
        QCOMPARE(picked.first(), u"download"_s);
        bus.unregisterService(test::kNotificationsService);
        bus.unregisterObject(test::kNotificationsPath);
        QDBusConnection::disconnectFromBus(u"fake"_s);
    }

    // A followed list on screen gains the new builds on top; the cards in view stay put.
    void aShownListGainsNewBuildsOnTop()
    {
        startServer();
        for (int i = 0; i < 12; ++i)
            upload();
        QTemporaryDir config;
        auto notifier = std::make_shared<FakeBuildNotifier>();
        Following::Options options;
        options.file = config.path() + u"/settings.ini"_s;
        Following following(options, notifier, services->context());
        QSignalSpy polled(&following, &Following::polled);
        following.setFollowed(u"tarn"_s, u"RC"_s, true);
        following.start();
        services->clock->advance(0);
        QTRY_VERIFY_WITH_TIMEOUT(polled.size() == 1, 20000);

        test::ScreenHost list(tarnRcList(600));
        QVERIFY(list.show());
        auto *state = listState(list);
        QTRY_VERIFY_WITH_TIMEOUT(state->count() == 12 && !state->isLoading(), 20000);
        QVERIFY(list.item(u"followButton"_s)->isVisible());
        auto *view = list.root()->property("listView").value<QQuickItem *>();
        // Scrolled down to the fifth build, which the new one must not push away.
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, 4), Q_ARG(int, 1));
        QTRY_VERIFY(view->property("contentY").toDouble() > 0);
        const qint64 fifth = state->list()[4]->id;
        const auto fifthY = [&]() -> double {
            for (QQuickItem *row : test::builtRows(view))
                if (row->isVisible() && row->property("record").value<AppRecord>().id() == fifth)
                    return row->mapToScene(QPointF()).y();
            return -1;
        };
        const double before = fifthY();
        QVERIFY(before >= 0);

        const QJsonObject fresh = upload();
        services->clock->advance(60'000);
        QTRY_VERIFY_WITH_TIMEOUT(polled.size() == 2, 20000);
        QCOMPARE(notifier->notices.size(), 1);
        QCOMPARE(state->count(), 13);
        QCOMPARE(state->list().front()->id, qint64(fresh.value(u"id"_s).toDouble()));
        QTRY_COMPARE(fifthY(), before);
    }
};

QTEST_MAIN(TestBuildFollow)
#include "tst_build_follow.moc"
