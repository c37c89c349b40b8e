#include "api/catalogueClient.h"
#include "api/catalogueParser.h"
#include "core/console.h"
#include "core/settings.h"
#include "support/fakes.h"
#include "support/faultserver.h"
#include "support/loopbackserver.h"
#include "support/records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvo;
using orvo::test::FaultServer;
using orvo::test::HttpServer;
using orvo::test::LoopbackServer;

// Lets a whole Response be a column in failsABadAnswerWhole_data(). The macro has to stand outside
// any namespace and ahead of the first addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(orvo::test::HttpServer::Response)

namespace {

// The text fields record() fills in. Fields such as minOs, buildNumber, sha256, ciUrl and links
// are not here, so a plain record also shows that a build without them is accepted.
const QStringList kTextFields{QStringLiteral("tab"),
                              QStringLiteral("env"),
                              QStringLiteral("packageName"),
                              QStringLiteral("downloadUrl"),
                              QStringLiteral("updateInfo"),
                              QStringLiteral("createTime"),
                              QStringLiteral("bundleIdentifier"),
                              QStringLiteral("buildName"),
                              QStringLiteral("packageType"),
                              QStringLiteral("version"),
                              QStringLiteral("groupName")};

// Builds a record that passes the checks, so that a test can spoil one field and know that this
// field alone decides the result.
QJsonObject record(int id)
{
    QJsonObject r{{QStringLiteral("id"), id}};
    // Each value names its own field and record: field "version" with id 3 gives "version 3". A
    // parser that mixed up two fields or two records would therefore show in a comparison. The
    // loop also writes a downloadUrl that is no address, which the insert below replaces.
    for (const QString &field : kTextFields)
        r.insert(field, QStringLiteral("%1 %2").arg(field).arg(id));
    // Only http and https package addresses pass.
    r.insert(QStringLiteral("downloadUrl"), QStringLiteral("http://files.test/%1.apk").arg(id));
    return r;
}

// Does not check total against the list, so callers can build contradictory pages, such as two
// records with a total of 1.
QByteArray page(qint64 total, qint64 number, const QJsonArray &list,
                const QJsonValue &message = QJsonValue::Undefined)
{
    QJsonObject o{{QStringLiteral("total"), double(total)},
                  {QStringLiteral("page"), double(number)},
                  {QStringLiteral("list"), list}};
    // Undefined leaves the key out, while a JSON null is written as null. deliversACompletePage()
    // needs both forms.
    if (!message.isUndefined())
        o.insert(QStringLiteral("message"), message);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The total of 1 agrees with the single record, so the envelope cannot be what fails.
QByteArray withRecord(const QJsonObject &r)
{
    return page(1, 1, QJsonArray{r});
}

// The status is separate from the body, so a test can send a good page with a bad status and see
// that the status counts.
HttpServer::Response json(const QByteArray &body, int status = 200)
{
    return HttpServer::Response::text(status, body, "application/json");
}

// What one load delivered, and how often.
struct Outcome
{
    int calls = 0;
    // Means nothing until calls is above 0, as false is also the starting value.
    bool ok = false;
    QString error;
    // Set only on success, so it stays null after a failure. Check ok before following it.
    AppListPtr page;
};

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the added "_data" first to get
// its rows. options() and load() stand above Q_SLOTS so that they are not taken for tests.
class TestCatalogueClient : public QObject
{
    Q_OBJECT

    static constexpr qint64 kLimit = 64 * 1024;

    CatalogueClient::Options options() const
    {
        CatalogueClient::Options o;
        // 64 * 1024 is 65536, the number the "huge body" rows expect in the error text. The small
        // cap lets a body of 1 MiB overrun it.
        o.maxBodyBytes = kLimit;
        return o;
    }

    // Starts one load and waits for its answer; the callback must not run inside fetch().
    void load(CatalogueSource &source, Outcome &outcome,
              const QString &tab = QStringLiteral("tarn"),
              const QString &env = QStringLiteral("RC"), const OptText &query = std::nullopt,
              qint64 number = 1)
    {
        // The callback holds its own reference to this. If the wait below gives up and load()
        // returns, a late answer still writes to live memory and not to a stack frame that is
        // gone.
        auto shared = std::make_shared<Outcome>();
        source.fetch(tab, env, query, number, [shared](const Result<AppListPtr> &r) {
            ++shared->calls;
            shared->ok = r.ok();
            shared->error = r.error();
            // value() is read only on success; a failed Result has just its error.
            if (r.ok())
                shared->page = r.value();
        });
        // A failing check in here returns from load() but not from the test that called it. The
        // caller's Outcome then keeps ok false and an empty error, so its own checks on ok or on
        // the reason fail too.
        QCOMPARE(shared->calls, 0);
        // The macro runs the event loop while it waits, which the client and the server in this
        // same thread need to make progress. The 20 seconds are a ceiling, not a delay.
        QTRY_VERIFY_WITH_TIMEOUT(shared->calls > 0, 20000);
        // Whatever is already queued runs now: a second, wrong, answer would show up here.
        QCoreApplication::processEvents();
        outcome = *shared;
        QCOMPARE(outcome.calls, 1);
    }

private Q_SLOTS:
    // The branch list is outside input: bounded, checked, its hidden characters neutralised.
    void branchListIsCheckedAndBounded_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names"); // empty with a failure
        QTest::addColumn<bool>("ok");
        QTest::newRow("names") << QByteArray(R"({"branches":["main","release/11.3"]})")
                               << QStringList{u"main"_qs, u"release/11.3"_qs} << true;
        // The first of two equal names keeps its place: main, "", main, dev becomes main, dev.
        QTest::newRow("repeats and empty names dropped")
            << QByteArray(R"({"branches":["main","","main","dev"]})")
            << QStringList{u"main"_qs, u"dev"_qs} << true;
        QTest::newRow("direction controls") << QByteArray("{\"branches\":[\"a\\u202eb\"]}")
                                            << QStringList{u"a\uFFFDb"_qs} << true;
        // Sends b0 to b79 and expects b0 to b49. Names past the limit are dropped and the answer
        // still counts as good.
        QByteArray many = "{\"branches\":[";
        QStringList first;
        for (int i = 0; i < 80; ++i) {
            // Only the first name goes without a comma in front: "b0" and then ,"b1" and so on.
            many += (i ? ",\"b" : "\"b") + QByteArray::number(i) + '"';
            if (i < 50)
                first << u"b"_qs + QString::number(i);
        }
        QTest::newRow("cut at the limit") << many + "]}" << first << true;
        QTest::newRow("not an object") << QByteArray("[]") << QStringList() << false;
        QTest::newRow("no list") << QByteArray(R"({"branch":[]})") << QStringList() << false;
        // An entry of the wrong type fails the whole list, unlike an empty name, which is just
        // skipped.
        QTest::newRow("a number") << QByteArray(R"({"branches":[1]})") << QStringList() << false;
        // A name of 1025 characters also fails the whole list; it is neither shortened nor left
        // out.
        QTest::newRow("too long") << "{\"branches\":[\"" + QByteArray(1025, 'x') + "\"]}"
                                  << QStringList() << false;
    }
    void branchListIsCheckedAndBounded()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        QFETCH(bool, ok);
        // The 50 has to match the 50 in the "cut at the limit" row, which works out its expected
        // names from it.
        const Result<QStringList> got = parseBranches(body, 50);
        QCOMPARE(got.ok(), ok);
        if (ok)
            QCOMPARE(got.value(), names);
    }

    void deliversACompletePage_data()
    {
        QTest::addColumn<QJsonValue>("message");
        QTest::addColumn<OptText>("expectedMessage");
        // A missing message and a null one must both arrive as an unset OptText.
        QTest::newRow("no message") << QJsonValue(QJsonValue::Undefined) << OptText{};
        QTest::newRow("null message") << QJsonValue(QJsonValue::Null) << OptText{};
        QTest::newRow("a message") << QJsonValue(QStringLiteral("ok")) << OptText{u"ok"_qs};
    }
    void deliversACompletePage()
    {
        QFETCH(QJsonValue, message);
        QFETCH(OptText, expectedMessage);
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        // The second record carries awkward but allowed content, which has to come through letter
        // for letter.
        QJsonObject markup = record(7);
        markup.insert(QStringLiteral("updateInfo"),
                      QStringLiteral("<b>bold</b> &amp; <img src=x>"));
        // Any http or https address passes, kept as sent.
        markup.insert(QStringLiteral("downloadUrl"),
                      QStringLiteral("HTTPS://Files.test/a b/包.apk"));
        server.setHandler([&](const HttpServer::Request &) {
            // A total of 42 with two records is fine, since total counts the whole catalogue and
            // not this page. The reverse, more records than total, is refused in
            // failsABadAnswerWhole().
            return json(page(42, 1, QJsonArray{record(3), markup}, message));
        });
        CatalogueClient client(server.url(), options());
        console::Capture capture;
        Outcome outcome;
        load(client, outcome);
        // Has to come before the checks on outcome.page, which is null after a failure.
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.page->total, 42);
        QCOMPARE(outcome.page->page, 1);
        QCOMPARE(outcome.page->message, expectedMessage);
        QCOMPARE(outcome.page->list.size(), size_t(2));
        // Compared as a whole record, so a field that is lost or swapped with another is noticed
        // without a check of its own.
        const AppArguments &first = *outcome.page->list[0];
        QCOMPARE(first, test::Record(u"tab 3"_qs, u"env 3"_qs)
                            .id(3)
                            .packageName(u"packageName 3"_qs)
                            .downloadUrl(u"http://files.test/3.apk"_qs)
                            .updateInfo(u"updateInfo 3"_qs)
                            .createTime(u"createTime 3"_qs)
                            .bundleIdentifier(u"bundleIdentifier 3"_qs)
                            .buildName(u"buildName 3"_qs)
                            .packageType(u"packageType 3"_qs)
                            .version(u"version 3"_qs)
                            .groupName(u"groupName 3"_qs)
                            .value());
        // Markup is kept as the very text the server sent; views show it as plain text.
        QCOMPARE(outcome.page->list[1]->updateInfo, OptText{u"<b>bold</b> &amp; <img src=x>"_qs});
        // The capital scheme, the space and the Chinese character are all still there: the address
        // was checked but not rewritten into a normal form.
        QCOMPARE(outcome.page->list[1]->downloadUrl, OptText{u"HTTPS://Files.test/a b/包.apk"_qs});
        QVERIFY(capture.errors().isEmpty());
    }

    void asksWithTheQuestionsParameters_data()
    {
        QTest::addColumn<QString>("env");
        // An unset query means no search at all, while an empty one is a search with empty text.
        // The two must look different on the wire.
        QTest::addColumn<OptText>("query");
        QTest::addColumn<qint64>("number");
        QTest::newRow("home list") << u"RC"_qs << OptText{} << qint64(1);
        QTest::newRow("further page") << u"Dev"_qs << OptText{} << qint64(3);
        QTest::newRow("latest") << u"最新"_qs << OptText{} << qint64(1);
        QTest::newRow("empty search text is sent") << u"RC"_qs << OptText{u""_qs} << qint64(1);
        // A bare & would end the item early, a bare # would cut off the rest of the query, and the
        // typed %20 has to come back as three characters and not as a space.
        QTest::newRow("search page, every environment")
            << u""_qs << OptText{u"11.2 修复 a+b&c=d #x %20 /"_qs} << qint64(1);
    }
    void asksWithTheQuestionsParameters()
    {
        QFETCH(QString, env);
        QFETCH(OptText, query);
        QFETCH(qint64, number);
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        // An empty page is enough here, because the test looks at the request and not at the
        // answer.
        server.setHandler([&](const HttpServer::Request &) { return json(page(0, 1, {})); });
        // The base ends in a slash and the expected path is /team/catalogue, with no doubled
        // slash. followsARedirectOnTheSameServer() covers a base without one.
        CatalogueClient client(server.url(QStringLiteral("/team/")), options());
        Outcome outcome;
        load(client, outcome, QStringLiteral("mirel"), env, query, number);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        // One load must cost one request, with no retry or early fetch of the next page.
        QCOMPARE(server.requests().size(), 1);
        const HttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, u"/team/catalogue"_qs);
        const QUrlQuery &q = request.query;
        // The default decoding of QUrlQuery can leave some percent codes in place, so a comparison
        // with the original text needs FullyDecoded.
        QCOMPARE(q.queryItemValue(u"tab"_qs, QUrl::FullyDecoded), u"mirel"_qs);
        // queryItemValue() gives an empty string both for an empty item and for a missing one, so
        // presence needs its own check. An empty env must still be sent.
        QVERIFY(q.hasQueryItem(u"env"_qs));
        QCOMPARE(q.queryItemValue(u"env"_qs, QUrl::FullyDecoded), env);
        QCOMPARE(q.hasQueryItem(u"query"_qs), query.has_value());
        if (query)
            QCOMPARE(q.queryItemValue(u"query"_qs, QUrl::FullyDecoded), *query);
        QCOMPARE(q.queryItemValue(u"page"_qs).toLongLong(), number);
    }

    void pagesThroughACatalogue()
    {
        // 25 builds in pages of 10; two loads may be out at once and each gets its own page.
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const HttpServer::Request &request) {
            const int number = request.query.queryItemValue(u"page"_qs).toInt();
            QJsonArray list;
            // Page 3 covers ids 20 to 24, because min(25, 30) is 25. A page beyond the end would
            // start at 30 and come out empty.
            for (int i = (number - 1) * 10; i < std::min(25, number * 10); ++i)
                list.append(record(i));
            return json(page(25, number, list));
        });
        CatalogueClient client(server.url(), options());
        std::vector<AppArgumentsPtr> records;
        // Starts at 1 just to get into the loop with no records yet; the first answer replaces it
        // with 25. The record count then goes 10, 20, 25 and the loop ends after page 3.
        qint64 total = 1;
        for (qint64 number = 1; qint64(records.size()) < total; ++number) {
            // Stops the test if pages add no records, since the loop condition alone would then go
            // on for ever.
            QVERIFY(number <= 3);
            Outcome outcome;
            load(client, outcome, u"tarn"_qs, u"RC"_qs, std::nullopt, number);
            QVERIFY2(outcome.ok, qPrintable(outcome.error));
            QCOMPARE(outcome.page->page, number);
            total = outcome.page->total;
            records.insert(records.end(), outcome.page->list.begin(), outcome.page->list.end());
        }
        // Together with the ids below this shows that no record was lost, repeated or moved where
        // two pages meet.
        QCOMPARE(records.size(), size_t(25));
        for (size_t i = 0; i < records.size(); ++i)
            QCOMPARE(records[i]->id, qint64(i));

        // Maps the page asked for to the page received, so an answer handed to the wrong callback
        // shows as a mismatch.
        std::map<qint64, qint64> delivered;
        // Both loads start before the event loop runs again, so they are under way together. Page
        // 3 goes first, so that the order of asking differs from the order of the numbers.
        for (qint64 number : {3, 1})
            client.fetch(u"tarn"_qs, u"RC"_qs, std::nullopt, number,
                         [&delivered, number](const Result<AppListPtr> &r) {
                             // A failure here leaves only the callback. The entry is then missing
                             // and the wait for two entries below times out.
                             QVERIFY(r.ok());
                             delivered[number] = r.value()->page;
                         });
        QTRY_COMPARE(delivered.size(), size_t(2));
        QCOMPARE(delivered[1], 1);
        QCOMPARE(delivered[3], 3);
    }

    void followsARedirectOnTheSameServer()
    {
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const HttpServer::Request &request) {
            // Only the old path redirects, so the second request gets the page. The handler copies
            // the query text into the new location: the part after "?", or nothing if there is
            // none.
            if (request.path == u"/old/catalogue"_qs)
                return HttpServer::Response::redirect("/new/catalogue?" +
                                                      request.target.split('?').value(1));
            return json(page(1, 1, QJsonArray{record(0)}));
        });
        CatalogueClient client(server.url(QStringLiteral("/old")), options());
        Outcome outcome;
        load(client, outcome);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        // One request to the old path and one to the new; the last must still carry the tab that
        // was asked for.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().last().query.queryItemValue(u"tab"_qs), u"tarn"_qs);
    }

    // One record that breaks a rule is left out with a line on standard error; the records
    // around it show. The rules are the server's (util/recordCheck.h): a build it would store
    // never hides a channel, and one from another server costs only itself.
    void leavesOutABadRecordAndShowsTheRest_data()
    {
        QTest::addColumn<QJsonValue>("bad");
        QTest::addColumn<QString>("reason");
        // Removes one field from a good record, to test that the field is required.
        const auto without = [](const QString &field) {
            QJsonObject r = record(1);
            r.remove(field);
            return QJsonValue(r);
        };
        // Overwrites or adds one field in a good record, so it also serves for fields that
        // record() does not set, such as ciUrl or sha256.
        const auto replaced = [](const QString &field, const QJsonValue &value) {
            QJsonObject r = record(1);
            r.insert(field, value);
            return QJsonValue(r);
        };
        // The number in the reasons is the place in the list counted from 0, not the id: this
        // entry has no id at all and is still called record 1.
        QTest::newRow("record not an object") << QJsonValue(3) << u"record 1 is a number"_qs;
        QTest::newRow("record without downloadUrl")
            << without(u"downloadUrl"_qs) << u"record 1: downloadUrl is missing"_qs;
        QTest::newRow("record without id") << without(u"id"_qs) << u"record 1: id is missing"_qs;
        QTest::newRow("version a number")
            << replaced(u"version"_qs, 11) << u"record 1: version is a number"_qs;
        QTest::newRow("updateInfo null")
            << replaced(u"updateInfo"_qs, QJsonValue::Null) << u"record 1: updateInfo is null"_qs;
        // A text that looks like a number is not converted.
        QTest::newRow("id a text") << replaced(u"id"_qs, u"7"_qs) << u"record 1: id is a text"_qs;
        QTest::newRow("id fractional")
            << replaced(u"id"_qs, 0.5) << u"record 1: id is not an integer"_qs;
        QTest::newRow("groupName an array")
            << replaced(u"groupName"_qs, QJsonArray{}) << u"record 1: groupName is an array"_qs;
        // A package address the download manager, the install link, the QR code or the share
        // text could be made to use for something else.
        for (const QString &url :
             {u"javascript:alert(1)"_qs, u"file:///etc/passwd"_qs, u"ftp://files.test/a.apk"_qs,
              u""_qs, u"/packages/a.apk"_qs, u"http://"_qs, u"data:text/html,x"_qs})
            QTest::newRow(qPrintable(u"downloadUrl \"%1\""_qs.arg(url)))
                << replaced(u"downloadUrl"_qs, url)
                << u"record 1: downloadUrl is not an http or https address"_qs;
        // What a server once stored from an upload, and every program then refused.
        QTest::newRow("ciUrl javascript:") << replaced(u"ciUrl"_qs, u"javascript:alert(14)"_qs)
                                           << u"record 1: ciUrl is not an http or https address"_qs;
        // The limits differ by field: 256 characters for minOs, but 1024 for buildNumber and
        // version, where 1025 is the first length that is refused.
        QTest::newRow("minOs of 315 characters")
            << replaced(u"minOs"_qs, QString(315, u'9')) << u"record 1: minOs is longer than 256"_qs;
        QTest::newRow("buildNumber of 1025 characters")
            << replaced(u"buildNumber"_qs, QString(1025, u'7'))
            << u"record 1: buildNumber is longer than 1024"_qs;
        QTest::newRow("version of 1025 characters")
            << replaced(u"version"_qs, QString(1025, u'1'))
            << u"record 1: version is longer than 1024"_qs;
        // The length of 64 is right, so it is the letter x that fails the check.
        QTest::newRow("sha256 not hex") << replaced(u"sha256"_qs, QString(64, u'x'))
                                        << u"record 1: sha256 is not 64 hex digits"_qs;
        // An address inside the nested links object is held to the same rule, and the reason gives
        // its full path, links.build.
        QJsonObject badLink = record(1);
        badLink.insert(u"links"_qs, QJsonObject{{u"build"_qs, u"javascript:x"_qs}});
        QTest::newRow("links.build javascript:")
            << QJsonValue(badLink) << u"record 1: links.build is not an http or https address"_qs;
    }
    void leavesOutABadRecordAndShowsTheRest()
    {
        QFETCH(QJsonValue, bad);
        QFETCH(QString, reason);
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        // The bad record sits between two good ones, so the test sees both that reading goes on
        // after it and that what came before is kept. The total of 3 still counts it.
        const QByteArray body = page(3, 1, QJsonArray{record(0), bad, record(2)});
        server.setHandler([&](const HttpServer::Request &) { return json(body); });
        CatalogueClient client(server.url(), options());
        console::Capture capture;
        Outcome outcome;
        load(client, outcome);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.page->list.size(), size_t(2));
        QCOMPARE(outcome.page->list[0]->id, 0);
        QCOMPARE(outcome.page->list[1]->id, 2);
        QCOMPARE(outcome.page->total, 3); // as the server counts: the list asks for more as usual
        // Exactly one line, so the two good records caused none.
        QCOMPARE(capture.errors().size(), 1);
        // Stops at the colon because the port after it differs from run to run.
        QVERIFY2(capture.errors().first().startsWith(u"catalogue: http://127.0.0.1:"_qs),
                 qPrintable(capture.errors().first()));
        QVERIFY2(capture.errors().first().contains(reason), qPrintable(capture.errors().first()));
    }

    void failsABadAnswerWhole_data()
    {
        QTest::addColumn<HttpServer::Response>("response");
        QTest::addColumn<QString>("reason");

        // Starts from a valid envelope with an empty list and changes one member, so a row can
        // fail only for that member. An undefined value removes the member.
        const auto field = [](const char *name, const QJsonValue &value) {
            QJsonObject o{{u"total"_qs, 1}, {u"page"_qs, 1}, {u"list"_qs, QJsonArray{}}};
            if (value.isUndefined())
                o.remove(QLatin1String(name));
            else
                o.insert(QLatin1String(name), value);
            return QJsonDocument(o).toJson();
        };

        QTest::newRow("malformed body") << json("{\"total\": 1, \"page\"") << u"malformed JSON"_qs;
        QTest::newRow("empty body") << json("") << u"malformed JSON"_qs;
        QTest::newRow("not an object") << json("[1, 2]") << u"not a JSON object"_qs;
        QTest::newRow("total missing")
            << json(field("total", QJsonValue::Undefined)) << u"total is missing"_qs;
        QTest::newRow("total as text") << json(field("total", u"10"_qs)) << u"total is a text"_qs;
        QTest::newRow("total negative") << json(field("total", -1)) << u"total is out of range"_qs;
        // 1e12 is a whole number, so it gets past the integer check and has to be stopped by the
        // range check. The same goes for 1e15 as a page.
        QTest::newRow("total absurd") << json(field("total", 1e12)) << u"total is out of range"_qs;
        QTest::newRow("total fractional")
            << json(field("total", 2.5)) << u"total is not an integer"_qs;
        QTest::newRow("page missing")
            << json(field("page", QJsonValue::Undefined)) << u"page is missing"_qs;
        QTest::newRow("page zero") << json(field("page", 0)) << u"page is out of range"_qs;
        QTest::newRow("page negative") << json(field("page", -3)) << u"page is out of range"_qs;
        QTest::newRow("page absurd") << json(field("page", 1e15)) << u"page is out of range"_qs;
        QTest::newRow("message a number") << json(field("message", 5)) << u"message is a number"_qs;
        QTest::newRow("list absent")
            << json(field("list", QJsonValue::Undefined)) << u"list is missing"_qs;
        QTest::newRow("list null") << json(field("list", QJsonValue::Null)) << u"list is null"_qs;
        QTest::newRow("list an object")
            << json(field("list", QJsonObject{})) << u"list is an object"_qs;
        // Unlike a single bad record, a list longer than its total makes the whole answer
        // unusable.
        QTest::newRow("more records than total")
            << json(page(1, 1, QJsonArray{record(0), record(1)}))
            << u"list holds 2 records but total is 1"_qs;
        // The body is a valid page, so only the status can fail it.
        QTest::newRow("HTTP 500") << json(page(0, 1, {}), 500) << u"answered HTTP 500"_qs;
        // The body {} would fail for its missing total, so the expected reason shows that the
        // status is judged before the body.
        QTest::newRow("HTTP 404") << json("{}", 404) << u"answered HTTP 404"_qs;

        HttpServer::Response huge = json({});
        // 16 * 65536 is 1048576 bytes, far past the cap that options() sets.
        huge.generatedSize = 16 * kLimit;
        QTest::newRow("huge body, announced") << huge << u"larger than 65536 bytes"_qs;
        // The row above already holds its own copy, so this changes only the next one. Both expect
        // the same reason: the cap must not depend on what the server announces.
        huge.announcedLength = -2;
        QTest::newRow("huge body, unannounced") << huge << u"larger than 65536 bytes"_qs;
        HttpServer::Response cut = json(page(0, 1, {}));
        // Announces 1000 bytes and breaks off long before that. What did arrive must not be parsed
        // as if it were the page.
        cut.announcedLength = 1000;
        cut.dropAfter = 10;
        QTest::newRow("connection dropped") << cut << u"did not arrive whole"_qs;

        QTest::newRow("redirect to ftp") << HttpServer::Response::redirect("ftp://127.0.0.1/x")
                                         << u"redirected to a \"ftp\" address"_qs;
        QTest::newRow("redirect to a file") << HttpServer::Response::redirect("file:///etc/passwd")
                                            << u"redirected to a \"file\" address"_qs;
        // The handler gives this same answer to any request, so /catalogue leads back to itself
        // until the client stops counting at 5.
        QTest::newRow("redirect for ever")
            << HttpServer::Response::redirect("/catalogue") << u"redirected more than 5 times"_qs;
        HttpServer::Response nowhere;
        // A redirect status with no target set, which must fail with a reason of its own.
        nowhere.status = 302;
        QTest::newRow("redirect without location") << nowhere << u"without a location"_qs;
    }
    void failsABadAnswerWhole()
    {
        QFETCH(HttpServer::Response, response);
        QFETCH(QString, reason);
        test::TestServices services;
        LoopbackServer loopback;
        FaultServer faults;
        // Both servers exist but only the chosen one listens. Rows whose response reports itself
        // as a fault go to the FaultServer. The cast gives both branches the common base type.
        HttpServer &server = response.isFault() ? static_cast<HttpServer &>(faults) : loopback;
        QVERIFY(server.listen());
        server.setHandler([&](const HttpServer::Request &) { return response; });
        CatalogueClient client(server.url(), options());
        console::Capture capture;
        Outcome outcome;
        load(client, outcome);
        QVERIFY(!outcome.ok);
        QVERIFY(!outcome.page); // nothing of the page reaches the list
        QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
        // One line on standard error naming the request and the reason.
        QCOMPARE(capture.errors().size(), 1);
        QVERIFY(capture.errors().first().startsWith(u"catalogue: http://127.0.0.1:"_qs));
        // The console and the callback must give the same reason, word for word.
        QVERIFY(capture.errors().first().endsWith(outcome.error));
        QVERIFY(capture.lines().isEmpty());
    }

    // An endless chunked answer: read as it arrives and cut at the cap, so what the server
    // manages to send (and the program to hold) stays near the cap.
    void cutsAnEndlessChunkedAnswerNearTheCap()
    {
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        HttpServer::Response endless = json({});
        // Starting with qint64(4) keeps the product in 64 bits; 4 GiB does not fit in an int.
        endless.generatedSize = qint64(4) * 1024 * 1024 * 1024;
        endless.chunked = true;
        server.setHandler([&](const HttpServer::Request &) { return endless; });
        // Uses the default options and not options(), so the cap is the one a program gets without
        // setting any: 8388608 bytes, or 8 MiB.
        const CatalogueClient::Options defaults;
        CatalogueClient client(server.url(), defaults);
        console::Capture capture;
        Outcome outcome;
        load(client, outcome);
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.error.contains(u"larger than 8388608 bytes"_qs),
                 qPrintable(outcome.error));
        const qint64 sent = server.generatedBytesSent();
        // The client can only call the body too large once more than the cap has been sent, so a
        // smaller count would mean it failed for another reason.
        QVERIFY2(sent > defaults.maxBodyBytes, qPrintable(QString::number(sent)));
        // Leaves 32 MiB above the cap for bytes already on their way when the client stops
        // reading. That makes 40 MiB at most, out of the 4 GiB on offer.
        QVERIFY2(sent < defaults.maxBodyBytes + 32 * 1024 * 1024,
                 qPrintable(QString::number(sent)));
    }

    // Direction controls and zero-width characters in every shown text, release notes
    // included, are made visible and harmless; line feeds and marks stay.
    void neutralisesHiddenCharactersInShownTexts_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left override") << u"\u202Ekpa.exe"_qs << u"\uFFFDkpa.exe"_qs;
        QTest::newRow("embedding and pop")
            << u"\u202A11.4\u202C \u202B0\u202C"_qs << u"\uFFFD11.4\uFFFD \uFFFD0\uFFFD"_qs;
        QTest::newRow("left-to-right override") << u"\u202Dab"_qs << u"\uFFFDab"_qs;
        QTest::newRow("isolates") << u"\u2066a\u2067b\u2068c\u2069"_qs
                                  << u"\uFFFDa\uFFFDb\uFFFDc\uFFFD"_qs;
        QTest::newRow("zero-width") << u"1\u200B1\u200C.\u200D3\u2060.\uFEFF0"_qs
                                    << u"1\uFFFD1\uFFFD.\uFFFD3\uFFFD.\uFFFD0"_qs;
        QTest::newRow("notes turned round")
            << u"notes \u202Egnp.exe\u202C end"_qs << u"notes \uFFFDgnp.exe\uFFFD end"_qs;
        QTest::newRow("line feeds stay") << u"- a\n- \u202Eb\n"_qs << u"- a\n- \uFFFDb\n"_qs;
        // The right-to-left mark U+200F and the Hebrew letter are a normal part of right-to-left
        // text and must pass unchanged.
        QTest::newRow("marks and Hebrew stay") << u"\u200F\u05D0 1.0"_qs << u"\u200F\u05D0 1.0"_qs;
    }
    void neutralisesHiddenCharactersInShownTexts()
    {
        QFETCH(QString, sent);
        QFETCH(QString, shown);
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        QJsonObject r = record(0);
        // The same text goes into seven fields at once, so a field that skips the cleaning shows
        // up below. A field added to this list needs its own comparison there.
        for (const QString &field : {u"version"_qs, u"buildName"_qs, u"env"_qs, u"packageName"_qs,
                                     u"createTime"_qs, u"groupName"_qs, u"updateInfo"_qs})
            r.insert(field, sent);
        server.setHandler([&](const HttpServer::Request &) { return json(withRecord(r)); });
        CatalogueClient client(server.url(), options());
        Outcome outcome;
        load(client, outcome);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        const AppArguments &got = *outcome.page->list.at(0);
        QCOMPARE(got.version, OptText{shown});
        QCOMPARE(got.buildName, OptText{shown});
        QCOMPARE(got.env, OptText{shown});
        QCOMPARE(got.packageName, OptText{shown});
        QCOMPARE(got.createTime, OptText{shown});
        QCOMPARE(got.groupName, OptText{shown});
        QCOMPARE(got.updateInfo, OptText{shown});
    }

    // The short fields that repeat on every record are held once, not once per record.
    void sharesRepeatedTexts()
    {
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        QJsonArray list;
        for (int i = 0; i < 3; ++i) {
            QJsonObject r = record(i);
            for (const QString &field :
                 {u"tab"_qs, u"env"_qs, u"packageName"_qs, u"bundleIdentifier"_qs,
                  u"packageType"_qs, u"groupName"_qs})
                r.insert(field, u"same %1"_qs.arg(field));
            list.append(r);
        }
        server.setHandler([&](const HttpServer::Request &) { return json(page(3, 1, list)); });
        CatalogueClient client(server.url(), options());
        Outcome outcome;
        load(client, outcome);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        const auto &records = outcome.page->list;
        // Goes through the six fields by pointer to member, so one check serves them all. The list
        // has to match the names given the same text above.
        for (OptText AppArguments::*field :
             {&AppArguments::tab, &AppArguments::env, &AppArguments::packageName,
              &AppArguments::bundleIdentifier, &AppArguments::packageType,
              &AppArguments::groupName}) {
            // Comparing with == would also pass for separate copies; isSharedWith() asks whether
            // both strings use the same memory. Both optionals are followed without a check, which
            // holds because the loop above set these fields.
            QVERIFY(((*records[0]).*field)->isSharedWith(*((*records[2]).*field)));
        }
    }

    // Heads whose lines end in a bare line feed (which a recipient may accept), and heads that
    // are not HTTP at all: the first are read, the second fail with what is wrong with them.
    void readsTheResponseHeadAsItIs_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("reason"); // empty: the page is read
        // Has to be the size of the very body the test appends, withRecord(record(0)). If the two
        // drift apart, the good rows fail for a wrong length and not for their line ends.
        const QByteArray length = QByteArray::number(withRecord(record(0)).size());
        QTest::newRow("bare line feeds")
            << "HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: " + length +
                   "\nConnection: close\n\n"
            << QString();
        // Lines ending in CR LF and in a bare LF within one head, so the reader cannot settle on
        // one style from the first line.
        QTest::newRow("mixed line ends")
            << "HTTP/1.1 200 OK\r\nContent-Type: application/json\nContent-Length: " + length +
                   "\r\nConnection: close\n\r\n"
            << QString();
        QTest::newRow("not HTTP")
            << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n")
            << u"no HTTP answer from the catalogue server: Connection closed"_qs;
    }
    void readsTheResponseHeadAsItIs()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, reason);
        test::TestServices services;
        FaultServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const HttpServer::Request &) {
            HttpServer::Response r;
            // The head and the body go in together as raw bytes, so the status and headers of the
            // Response are left alone.
            r.raw = head + withRecord(record(0));
            return r;
        });
        CatalogueClient client(server.url(), options());
        console::Capture capture;
        Outcome outcome;
        load(client, outcome);
        // Rows without a reason expect a page and end here; the checks below are for heads that
        // must fail.
        if (reason.isEmpty()) {
            QVERIFY2(outcome.ok, qPrintable(outcome.error));
            QCOMPARE(outcome.page->list.size(), size_t(1));
            return;
        }
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
    }

    void failsAServerThatDoesNotAnswerInTime()
    {
        // With a manual clock, time moves only through advance(), so a limit of 4000 ms is tested
        // to the millisecond without waiting for it.
        test::TestServices services(/*manualClock=*/true);
        FaultServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const HttpServer::Request &) {
            // The answer itself is a valid page, so the stall is the only thing that can make this
            // load fail.
            HttpServer::Response r = json(page(0, 1, {}));
            r.stallAfter = 5;
            return r;
        });
        CatalogueClient::Options o = options();
        o.timeoutMs = 4000;
        // The client has to run its timer on the same clock the test moves; otherwise advance()
        // would not touch the timeout.
        o.scheduler = services.clock;
        CatalogueClient client(server.url(), o);
        console::Capture capture;
        int calls = 0;
        QString error;
        // Does not use load(), which would wait for the answer at once and leave no moment to move
        // the clock.
        client.fetch(u"tarn"_qs, u"RC"_qs, std::nullopt, 1, [&](const Result<AppListPtr> &r) {
            ++calls;
            error = r.error();
        });
        // Waits until the request has reached the server, so the limit runs out while an answer is
        // awaited and not while the connection is still being made.
        QTRY_COMPARE(server.requests().size(), 1);
        // One millisecond short of the limit must change nothing; the next step makes 3999 + 1 =
        // 4000 and has to end the load.
        services.clock->advance(3999);
        QCOMPARE(calls, 0);
        services.clock->advance(1);
        QTRY_COMPARE(calls, 1);
        QCOMPARE(error, u"the catalogue server did not answer within 4000 ms"_qs);
        QCOMPARE(capture.errors().size(), 1);
        // No timer may be left on the clock once the load has ended.
        QCOMPARE(services.clock->pendingCount(), 0);
    }

    void aLoadOutlivesItsClient()
    {
        test::TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        server.setHandler(
            [&](const HttpServer::Request &) { return json(page(1, 1, QJsonArray{record(0)})); });
        // Declared outside the inner block because the callback writes to it after that block has
        // ended.
        int calls = 0;
        {
            // The client is destroyed at the end of this block, before the event loop has run, so
            // the answer can only arrive after it has gone.
            CatalogueClient client(server.url(), options());
            // Adds 1 for success and 100 for failure, so a load that is cancelled along with its
            // client cannot pass for a good one.
            client.fetch(u"tarn"_qs, u"RC"_qs, std::nullopt, 1,
                         [&](const Result<AppListPtr> &r) { calls += r.ok() ? 1 : 100; });
        }
        QTRY_COMPARE(calls, 1);
    }

    void checksRedirects_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        // Another host is allowed as long as the scheme is no weaker than before.
        QTest::newRow("http to http") << u"http://a/x"_qs << u"http://b/y"_qs << true;
        QTest::newRow("http to https") << u"http://a/x"_qs << u"https://a/x"_qs << true;
        QTest::newRow("https to https") << u"https://a/x"_qs << u"https://b/x"_qs << true;
        // The host and path are the same here, so it is the step down from https to http that is
        // refused.
        QTest::newRow("https down to http") << u"https://a/x"_qs << u"http://a/x"_qs << false;
        QTest::newRow("to ftp") << u"http://a/x"_qs << u"ftp://a/x"_qs << false;
        QTest::newRow("to file") << u"https://a/x"_qs << u"file:///etc/passwd"_qs << false;
        QTest::newRow("to data") << u"http://a/x"_qs << u"data:text/plain,x"_qs << false;
    }
    void checksRedirects()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        // An empty text means the redirect may be followed; otherwise the text says why not. The
        // function is static, so neither a client nor a server is needed.
        QCOMPARE(CatalogueClient::redirectProblem(QUrl(from), QUrl(to)).isEmpty(), allowed);
    }

    void installsTheSourceTheSettingsAsk_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason"); // empty: usable
        QTest::addColumn<bool>("mock");
        // No address, or one of spaces only, is not an error: it selects the mock source.
        QTest::newRow("none") << u""_qs << QString() << true;
        QTest::newRow("blank") << u"  "_qs << QString() << true;
        QTest::newRow("http") << u"http://127.0.0.1:1/"_qs << QString() << false;
        // An address without a scheme is accepted too.
        QTest::newRow("host and port") << u"127.0.0.1:1"_qs << QString() << false;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/"_qs << u"must use http or https, not \"ftp\""_qs
                             << false;
        QTest::newRow("file") << u"file:///srv/catalogue"_qs
                              << u"must use http or https, not \"file\""_qs << false;
        // Taken as typed: never guessed again with "http://" in front.
        QTest::newRow("port out of range")
            << u"http://127.0.0.1:99999/"_qs
            << u"\"http://127.0.0.1:99999/\" is not a usable URL: Invalid port"_qs << false;
        QTest::newRow("not a URL")
            << u"not a url"_qs << u"\"not a url\" is not a usable URL: Invalid hostname"_qs
            << false;
        // This one is well formed as a URL but has nothing to connect to, so it gets its own
        // reason.
        QTest::newRow("no host") << u"http:///catalogue"_qs << u"names no host"_qs << false;
    }
    void installsTheSourceTheSettingsAsk()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        QFETCH(bool, mock);
        test::TestServices services;
        Settings settings;
        settings.catalogueServer = address;
        // Has to exist before the source is made, because an unusable address is reported at that
        // point and not at the first load.
        console::Capture capture;
        QString problem;
        auto source = catalogueFromSettings(settings, services.desktop().scheduler,
                                            services.desktop().osQuery, &problem);
        QCOMPARE(problem.isEmpty(), reason.isEmpty());
        // The cast gives null for a source of another kind, so this also shows that a bad address
        // does not quietly fall back to the mock.
        QCOMPARE(dynamic_cast<MockCatalogueSource *>(source.get()) != nullptr, mock);
        QCOMPARE(capture.errors().size(), reason.isEmpty() ? 0 : 1);
        // Usable addresses stop here: they are checked for the kind of source they give and are
        // not loaded from.
        if (reason.isEmpty())
            return;
        QVERIFY2(capture.errors().first().contains(reason), qPrintable(capture.errors().first()));
        // An unusable address fails every load with its reason rather than showing the mock.
        Outcome outcome;
        // Works through the CatalogueSource interface, so load() does not need to know which
        // source was installed. The failure must still come later through the callback and not
        // inside fetch().
        load(*source, outcome);
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
    }
};

// Runs with a QCoreApplication and no window system, which still gives the event loop that load()
// depends on. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestCatalogueClient)
#include "tst_catalogueclient.moc"
