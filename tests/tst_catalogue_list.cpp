// A build list fed by the real catalogue client, against a server on 127.0.0.1 that answers
// badly: what the user is left with after each bad answer, and that trying again works.
#include "api/catalogueClient.h"
#include "api/get.h"
#include "catalogueServer.h"
#include "components/appCard.h"
#include "core/console.h"
#include "eventBus/home.h"
#include "pages/homeList.h"
#include "pages/searchDelegate.h"
#include "pages/searchPage.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/loopbackserver.h"
#include "support/screenhost.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <deque>
#include <unistd.h>

using namespace orvo;
using namespace Qt::StringLiterals;
using orvo::test::HttpServer;
using orvo::test::LoopbackServer;

Q_DECLARE_METATYPE(orvo::test::HttpServer::Response)

namespace {

QJsonObject record(int id)
{
    return {{u"id"_s, id},
            {u"tab"_s, u"tarn"_s},
            {u"env"_s, u"RC"_s},
            {u"packageName"_s, u"RC"_s},
            {u"downloadUrl"_s, u"http://127.0.0.1:1/tarn.apk"_s},
            {u"updateInfo"_s, u"- fixed FB-%1"_s.arg(id)},
            {u"createTime"_s, u"2019-08-02 14:43:12"_s},
            {u"bundleIdentifier"_s, u"com.tarn.rc"_s},
            {u"buildName"_s, u"11.%1"_s.arg(id)},
            {u"packageType"_s, u"tarn"_s},
            {u"version"_s, u"11.%1 RC"_s.arg(id)},
            {u"groupName"_s, u"tarn"_s}};
}

// One page (ten records a page) of a catalogue of `total`.
HttpServer::Response goodPage(qint64 number, qint64 total)
{
    QJsonArray list;
    for (qint64 id = (number - 1) * 10; id < std::min(number * 10, total); ++id)
        list.append(record(int(id)));
    const QJsonObject page{
        {u"total"_s, double(total)}, {u"page"_s, double(number)}, {u"list"_s, list}};
    return HttpServer::Response::text(200, QJsonDocument(page).toJson(QJsonDocument::Compact),
                                      "application/json");
}

HttpServer::Response badAnswer(const QByteArray &kind)
{
    if (kind == "500")
        return HttpServer::Response::text(500, "boom");
    if (kind == "malformed")
        return HttpServer::Response::text(200, "{\"total\": 10, \"page\": 1, \"list\": [",
                                          "application/json");
    // A page without its total fails whole (a bad record would only be left out).
    const QJsonObject page{{u"page"_s, 1}, {u"list"_s, QJsonArray{record(0)}}};
    return HttpServer::Response::text(200, QJsonDocument(page).toJson(QJsonDocument::Compact),
                                      "application/json");
}

// Page 1 of a catalogue that claims a billion builds: `count` records, their release notes
// padded so that the body comes close to `size` bytes when there are many.
QByteArray lyingPage(int count, qint64 size)
{
    const auto build = [count](int padding) {
        QJsonArray list;
        for (int id = 0; id < count; ++id) {
            // Short texts: 33,333 records of these come to about 7 MiB before the padding.
            const QString t = QString::number(id);
            list.append(QJsonObject{{u"id"_s, id},
                                    {u"tab"_s, u"tarn"_s},
                                    {u"env"_s, u"RC"_s},
                                    {u"packageName"_s, u"RC"_s},
                                    {u"downloadUrl"_s, u"http://127.0.0.1:1/"_s + t},
                                    {u"updateInfo"_s, QString(padding, u'x')},
                                    {u"createTime"_s, t},
                                    {u"bundleIdentifier"_s, u"tarn"_s},
                                    {u"buildName"_s, t},
                                    {u"packageType"_s, u"tarn"_s},
                                    {u"version"_s, t},
                                    {u"groupName"_s, u"tarn"_s}});
        }
        const QJsonObject page{{u"total"_s, 1e9}, {u"page"_s, 1}, {u"list"_s, list}};
        return QJsonDocument(page).toJson(QJsonDocument::Compact);
    };
    const QByteArray bare = build(0);
    const qint64 room = (size - bare.size()) / count;
    return room > 0 && count > 100 ? build(int(room)) : bare;
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_UNDER_ASAN 1
#else
#define ORVO_UNDER_ASAN 0
#endif

// The resident memory of this process, from /proc/self/statm.
qint64 residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

HomeListState *listStateOf(QQuickItem *list)
{
    return list ? list->property("listState").value<HomeListState *>() : nullptr;
}

// The texts shown inside an item, depth first.
QStringList textsIn(QQuickItem *item)
{
    QStringList texts;
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        texts.append(text);
    for (QQuickItem *child : item->childItems())
        texts += textsIn(child);
    return texts;
}

} // namespace

class TestCatalogueList : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestServices> services;
    std::unique_ptr<LoopbackServer> server;
    // Answers for the next requests, in order; a good first page once they run out.
    std::deque<HttpServer::Response> answers;
    qint64 total = 10;

    // The build list alone, in a window of its own.
    std::unique_ptr<test::ScreenHost> list;

    QQuickItem *item() const { return list->root(); }
    HomeListState *state() const { return listStateOf(item()); }
    // The views built in the list's positions of one kind.
    QList<QQuickItem *> built(const QString &kind) const
    {
        QList<QQuickItem *> items;
        const auto rows = test::builtRows(item()->property("listView").value<QQuickItem *>());
        for (QQuickItem *row : rows) {
            if (row->property("kind").toString() == kind)
                if (auto *loaded = row->property("item").value<QQuickItem *>())
                    items.append(loaded);
        }
        return items;
    }
    void showList()
    {
        list = std::make_unique<test::ScreenHost>(
            test::ScreenHost::Component{.qml = u"pages/HomeList.qml"_s,
                                        .properties = {{u"tab"_s, u"tarn"_s}, {u"env"_s, u"RC"_s}},
                                        .size = QSize(400, 800)});
        QVERIFY(list->show());
    }
    // Waits until no load of the list is running.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!state()->isLoading(), 20000); }
    void clickRetry()
    {
        QQuickItem *retry = nullptr;
        QTRY_VERIFY(built(u"failed"_s).size() == 1);
        const auto children = built(u"failed"_s).first()->findChildren<QQuickItem *>();
        for (QQuickItem *child : children)
            if (child->property("text").toString() == u"重试"_s)
                retry = child;
        test::clickItem(retry);
    }

    // The whole program against the reference server on the sample folder.
    std::unique_ptr<server::CatalogueServer> reference;
    std::unique_ptr<test::ScreenHost> host;

    void startProgramOnTheSample()
    {
        server::ServerConfig config;
        config.root = QStringLiteral(ORVO_SAMPLE_CATALOGUE);
        config.port = 0;
        reference = std::make_unique<server::CatalogueServer>(config);
        QString error;
        QVERIFY2(reference->start(&error), qPrintable(error));
        services->setCatalogueSource(services->catalogueClient(reference->baseUrl()));
        HomeListState::forgetScrollOffsets();
        host = std::make_unique<test::ScreenHost>();
        host->view().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&host->view()));
        // Tarn's 最新: the newest build of each of its five environments.
        QTRY_VERIFY_WITH_TIMEOUT(homeListState() && homeListState()->count() == 5 &&
                                     !homeListState()->isLoading(),
                                 20000);
    }
    // The home screen's lists that exist now (a tab's list exists while it is in view).
    QList<HomeListState *> homeListStates() const
    {
        QList<HomeListState *> states;
        for (QQuickItem *list : test::findItems(host->root(), u"homeList"_s))
            states.append(listStateOf(list));
        return states;
    }
    HomeListState *homeListState() const
    {
        for (HomeListState *state : homeListStates())
            if (state->env() == u"最新"_s)
                return state;
        return nullptr;
    }
    SearchDelegate *openSearch()
    {
        SearchPage(u"tarn"_s, QString());
        if (!host->waitIdle() || host->depth() != 2)
            return nullptr;
        auto *delegate = host->currentScreen()->property("delegate").value<SearchDelegate *>();
        QQuickItem *field = host->find<QQuickItem>(u"searchField"_s);
        if (!delegate || !QTest::qWaitFor([field] { return field->hasActiveFocus(); }))
            return nullptr;
        return delegate;
    }
    HomeListState *searchListState() const
    {
        return listStateOf(host->find<QQuickItem>(u"searchList"_s));
    }
    void type(const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(&host->view(), c.toLatin1());
    }
    // The version lines of the cards a list shows, top to bottom.
    static QStringList versionLines(QQuickItem *list)
    {
        QList<QQuickItem *> lines = test::findItems(list, u"version"_s);
        std::sort(lines.begin(), lines.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({}).y() < b->mapToScene({}).y();
        });
        QStringList texts;
        for (QQuickItem *line : lines)
            if (line->isVisible())
                texts.append(line->property("text").toString());
        return texts;
    }

    static bool isBranchList(const HttpServer::Request &request)
    {
        return request.path.endsWith(u"/api/v1/branches"_s);
    }
    // The page requests the server saw, the branch list's left out.
    QList<HttpServer::Request> pageRequests() const
    {
        QList<HttpServer::Request> pages = server->requests();
        pages.removeIf(isBranchList);
        return pages;
    }

private Q_SLOTS:
    void init()
    {
        services = std::make_unique<test::TestServices>();
        server = std::make_unique<LoopbackServer>();
        QVERIFY(server->listen());
        answers.clear();
        total = 10;
        server->setHandler([this](const HttpServer::Request &request) {
            // A server of the pages alone: the branch list is an older server's 404, and the
            // scripted answers are the pages'.
            if (isBranchList(request))
                return HttpServer::Response::text(404, "not found", "text/plain");
            if (!answers.empty()) {
                HttpServer::Response next = answers.front();
                answers.pop_front();
                return next;
            }
            return goodPage(request.query.queryItemValue(u"page"_s).toLongLong(), total);
        });
        services->setCatalogueSource(services->catalogueClient(server->url()));
    }
    void cleanup()
    {
        host.reset();
        reference.reset();
        list.reset();
        services->setCatalogueSource(nullptr);
        server.reset();
        services.reset();
    }

    // A failure view does not outlive an emptying: the list then shows the empty placeholder,
    // and no retry is left to replay a request onto it.
    void anEmptyingClearsTheFailure_data()
    {
        QTest::addColumn<bool>("furtherPage");
        QTest::addColumn<bool>("failsAfterTheEmptying");
        QTest::newRow("first page failed") << false << false;
        QTest::newRow("further page failed") << true << false;
        QTest::newRow("further page fails after the emptying") << true << true;
    }
    void anEmptyingClearsTheFailure()
    {
        QFETCH(bool, furtherPage);
        QFETCH(bool, failsAfterTheEmptying);
        total = 25;
        HttpServer::Response failure = badAnswer("500");
        if (failsAfterTheEmptying)
            failure.delayMs = 500;
        if (!furtherPage)
            answers.push_back(failure);
        console::Capture capture;
        showList();
        settle();
        if (furtherPage) {
            QCOMPARE(state()->count(), 10);
            answers.push_back(failure);
            QMetaObject::invokeMethod(item()->property("listView").value<QQuickItem *>(),
                                      "positionViewAtEnd");
            state()->onUserScrollDirection();
            QVERIFY(state()->isLoading());
            if (!failsAfterTheEmptying)
                settle();
        }
        if (!failsAfterTheEmptying)
            QVERIFY(state()->loadFailed());
        orvo::test::context().bus().fire(SearchQuery{QString()});
        QTRY_VERIFY(capture.lines().contains(QString())); // the search-text line of ""
        QCOMPARE(state()->count(), 0);
        settle();
        QVERIFY(!state()->loadFailed());
        QVERIFY(!state()->noticeShown());
        QTRY_VERIFY(built(u"failed"_s).isEmpty());
        QTRY_COMPARE(built(u"empty"_s).size(), 1);
        QVERIFY(textsIn(built(u"empty"_s).first()).contains(u"暂时还没有内容哦"_s));
        // Nothing to replay: the failed page 2 never lands on the emptied list.
        state()->retry();
        QVERIFY(!state()->isLoading());
        QCOMPARE(pageRequests().size(), furtherPage ? 2 : 1);
    }

    // A failure while another load of the list is still out leaves the list loading; the
    // overtaken load, when it comes, changes nothing.
    void aFailureWhileAnotherLoadRunsKeepsLoading()
    {
        showList();
        settle();
        const AppRecord first = state()->recordAt(0);
        server->setHandler([](const HttpServer::Request &request) {
            if (request.query.queryItemValue(u"tab"_s) == u"mirel"_s) {
                HttpServer::Response slow = goodPage(1, 10);
                slow.delayMs = 800;
                return slow;
            }
            return badAnswer("500");
        });
        console::Capture capture;
        AppArguments mirel;
        mirel.tab = u"mirel"_s;
        mirel.env = QString();
        orvo::test::context().bus().fire(mirel);
        QTRY_VERIFY(state()->isLoading());
        state()->refresh(); // the newest question: fails at once
        QTRY_VERIFY_WITH_TIMEOUT(state()->loadFailed(), 20000);
        QVERIFY(state()->isLoading()); // the product line's load is still out
        QVERIFY(!state()->refreshing());
        settle();
        QVERIFY(state()->loadFailed());
        QVERIFY(state()->recordAt(0).sameAs(first));
        QVERIFY(state()->noticeShown());
        // The overtaken answer still wrote its count line; the failure wrote none.
        QCOMPARE(capture.lines(), QStringList{u"10"_s});
        QVERIFY(capture.errors().first().startsWith(u"catalogue: "_s));
        QVERIFY(capture.errors().first().contains(u"HTTP 500"_s));
    }

    void anEmptyListShowsWhyAndTriesAgain_data()
    {
        QTest::addColumn<QList<QByteArray>>("bad");
        QTest::addColumn<QStringList>("reasons");
        QTest::newRow("HTTP 500") << QList<QByteArray>{"500"} << QStringList{u"HTTP 500"_s};
        QTest::newRow("malformed JSON")
            << QList<QByteArray>{"malformed"} << QStringList{u"malformed JSON"_s};
        QTest::newRow("a page without its total")
            << QList<QByteArray>{"no total"} << QStringList{u"total is missing"_s};
        // Each failure shows its own reason; the second try fails differently.
        QTest::newRow("500, then malformed JSON")
            << QList<QByteArray>{"500", "malformed"}
            << QStringList{u"HTTP 500"_s, u"malformed JSON"_s};
    }
    void anEmptyListShowsWhyAndTriesAgain()
    {
        QFETCH(QList<QByteArray>, bad);
        QFETCH(QStringList, reasons);
        for (const QByteArray &kind : bad)
            answers.push_back(badAnswer(kind));
        console::Capture capture;
        showList();

        for (qsizetype i = 0; i < bad.size(); ++i) {
            if (i > 0)
                clickRetry();
            settle();
            QVERIFY(state()->loadFailed());
            QCOMPARE(state()->count(), 0);
            QVERIFY2(state()->failure().contains(reasons[i]), qPrintable(state()->failure()));
            // The failure view, with the reason; never the empty catalogue's placeholder.
            QTRY_COMPARE(built(u"failed"_s).size(), 1);
            QVERIFY(built(u"empty"_s).isEmpty());
            const QStringList texts = textsIn(built(u"failed"_s).first());
            QVERIFY(texts.contains(u"无法连接到应用目录"_s));
            QVERIFY(texts.contains(state()->failure()));
            QVERIFY(!texts.contains(u"暂时还没有内容哦"_s));
            QVERIFY(capture.errors().join(u'\n').contains(reasons[i]));
        }

        clickRetry();
        QVERIFY(state()->isLoading());
        settle();
        QVERIFY(!state()->loadFailed());
        QCOMPARE(state()->count(), 10);
        QCOMPARE(state()->recordAt(0).version(), u"11.0 RC"_s);
        QTRY_VERIFY(built(u"failed"_s).isEmpty());
        QTRY_VERIFY(!built(u"card"_s).isEmpty());
        QCOMPARE(pageRequests().size(), bad.size() + 1);
        QCOMPARE(capture.lines().last(), u"10"_s);
    }

    void aFailedRefreshKeepsTheRecords_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("why");
        QTest::newRow("HTTP 500") << QByteArray("500") << u"服务器返回错误（HTTP 500）"_s;
        QTest::newRow("malformed JSON") << QByteArray("malformed") << u"服务器返回的目录无法识别"_s;
    }
    void aFailedRefreshKeepsTheRecords()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, why);
        showList();
        settle();
        QCOMPARE(state()->count(), 10);
        const AppRecord first = state()->recordAt(0);

        answers.push_back(badAnswer(bad));
        state()->refresh();
        QVERIFY(state()->refreshing());
        QTRY_VERIFY_WITH_TIMEOUT(!state()->refreshing(), 20000);
        QVERIFY(!state()->isLoading());
        QVERIFY(state()->loadFailed());
        // The same records, not a reloaded or half-applied copy; no failure view over them.
        QCOMPARE(state()->count(), 10);
        QVERIFY(state()->recordAt(0).sameAs(first));
        QVERIFY(built(u"failed"_s).isEmpty());
        // A notice over the cards says the catalogue could not be refreshed, and why.
        auto *notice = item()->findChild<QQuickItem *>(u"loadNotice"_s);
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        const QString noticeText = textsIn(notice).join(u'\n');
        // In Chinese, as the window's other texts; the English cause is the terminal's.
        QCOMPARE(noticeText, u"无法刷新应用目录："_s + why);

        // A later pull works again.
        state()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!state()->refreshing(), 20000);
        QVERIFY(!state()->loadFailed());
        QCOMPARE(state()->count(), 10);
        QVERIFY(!state()->recordAt(0).sameAs(first));
        QTRY_VERIFY(!notice->isVisible());
    }

    void aFailedFurtherPageIsAskedForAgain()
    {
        total = 25;
        showList();
        settle();
        QCOMPARE(state()->count(), 10);
        auto *view = item()->property("listView").value<QQuickItem *>();

        answers.push_back(badAnswer("500"));
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        state()->onUserScrollDirection(); // the user comes to rest at the end
        QVERIFY(state()->isLoading());
        settle();
        QVERIFY(state()->loadFailed());
        QCOMPARE(state()->count(), 10);
        QCOMPARE(state()->page(), qint64(1));
        QVERIFY(built(u"failed"_s).isEmpty());

        // At the end again: the next rest asks for the same page, and then the last one.
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        state()->onUserScrollDirection();
        settle();
        QCOMPARE(state()->count(), 20);
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        state()->onUserScrollDirection();
        settle();
        QCOMPARE(state()->count(), 25);
        QStringList pages;
        for (const auto &request : pageRequests())
            pages.append(request.query.queryItemValue(u"page"_s));
        QCOMPARE(pages, (QStringList{u"1"_s, u"2"_s, u"2"_s, u"3"_s}));
        // It holds the total now: no further page.
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        state()->onUserScrollDirection();
        QVERIFY(!state()->isLoading());
        QCOMPARE(pageRequests().size(), 4);
    }

    // A lying catalogue answers every request with the same page 1 and claims a billion
    // builds. The list asks once more, finds nothing new there and stops asking; it shows
    // every build once, and the program's memory stays within a bound of where it was.
    void aLyingCatalogueIsAskedTwiceAndStaysSmall_data()
    {
        QTest::addColumn<int>("records");
        // As many as fit just under the size cap of a page.
        QTest::newRow("pages as large as allowed") << 33'333;
        QTest::newRow("pages of ten") << 10;
    }
    void aLyingCatalogueIsAskedTwiceAndStaysSmall()
    {
        QFETCH(int, records);
        const qint64 cap = CatalogueClient::Options{}.maxBodyBytes;
        const QByteArray body = lyingPage(records, cap - 1024);
        QVERIFY2(body.size() < cap, qPrintable(QString::number(body.size())));
        showList();
        settle();
        [[maybe_unused]] const qint64 idle = residentBytes(); // not read under ASan (below)

        server->setHandler([&body](const HttpServer::Request &) {
            return HttpServer::Response::text(200, body, "application/json");
        });
        const qsizetype before = pageRequests().size();
        auto *view = item()->property("listView").value<QQuickItem *>();
        state()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!state()->refreshing(), 20000);
        QVERIFY(!state()->loadFailed());
        // The user keeps going to the end (as End does) and resting there.
        for (int i = 0; i < 10; ++i) {
            QMetaObject::invokeMethod(view, "positionViewAtEnd");
            state()->onUserScrollDirection();
            settle();
        }
        QStringList pages;
        for (qsizetype i = before; i < pageRequests().size(); ++i)
            pages.append(pageRequests()[i].query.queryItemValue(u"page"_s));
        QCOMPARE(pages, (QStringList{u"1"_s, u"2"_s}));
        QCOMPARE(state()->count(), records);
        QCOMPARE(state()->total(), qint64(1'000'000'000));
        QSet<qint64> ids;
        for (const AppArgumentsPtr &record : state()->list())
            ids.insert(record->id);
        QCOMPARE(ids.size(), records);
        // The cards in view show different builds.
        QSet<qint64> shown;
        const auto cards = built(u"card"_s);
        for (QQuickItem *card : cards)
            shown.insert(card->property("appInfo").value<AppRecord>().id());
        QVERIFY(!cards.isEmpty());
        QCOMPARE(shown.size(), cards.size());

#if !ORVO_UNDER_ASAN                       // its allocator keeps what is freed a while, by design
        QCoreApplication::processEvents(); // what the window's loop does next
        const qint64 grown = residentBytes() - idle;
        QVERIFY2(grown < 64 * 1024 * 1024,
                 qPrintable(u"grew by %1 MiB"_s.arg(double(grown) / (1024 * 1024))));
#endif
    }

    // Against the reference server on the sample folder: a search filters (or, cleared,
    // empties) the home lists behind the page; closing the page gives them back their builds.
    void closingTheSearchGivesTheHomeListsBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed, then closed") << u"close"_s;
        QTest::newRow("typed, cleared, then closed") << u"clear"_s;
        QTest::newRow("typed, submitted, then closed") << u"submit"_s;
    }
    void closingTheSearchGivesTheHomeListsBack()
    {
        QFETCH(QString, how);
        startProgramOnTheSample();
        const QList<HomeListState *> lists = homeListStates();
        QVERIFY(!lists.isEmpty());
        console::Capture capture;
        SearchDelegate *delegate = openSearch();
        QVERIFY(delegate);
        type(u"nightly"_s);
        // The search list, and every home list behind the page, settle on "nightly" alone
        // (the answers to "n", "ni", ... may come later and are dropped).
        QTRY_VERIFY_WITH_TIMEOUT(searchListState() && !searchListState()->isLoading() &&
                                     searchListState()->count() == 1,
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!homeListState()->isLoading(), 20000);
        QCOMPARE(homeListState()->count(), 1);
        QCOMPARE(homeListState()->recordAt(0).version(), u"11.5.0"_s);
        QCOMPARE(searchListState()->recordAt(0).version(), u"11.5.0"_s);
        // A search-text line for each text from every list that heard it: the home lists
        // heard all seven, the search list (created at "n") the six after it.
        QCOMPARE(capture.lines().count(u"nightly"_s), lists.size() + 1);
        QCOMPARE(capture.lines().count(u"n"_s), lists.size());

        if (how == u"clear"_s) {
            test::clickItem(host->find<QQuickItem>(u"searchClear"_s));
            QTRY_COMPARE(homeListState()->count(), 0);
        } else if (how == u"submit"_s) {
            QTest::keyClick(&host->view(), Qt::Key_Return);
            QVERIFY(delegate->showingResults());
            QVERIFY(searchListState());
            QCOMPARE(searchListState()->count(), 1);
        }
        capture.clear();
        QTest::keyClick(&host->view(), Qt::Key_Escape);
        QVERIFY(host->waitIdle());
        QCOMPARE(host->depth(), 1);
        // One first-page load of every home list, without the text, and its count line.
        QTRY_VERIFY_WITH_TIMEOUT(!homeListState()->isLoading() && homeListState()->count() == 5,
                                 20000);
        for (HomeListState *state : lists)
            QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading(), 20000);
        const auto countLines = [&capture] {
            QStringList counts = capture.lines();
            counts.removeIf([](const QString &l) {
                bool number = false;
                l.toInt(&number);
                return !number;
            });
            return counts;
        };
        QTRY_COMPARE(countLines().size(), lists.size());
        QVERIFY(countLines().contains(u"5"_s));
        QCOMPARE(homeListState()->queryValue(), QVariant());
        QVERIFY(!homeListState()->loadFailed());
        QStringList versions;
        for (int i = 0; i < homeListState()->count(); ++i)
            versions.append(homeListState()->recordAt(i).version());
        QCOMPARE(versions,
                 (QStringList{u"11.5.0"_s, u"11.4.0"_s, u"11.4.0"_s, u"11.3.0"_s, u"11.1.0"_s}));
        QVERIFY(capture.errors().isEmpty());
    }

    // The search list names each build's environment beside its version (two builds of
    // 11.4.0 must not read the same), and Enter shows those results instead of a blank body.
    void searchResultsNameTheEnvironment()
    {
        startProgramOnTheSample();
        SearchDelegate *delegate = openSearch();
        QVERIFY(delegate);
        type(u"11.4"_s);
        QTRY_VERIFY_WITH_TIMEOUT(searchListState() && !searchListState()->isLoading() &&
                                     searchListState()->count() == 2,
                                 20000);
        QQuickItem *list = host->find<QQuickItem>(u"searchList"_s);
        QTRY_COMPARE(versionLines(list),
                     (QStringList{u"版本：11.4.0 · Feature"_s, u"版本：11.4.0 · Test"_s}));

        QTest::keyClick(&host->view(), Qt::Key_Return);
        QVERIFY(delegate->showingResults());
        QCOMPARE(host->find<QQuickItem>(u"searchList"_s), list);
        QVERIFY(list->isVisible());
        QCOMPARE(versionLines(list),
                 (QStringList{u"版本：11.4.0 · Feature"_s, u"版本：11.4.0 · Test"_s}));

        // The home screen's 最新 list names no environment beside the version (its cards
        // carry a header row with it).
        QTest::keyClick(&host->view(), Qt::Key_Escape);
        QVERIFY(host->waitIdle());
        QTRY_VERIFY_WITH_TIMEOUT(!homeListState()->isLoading() && homeListState()->count() == 5,
                                 20000);
    }
};

QTEST_MAIN(TestCatalogueList)
#include "tst_catalogue_list.moc"
