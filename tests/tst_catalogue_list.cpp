// A build list fed by the real catalogue client, against a server on 127.0.0.1 that answers
// badly: what the user is left with after each bad answer, and that trying again works.
#include "api/catalogueClient.h"
#include "api/get.h"
#include "core/console.h"
#include "pages/homeList.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/httpserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <deque>

using namespace orvo;
using namespace Qt::StringLiterals;
using orvo::test::HttpServer;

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
    // A record without its version: the whole page fails.
    QJsonObject partial = record(0);
    partial.remove(u"version"_s);
    const QJsonObject page{{u"total"_s, 1}, {u"page"_s, 1}, {u"list"_s, QJsonArray{partial}}};
    return HttpServer::Response::text(200, QJsonDocument(page).toJson(QJsonDocument::Compact),
                                      "application/json");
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
    std::unique_ptr<HttpServer> server;
    // Answers for the next requests, in order; a good first page once they run out.
    std::deque<HttpServer::Response> answers;
    qint64 total = 10;

    QQmlEngine *engine = nullptr;
    QQuickWindow *window = nullptr;
    QQuickItem *item = nullptr;

    HomeListState *state() const { return item->property("listState").value<HomeListState *>(); }
    // The views built in the list's positions of one kind.
    QList<QQuickItem *> built(const QString &kind) const
    {
        QList<QQuickItem *> items;
        auto *contentItem = item->property("listView")
                                .value<QQuickItem *>()
                                ->property("contentItem")
                                .value<QQuickItem *>();
        for (QQuickItem *child : contentItem->childItems()) {
            if (child->property("kind").toString() == kind)
                if (auto *loaded = child->property("item").value<QQuickItem *>())
                    items.append(loaded);
        }
        return items;
    }
    void showList()
    {
        engine = new QQmlEngine;
        engine->addImportPath(u"qrc:/qt/qml"_s);
        window = new QQuickWindow;
        window->resize(400, 800);
        QQmlComponent component(engine, qmlUrl(u"pages/HomeList.qml"_s));
        item = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{u"tab"_s, u"tarn"_s}, {u"env"_s, u"RC"_s}}));
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setParentItem(window->contentItem());
        item->setSize(window->size());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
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
        QVERIFY(retry);
        QTest::mouseClick(
            window, Qt::LeftButton, {},
            retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2)).toPoint());
    }

private Q_SLOTS:
    void init()
    {
        services = std::make_unique<test::TestServices>();
        server = std::make_unique<HttpServer>();
        QVERIFY(server->listen());
        answers.clear();
        total = 10;
        server->setHandler([this](const HttpServer::Request &request) {
            if (!answers.empty()) {
                HttpServer::Response next = answers.front();
                answers.pop_front();
                return next;
            }
            return goodPage(request.query.queryItemValue(u"page"_s).toLongLong(), total);
        });
        setCatalogueSource(std::make_shared<CatalogueClient>(server->url()));
    }
    void cleanup()
    {
        delete item;
        delete window;
        delete engine;
        item = nullptr;
        window = nullptr;
        engine = nullptr;
        setCatalogueSource(nullptr);
        server.reset();
        services.reset();
    }

    void anEmptyListShowsWhyAndTriesAgain_data()
    {
        QTest::addColumn<QList<QByteArray>>("bad");
        QTest::addColumn<QStringList>("reasons");
        QTest::newRow("HTTP 500") << QList<QByteArray>{"500"} << QStringList{u"HTTP 500"_s};
        QTest::newRow("malformed JSON")
            << QList<QByteArray>{"malformed"} << QStringList{u"malformed JSON"_s};
        QTest::newRow("a record without its version")
            << QList<QByteArray>{"partial"} << QStringList{u"version"_s};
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
        QCOMPARE(server->requests().size(), bad.size() + 1);
        QCOMPARE(capture.lines().last(), u"10"_s);
    }

    void aFailedRefreshKeepsTheRecords_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("HTTP 500") << QByteArray("500");
        QTest::newRow("malformed JSON") << QByteArray("malformed");
    }
    void aFailedRefreshKeepsTheRecords()
    {
        QFETCH(QByteArray, bad);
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

        // A later pull works again.
        state()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!state()->refreshing(), 20000);
        QVERIFY(!state()->loadFailed());
        QCOMPARE(state()->count(), 10);
        QVERIFY(!state()->recordAt(0).sameAs(first));
    }

    void aFailedFurtherPageIsAskedForAgain()
    {
        total = 25;
        showList();
        settle();
        QCOMPARE(state()->count(), 10);
        auto *view = item->property("listView").value<QQuickItem *>();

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
        for (const auto &request : server->requests())
            pages.append(request.query.queryItemValue(u"page"_s));
        QCOMPARE(pages, (QStringList{u"1"_s, u"2"_s, u"2"_s, u"3"_s}));
        // It holds the total now: no further page.
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        state()->onUserScrollDirection();
        QVERIFY(!state()->isLoading());
        QCOMPARE(server->requests().size(), 4);
    }
};

QTEST_MAIN(TestCatalogueList)
#include "tst_catalogue_list.moc"
