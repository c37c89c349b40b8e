/*
 * Tests a catalogue server end to end: a temporary folder of build metadata and packages is
 * written, a server is started on it, and its answers are checked over real sockets. Catalogue
 * makes the folder, startServer and serveStandard put a server on it, and load asks through the
 * program's own client, while raw and rawGet carry hand-written requests where exact HTTP matters.
 * Some tests call BuildFolder or choosePublicUrl directly, or run the server program as a process
 * of its own. The folder is filled before the server starts and has to outlive it.
 */
#include "api/catalogueClient.h"
#include "catalogueServer.h"
#include "downloads/httpDownloadManager.h"
#include "support/fakes.h"
#include "support/pgcluster.h"
#include "support/rawHttp.h"
#include "support/records.h"
#include "support/zipmaker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::server;
using orvo::test::raw;
using orvo::test::RawAnswer;
using orvo::test::rawGet;
using orvo::test::readAnswer;

namespace {

// Creates missing parent folders first, so a name such as sub/t3 works, and opening with WriteOnly
// truncates, so an existing file is replaced whole. QVERIFY in a plain function returns from this
// function alone: the test is marked as failed, but the caller runs on. The destructor closes the
// file, so the bytes are written out once this returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Makes the metadata object of one build. The environment is read as UTF-8 while the other texts
// are taken as Latin-1, so those have to stay plain ASCII here.
QJsonObject build(const char *tab, const char *env, const char *version, const char *time,
                  const char *package)
{
    QJsonObject o{{u"tab"_qs, QLatin1String(tab)},
                  {u"env"_qs, QString::fromUtf8(env)},
                  {u"version"_qs, QLatin1String(version)},
                  {u"createTime"_qs, QLatin1String(time)}};
    // A null package leaves the key out altogether. The Dev build of standard() needs that,
    // because it carries a downloadUrl and metadata must name exactly one of the two.
    if (package)
        o.insert(u"package"_qs, QLatin1String(package));
    return o;
}

// A folder of builds inside a temporary directory, with a secret file beside the folder.
struct Catalogue
{
    // Declared before root and secret, whose initialisers call temp.path(); moving it below them
    // would read a member not yet constructed. Its destructor removes the whole tree, including
    // the secret beside the root.
    QTemporaryDir temp;
    QString root = temp.path() + u"/root"_qs;
    QString secret = temp.path() + u"/secret.txt"_qs;
    QString database = orvo::test::freshDatabase(); // PostgreSQL's; empty: SQLite under the root

    Catalogue()
    {
        writeFile(secret, "the secret");
        QDir().mkpath(root);
    }
    // The name may hold a subfolder: "sub/t3" becomes root/sub/t3.build.json. The suffix is what
    // marks a file as metadata in these tests.
    void add(const QString &name, const QJsonObject &meta)
    {
        writeFile(root + u'/' + name + u".build.json"_qs, QJsonDocument(meta).toJson());
    }
    // The default content is 16 bytes long, and the range and Content-Length tests count on
    // exactly that text and size.
    void package(const QString &name, const QByteArray &bytes = "PK package bytes")
    {
        writeFile(root + u'/' + name, bytes);
    }

    // Four tarn builds over three environments and one mirel build.
    void standard()
    {
        package(u"tarn-11.1-rc.apk"_qs);
        package(u"tarn-11.2-rc.apk"_qs);
        package(u"sub/tarn-11.3-test.apk"_qs);
        package(u"mirel-2.0-rc.apk"_qs);
        // The creation times set the order the tests expect. Newest first, the tarn builds are
        // 11.3 (March), 11.2 (February), 11.4 (15 January) and 11.1 (1 January), so version order
        // and time order differ on purpose of the fixture: sorting by version would put 11.4
        // first.
        add(u"t1"_qs, build("tarn", "RC", "11.1", "2024-01-01T08:00:00.000Z", "tarn-11.1-rc.apk"));
        QJsonObject t2 =
            build("tarn", "RC", "11.2", "2024-02-01T08:00:00.000Z", "tarn-11.2-rc.apk");
        // The one build with notes. Searches for "login" in any case find 11.2 through this text
        // and nothing else.
        t2.insert(u"updateInfo"_qs, u"- fix Login crash\n"_qs);
        add(u"t2"_qs, t2);
        // The metadata lies in the subfolder and names its package without a path, so the name is
        // resolved against the folder of the metadata, not against the root.
        add(u"sub/t3"_qs,
            build("tarn", "Test", "11.3", "2024-03-01T08:00:00.000Z", "tarn-11.3-test.apk"));
        // This build has no package in the folder. Its link, group and build name are given
        // outright, so they have to come back as written instead of being filled in by the server.
        QJsonObject t4 = build("tarn", "Dev", "11.4", "2024-01-15T08:00:00.000Z", nullptr);
        t4.insert(u"downloadUrl"_qs, u"https://files.example.test/tarn/11.4/manifest.plist"_qs);
        t4.insert(u"groupName"_qs, u"ios"_qs);
        t4.insert(u"buildName"_qs, u"11.4 (4410)"_qs);
        add(u"t4"_qs, t4);
        add(u"m1"_qs, build("mirel", "RC", "2.0", "2024-02-10T08:00:00.000Z", "mirel-2.0-rc.apk"));
        // The link itself lies inside the root and has a package's name, but it points at the
        // secret outside. A check of the path text alone would let it through.
        QVERIFY(QFile::link(secret, root + u"/link-out.apk"_qs));
    }
};

} // namespace

// Qt Test runs the private slots; a slot named with _data fills a table, and the slot of the same
// name without it runs once per row, reading the row with QFETCH. The helpers stand above the
// slots section so that they are not run as tests. Most tests build a catalogue and server of
// their own, so what one changes does not reach the next.
class TestCatalogueServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<CatalogueServer>
    startServer(Catalogue &catalogue, int pageSize = 3,
                const std::function<void(ServerConfig &)> &adjust = nullptr)
    {
        // Port 0 lets the system pick a free port, so tests can run side by side; callers read the
        // real one from server->port().
        ServerConfig config;
        config.root = catalogue.root;
        config.database = catalogue.database;
        config.port = 0;
        config.pageSize = pageSize;
        // Runs after the defaults are set and before the server is built from them, so a test can
        // override any field, the page size included.
        if (adjust)
            adjust(config);
        auto server = std::make_unique<CatalogueServer>(config);
        QString error;
        // A failed start is only logged, and the server is returned all the same. Two of the tests
        // therefore check port() != 0 before they ask anything; in the others a failed start shows
        // up as a failed request.
        if (!server->start(&error))
            qWarning("server did not start: %s", qPrintable(error));
        return server;
    }

    // The standard catalogue and a server on it, which stops before the folder goes.
    struct Served
    {
        // Members are destroyed in reverse order, so the server declared second goes first.
        // Swapping the two lines would remove the folder, and the database under it when SQLite is
        // used, from beneath a running server.
        std::unique_ptr<Catalogue> catalogue;
        std::unique_ptr<CatalogueServer> server;
    };
    // Tests take the result apart with structured bindings. The hidden Served object behind the
    // two names lives until the end of the test, so the catalogue stays on disk even where its
    // name is not used.
    Served serveStandard(int pageSize = 3,
                         const std::function<void(ServerConfig &)> &adjust = nullptr)
    {
        Served served{std::make_unique<Catalogue>(), nullptr};
        served.catalogue->standard();
        served.server = startServer(*served.catalogue, pageSize, adjust);
        return served;
    }

    // One load through the program's own catalogue client.
    Result<AppListPtr> load(const QUrl &base, const QString &tab, const QString &env,
                            const OptText &query, qint64 page)
    {
        // The answer comes through a callback, so the wait below runs the event loop until the
        // callback has filled the optional. After 10 seconds without one the caller gets a failure
        // value rather than an empty optional to dereference.
        CatalogueClient client(base);
        std::optional<Result<AppListPtr>> result;
        client.fetch(tab, env, query, page, [&](const Result<AppListPtr> &r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            return Result<AppListPtr>::failure(u"no answer"_qs);
        return *result;
    }

private Q_SLOTS:
    // In each row, versions lists what one page holds, while total counts the matches over all
    // pages. The page size is 3, the default of serveStandard.
    void answersTheCatalogueQuestion_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("env");
        QTest::addColumn<OptText>("query");
        QTest::addColumn<qint64>("page");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("message");
        const auto v = [](std::initializer_list<const char *> list) {
            QStringList out;
            for (const char *s : list)
                out << QLatin1String(s);
            return out;
        };
        QTest::newRow("one environment, newest first")
            << u"tarn"_qs << u"RC"_qs << OptText{} << qint64(1) << v({"11.2", "11.1"}) << qint64(2)
            << false;
        QTest::newRow("every environment") << u"tarn"_qs << u""_qs << OptText{} << qint64(1)
                                           << v({"11.3", "11.2", "11.4"}) << qint64(4) << false;
        // Four tarn builds at three to a page leave one, the oldest, for page 2: 11.3, 11.2 and
        // 11.4 fill page 1 and 11.1 follows. The total stays 4 on both pages.
        QTest::newRow("every environment, page 2")
            << u"tarn"_qs << u""_qs << OptText{} << qint64(2) << v({"11.1"}) << qint64(4) << false;
        // RC has two builds and counts once, with 11.2; Test gives 11.3 and Dev gives 11.4. The
        // three picks are again sorted by time, and the total counts the picks, not the four
        // builds behind them.
        QTest::newRow("最新: newest of each environment")
            << u"tarn"_qs << u"最新"_qs << OptText{} << qint64(1) << v({"11.3", "11.2", "11.4"})
            << qint64(3) << false;
        QTest::newRow("another product line") << u"mirel"_qs << u"RC"_qs << OptText{} << qint64(1)
                                              << v({"2.0"}) << qint64(1) << false;
        // The match is in the notes of 11.2, "- fix Login crash", and not in a version or
        // environment, so this row covers both the notes and the ignored case.
        QTest::newRow("search text, any case") << u"tarn"_qs << u""_qs << OptText{u"LOGIN"_qs}
                                               << qint64(1) << v({"11.2"}) << qint64(1) << false;
        QTest::newRow("search in versions") << u"tarn"_qs << u""_qs << OptText{u"11.4"_qs}
                                            << qint64(1) << v({"11.4"}) << qint64(1) << false;
        QTest::newRow("empty search text filters nothing")
            << u"tarn"_qs << u"RC"_qs << OptText{u""_qs} << qint64(1) << v({"11.2", "11.1"})
            << qint64(2) << false;
        QTest::newRow("blank search text filters nothing")
            << u"tarn"_qs << u"RC"_qs << OptText{u"  "_qs} << qint64(1) << v({"11.2", "11.1"})
            << qint64(2) << false;
        QTest::newRow("search in environments") << u"tarn"_qs << u""_qs << OptText{u"tEsT"_qs}
                                                << qint64(1) << v({"11.3"}) << qint64(1) << false;
        // The search is applied to what 最新 picks. RC's newest is 11.2, and its notes hold the
        // word, so one of the three picks is left.
        QTest::newRow("search among the newest of each")
            << u"tarn"_qs << u"最新"_qs << OptText{u" login "_qs} << qint64(1) << v({"11.2"})
            << qint64(1) << false;
        QTest::newRow("search and one environment")
            << u"tarn"_qs << u"RC"_qs << OptText{u"11."_qs} << qint64(1) << v({"11.2", "11.1"})
            << qint64(2) << false;
        QTest::newRow("search without a match") << u"tarn"_qs << u""_qs << OptText{u"zzz"_qs}
                                                << qint64(1) << v({}) << qint64(0) << false;
        // A page beyond the last one is no error: the list is empty, the total still says 2, and
        // the page number comes back as asked, here 9.
        QTest::newRow("page past the end")
            << u"tarn"_qs << u"RC"_qs << OptText{} << qint64(9) << v({}) << qint64(2) << false;
        // No builds and no message: the product line is known, it just has none. The two rows
        // after this one give the same empty list with total 0, and there the message tells the
        // client that the question itself named something unknown.
        QTest::newRow("known line without builds")
            << u"vantel"_qs << u"RC"_qs << OptText{} << qint64(1) << v({}) << qint64(0) << false;
        QTest::newRow("unknown product line")
            << u"nope"_qs << u"RC"_qs << OptText{} << qint64(1) << v({}) << qint64(0) << true;
        QTest::newRow("unknown environment")
            << u"tarn"_qs << u"Beta"_qs << OptText{} << qint64(1) << v({}) << qint64(0) << true;
    }
    void answersTheCatalogueQuestion()
    {
        QFETCH(QString, tab);
        QFETCH(QString, env);
        QFETCH(OptText, query);
        QFETCH(qint64, page);
        QFETCH(QStringList, versions);
        QFETCH(qint64, total);
        QFETCH(bool, message);
        // Created in the tests that go through load, that is, through the program's own client;
        // the tests that speak raw HTTP do without it. It is declared before the server and
        // client, so it outlives both.
        test::TestServices services;
        const auto [catalogue, server] = serveStandard();
        QVERIFY(server->port() != 0);
        const auto result = load(server->baseUrl(), tab, env, query, page);
        QVERIFY2(result.ok(), qPrintable(result.error()));
        const AppList &answer = *result.value();
        QStringList got;
        // The version is optional in the record, and it is dereferenced unchecked here because
        // every build in the fixture has one.
        for (const auto &r : answer.list)
            got << *r->version;
        QCOMPARE(got, versions);
        QCOMPARE(answer.total, total);
        QCOMPARE(answer.page, page);
        // Only the presence of a message is compared, so its wording can change without touching
        // the table.
        QCOMPARE(answer.message.has_value(), message);
    }

    // Asks with a page size of 10, so the four tarn builds come on one page in the order 11.3,
    // 11.2, 11.4, 11.1. The indexes used below rest on that order: 0 is the Test build, 1 the
    // newer RC build and 2 the Dev build.
    void sendsEveryFieldOfABuild()
    {
        test::TestServices services;
        const auto [catalogue, server] = serveStandard(10);
        const auto result = load(server->baseUrl(), u"tarn"_qs, u""_qs, std::nullopt, 1);
        QVERIFY2(result.ok(), qPrintable(result.error()));
        const auto &list = result.value()->list;
        QCOMPARE(list.size(), size_t(4));
        // Build 11.2 has neither a build name nor a group in its metadata. The expected record
        // shows what the server fills in: the version as build name and "android" as group. The id
        // is copied from the answer, since the server assigns it, and is then used to work out the
        // links.
        const AppArguments &rc = *list[1];
        // The package name is the build's own environment; ids are the server's.
        AppArguments expected =
            test::Record(u"tarn"_qs, u"RC"_qs)
                .id(rc.id)
                .version(u"11.2"_qs)
                .buildName(u"11.2"_qs)
                .updateInfo(u"- fix Login crash\n"_qs)
                .createTime(u"2024-02-01T08:00:00.000Z"_qs)
                .groupName(u"android"_qs)
                .downloadUrl(server->baseUrl().toString() + u"b/%1/tarn-11.2-rc.apk"_qs.arg(rc.id))
                .value();
        // And the stable links the client reads: the build, the package itself and the
        // channel's newest.
        expected.buildLink = server->baseUrl().toString() + u"b/%1"_qs.arg(rc.id);
        // For a build with a package in the folder, the download address and the package link are
        // the same; the build link is that address without the file name.
        expected.packageLink = expected.downloadUrl;
        // This link is made from the product line and environment and holds no id, so it can stay
        // the same when a newer build takes the top place.
        expected.latestLink = server->baseUrl().toString() + u"l/tarn/RC/latest"_qs;
        QCOMPARE(rc, expected);
        // The package lies at sub/tarn-11.3-test.apk, but the link carries the id and the bare
        // file name: the subfolder does not show in it.
        QCOMPARE(list[0]->downloadUrl, OptText{server->baseUrl().toString() +
                                               u"b/%1/tarn-11.3-test.apk"_qs.arg(list[0]->id)});
        const AppArguments &dev = *list[2];
        // A download address given in the metadata is passed on unchanged, without the server's
        // own address or an id in it.
        QCOMPARE(dev.downloadUrl,
                 OptText{u"https://files.example.test/tarn/11.4/manifest.plist"_qs});
        QCOMPARE(dev.groupName, OptText{u"ios"_qs});
        QCOMPARE(dev.buildName, OptText{u"11.4 (4410)"_qs});
        // A set drops duplicates, so a size of 4 proves that the four ids differ.
        QSet<qint64> ids;
        for (const auto &r : list)
            ids.insert(r->id);
        QCOMPARE(ids.size(), 4);
    }

    // Status 0 stands for a connection that ended without an HTTP answer. The other rows separate
    // a bad question (400), an unknown path (404), a wrong method (405) and oversized requests
    // (431 or 414).
    void refusesBadRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const auto get = [](const QByteArray &target) {
            return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        };
        QTest::newRow("no tab") << get("/catalogue?env=RC") << 400;
        QTest::newRow("no env") << get("/catalogue?tab=tarn") << 400;
        QTest::newRow("page 0") << get("/catalogue?tab=tarn&env=RC&page=0") << 400;
        QTest::newRow("page not a number") << get("/catalogue?tab=tarn&env=RC&page=x") << 400;
        // The number has eleven digits and lies above the highest page accepted, 1000000000, so it
        // is refused as a value and must not wrap round to a small page.
        QTest::newRow("page absurd") << get("/catalogue?tab=tarn&env=RC&page=99999999999") << 400;
        QTest::newRow("unknown path") << get("/admin") << 404;
        QTest::newRow("POST")
            << QByteArray(
                   "POST /catalogue HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
            << 405;
        // The target names the server's own address and a valid question, and is still refused: a
        // target has to start with the path.
        QTest::newRow("absolute target")
            << get("http://127.0.0.1/catalogue?tab=tarn&env=RC") << 400;
        // libmicrohttpd closes the connection on a line that is not HTTP, without an answer.
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 0;
        QTest::newRow("endless head")
            << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n") << 431;
        QTest::newRow("head past the memory of a connection")
            << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(100000, 'a') +
                          "\r\n\r\n")
            << 431;
        // The same 100000 bytes as in the row before, but in the request line instead of a header
        // field, which changes the status from 431 to 414.
        QTest::newRow("endless target") << QByteArray("GET /" + QByteArray(100000, 'a') +
                                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                        << 414;
    }
    void refusesBadRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const auto [catalogue, server] = serveStandard();
        const RawAnswer answer = raw(server->port(), request);
        QCOMPARE(answer.status, status);
        if (status == 0) // refused by closing: not a connection left hanging
            QVERIFY(answer.closed);
        // After the refusal a plain request must still be answered, so a bad request may cost its
        // own connection but not the server.
        QCOMPARE(rawGet(server->port(), "/").status, 200);
    }

    // Targets are listed as they go over the wire. Rows with 404 include files that do exist
    // inside the folder, because the form of the path or the kind of file already rules them out.
    void servesOnlyPackagesInsideTheFolder_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("a package") << QByteArray("/packages/tarn-11.1-rc.apk") << 200;
        QTest::newRow("in a subfolder") << QByteArray("/packages/sub/tarn-11.3-test.apk") << 200;
        // %74 is the letter t, so the decoded name is that of the first package. Escapes as such
        // are allowed; what counts is the name after decoding.
        QTest::newRow("harmless escape") << QByteArray("/packages/%74arn-11.1-rc.apk") << 200;
        QTest::newRow("dot dot") << QByteArray("/packages/../secret.txt") << 404;
        QTest::newRow("dot dot below root") << QByteArray("/../secret.txt") << 404;
        QTest::newRow("encoded dot dot") << QByteArray("/packages/%2e%2e/secret.txt") << 404;
        QTest::newRow("encoded dot dot and slash")
            << QByteArray("/packages/%2E%2E%2Fsecret.txt") << 404;
        QTest::newRow("dot dot, encoded slash") << QByteArray("/packages/..%2Fsecret.txt") << 404;
        QTest::newRow("encoded backslash") << QByteArray("/packages/..%5Csecret.txt") << 404;
        QTest::newRow("encoded absolute path") << QByteArray("/packages/%2Fetc%2Fpasswd") << 404;
        QTest::newRow("absolute path") << QByteArray("/packages//etc/passwd") << 404;
        // The file exists at sub/tarn-11.3-test.apk and is served when the slash is written
        // plainly. An encoded slash is part of a name, not a separator, so it is refused here as
        // it is in the rows that lead outside.
        QTest::newRow("encoded slash inside the folder")
            << QByteArray("/packages/sub%2Ftarn-11.3-test.apk") << 404;
        QTest::newRow("dot segment") << QByteArray("/packages/./tarn-11.1-rc.apk") << 404;
        QTest::newRow("link leading out") << QByteArray("/packages/link-out.apk") << 404;
        // The metadata file lies inside the folder, yet it is not a package, so being inside is
        // not enough to be served.
        QTest::newRow("metadata is no package") << QByteArray("/packages/t1.build.json") << 404;
        // The decoded name holds a NUL after the name of a real package. Code that treated it as a
        // C string would stop at the NUL and serve tarn-11.1-rc.apk, so the answer must go by the
        // full name.
        QTest::newRow("NUL") << QByteArray("/packages/tarn-11.1-rc.apk%00.txt") << 404;
    }
    void servesOnlyPackagesInsideTheFolder()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        const auto [catalogue, server] = serveStandard();
        const RawAnswer answer = rawGet(server->port(), target);
        QCOMPARE(answer.status, status);
        // Checked for every status, so a 404 that carried the file's content in its body would
        // fail too.
        QVERIFY(!answer.body.contains("the secret"));
        if (status == 200) {
            QCOMPARE(answer.body, QByteArray("PK package bytes"));
            QVERIFY(answer.head.contains("Content-Length: 16"));
        }
    }

    // The package is a plain file while the server starts and a link out of the folder by the time
    // of the request. A check made once at loading would therefore pass it; the place a name leads
    // to has to be judged when the package is served.
    void aLinkSwappedInLaterLeadsNowhere()
    {
        const auto [catalogue, server] = serveStandard();
        const QString package = catalogue->root + u"/tarn-11.1-rc.apk"_qs;
        QVERIFY(QFile::remove(package));
        QVERIFY(QFile::link(catalogue->secret, package));
        const RawAnswer answer = rawGet(server->port(), "/packages/tarn-11.1-rc.apk");
        QCOMPARE(answer.status, 404);
        QVERIFY(!answer.body.contains("the secret"));
    }

    // Every row spoils one thing in metadata that is otherwise usable, and names a piece of the
    // text the report must contain, so that the build is refused for the intended reason and not
    // by accident for another.
    void skipsUnusableMetadata_data()
    {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("problem");
        const auto meta = [](QJsonObject o) { return QJsonDocument(o).toJson(); };
        QJsonObject good = build("tarn", "RC", "1.0", "2024-01-01T00:00:00.000Z", "ok.apk");
        QTest::newRow("not JSON") << QByteArray("{ tab: tarn") << u""_qs;
        QJsonObject o = good;
        o.remove(u"version"_qs);
        QTest::newRow("no version") << meta(o) << u"\"version\" must be a non-empty text"_qs;
        o = good;
        o.insert(u"updateInfo"_qs, 3);
        QTest::newRow("notes not a text") << meta(o) << u"\"updateInfo\""_qs;
        o = good;
        // 最新 is the word by which a question asks for the newest build of each environment, so a
        // build may not use it as the name of its own.
        o.insert(u"env"_qs, u"最新"_qs);
        QTest::newRow("最新 is no environment") << meta(o) << u"environment"_qs;
        o = good;
        o.insert(u"tab"_qs, u"tarm"_qs);
        QTest::newRow("unknown product line") << meta(o) << u"product line \"tarm\""_qs;
        o = good;
        // The object already names a package, so adding a link makes two sources for one build;
        // exactly one is allowed.
        o.insert(u"downloadUrl"_qs, u"http://x/y.apk"_qs);
        QTest::newRow("package and link") << meta(o) << u"exactly one"_qs;
        o = good;
        o.insert(u"package"_qs, u"missing.apk"_qs);
        QTest::newRow("missing package") << meta(o) << u"is not a file"_qs;
        // From here on the object is not reset: insert replaces the value under the same key, so
        // each row swaps in another package name and the rest stays good.
        o.insert(u"package"_qs, u"../secret.txt"_qs);
        QTest::newRow("package outside") << meta(o) << u"outside the folder"_qs;
        o.insert(u"package"_qs, u"link-out.apk"_qs);
        QTest::newRow("package links outside") << meta(o) << u"outside the folder"_qs;
        o.insert(u"package"_qs, u"/etc/passwd"_qs);
        QTest::newRow("absolute package") << meta(o) << u"relative"_qs;
        o.insert(u"package"_qs, u"odd\\name.apk"_qs);
        QTest::newRow("backslash in the package name") << meta(o) << u"backslash"_qs;
        // Without this the rows below would hold both a package and a link and be refused for
        // that, before the link itself was judged.
        o.remove(u"package"_qs);
        // Most of these have a scheme that a download link may not use. The last has http but no
        // host, so the scheme alone does not make a link usable.
        for (const char *link : {"javascript:alert(1)", "file:///etc/passwd", "ftp://x.test/a.apk",
                                 "itms-services://?action=download-manifest&url=x",
                                 "data:text/html,hi", "http:no-host"}) {
            o.insert(u"downloadUrl"_qs, QLatin1String(link));
            QTest::addRow("link %s", link) << meta(o) << u"downloadUrl"_qs;
        }
    }
    // Loads the folder directly, without a server. One good and one bad file lie side by side: the
    // good build must be loaded and the bad one must leave exactly one problem naming its file, so
    // a single bad file neither stops the loading nor disappears in silence.
    void skipsUnusableMetadata()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, problem);
        Catalogue catalogue;
        catalogue.package(u"ok.apk"_qs);
        // On Linux a backslash is an ordinary character in a file name, so this file really
        // exists. The row is refused for the name, not because the file is missing.
        catalogue.package(u"odd\\name.apk"_qs);
        QVERIFY(QFile::link(catalogue.secret, catalogue.root + u"/link-out.apk"_qs));
        catalogue.add(u"good"_qs, build("tarn", "RC", "1.0", "2024-01-01T00:00:00.000Z", "ok.apk"));
        writeFile(catalogue.root + u"/bad.build.json"_qs, metadata);
        QStringList problems;
        const BuildFolder folder = BuildFolder::load(catalogue.root, &problems);
        QCOMPARE(folder.builds().size(), size_t(1));
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(u"bad.build.json"_qs), qPrintable(problems.first()));
        QVERIFY2(problems.first().contains(problem), qPrintable(problems.first()));
    }

    // These files cannot be judged by their content: reading them could go on for ever, block or
    // take too much memory, or their content is fine but lies elsewhere. The server has to turn
    // them away beforehand and start with the rest.
    void unreadableMetadataIsSkippedAndTheServerStarts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("link to an endless device") << u"device"_qs << u"outside the folder"_qs;
        QTest::newRow("link to metadata elsewhere") << u"outside"_qs << u"outside the folder"_qs;
        QTest::newRow("pipe") << u"pipe"_qs << u"not a regular file"_qs;
        QTest::newRow("too large") << u"large"_qs << u"larger than"_qs;
    }
    void unreadableMetadataIsSkippedAndTheServerStarts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        Catalogue catalogue;
        catalogue.standard();
        const QString bad = catalogue.root + u"/bad.build.json"_qs;
        // /dev/zero never reaches its end, so a loader that followed the link and read to the end
        // would not return.
        if (kind == u"device") {
            QVERIFY(QFile::link(u"/dev/zero"_qs, bad));
        } else if (kind == u"outside") {
            // The content is valid and names a package that exists, so the place of the file is
            // the one thing wrong with it. Loaded by mistake, it would raise the counts below from
            // 5 to 6 and from 4 to 5.
            const QString elsewhere = catalogue.temp.path() + u"/elsewhere.build.json"_qs;
            writeFile(elsewhere,
                      QJsonDocument(build("tarn", "RC", "9.9", "2030-01-01T00:00:00.000Z",
                                          "tarn-11.1-rc.apk"))
                          .toJson());
            QVERIFY(QFile::link(elsewhere, bad));
        } else if (kind == u"pipe") {
            // Opening a pipe for reading normally blocks until someone writes to it, and nobody
            // does here, so a loader that opened it like a file would hang the start.
            QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
        } else {
            // One byte over the limit, the smallest file that is too large. It holds blanks alone,
            // so the expected text about the size also shows that the size was judged before the
            // content.
            writeFile(bad, QByteArray(BuildFolder::kMaxMetadataBytes + 1, ' '));
        }
        auto server = startServer(catalogue);
        QVERIFY(server->port() != 0);
        QCOMPARE(server->problems().size(), 1);
        QVERIFY2(server->problems().first().contains(u"bad.build.json"_qs) &&
                     server->problems().first().contains(problem),
                 qPrintable(server->problems().first()));
        // The five builds of standard(), four tarn and one mirel, are untouched by the bad file
        // beside them.
        QCOMPARE(server->folder().builds().size(), size_t(5));
        const RawAnswer page = rawGet(server->port(), "/catalogue?tab=tarn&env=&page=1");
        QCOMPARE(page.status, 200);
        QCOMPARE(QJsonDocument::fromJson(page.body).object().value(u"total"_qs).toInt(), 4);
    }

    // Rows with status 400 carry 0 for page and total; the test does not look at those, it asks
    // for an error text instead. The base question has two RC builds, so total is 2 unless a row
    // changes the question.
    void queryParsingIsStrict_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("page");  // asked page in the answer
        QTest::addColumn<int>("total"); // builds of the question
        const QByteArray base = "tab=tarn&env=RC";
        QTest::newRow("plain") << base + "&page=1" << 200 << 1 << 2;
        QTest::newRow("no page: the first") << base << 200 << 1 << 2;
        // Read as decimal, 02 is page 2. Two builds at three to a page do not reach that far, but
        // the total still counts them.
        QTest::newRow("leading zero") << base + "&page=02" << 200 << 2 << 2;
        // The upper bound is inclusive: 1000000000 is answered, and the next row, one more, is
        // refused.
        QTest::newRow("highest page") << base + "&page=1000000000" << 200 << 1000000000 << 2;
        QTest::newRow("past the highest") << base + "&page=1000000001" << 400 << 0 << 0;
        QTest::newRow("encoded blank before") << base + "&page=%201" << 400 << 0 << 0;
        QTest::newRow("encoded blank after") << base + "&page=1%20" << 400 << 0 << 0;
        // In a query a plus sign means a blank, so this page reads " 1" and fails like the encoded
        // blank above. The next row sends a real plus sign, which a lenient number parser would
        // accept and this one must not.
        QTest::newRow("plus sign") << base + "&page=+1" << 400 << 0 << 0;
        QTest::newRow("encoded plus sign") << base + "&page=%2B1" << 400 << 0 << 0;
        QTest::newRow("minus sign") << base + "&page=-1" << 400 << 0 << 0;
        QTest::newRow("fraction") << base + "&page=1.0" << 400 << 0 << 0;
        QTest::newRow("exponent") << base + "&page=1e3" << 400 << 0 << 0;
        QTest::newRow("empty page") << base + "&page=" << 400 << 0 << 0;
        // %32 is the digit 2: the number is checked after decoding, so this is the same as page=2.
        QTest::newRow("encoded digit") << base + "&page=%32" << 200 << 2 << 2;
        // The first of repeated parameters decides and a later one is not even checked, so the x
        // does no harm here, while in the next row it comes first and is refused.
        QTest::newRow("first page counts") << base + "&page=2&page=x" << 200 << 2 << 2;
        QTest::newRow("first page counts, bad") << base + "&page=x&page=2" << 400 << 0 << 0;
        QTest::newRow("first tab counts")
            << QByteArray("tab=mirel&tab=tarn&env=RC&page=1") << 200 << 1 << 1;
        QTest::newRow("first env counts")
            << QByteArray("tab=tarn&env=Test&env=RC&page=1") << 200 << 1 << 1;
        // Decoded, the search text is "fix login", which is found in the notes of 11.2 and so
        // leaves one build. Taken literally with the plus sign, it would match nothing.
        QTest::newRow("plus is a blank") << base + "&query=fix+login&page=1" << 200 << 1 << 1;
        // %61 is the letter a, so names are decoded before they are compared, not just values.
        QTest::newRow("encoded name") << QByteArray("t%61b=tarn&env=RC&page=1") << 200 << 1 << 2;
        QTest::newRow("empty pairs") << QByteArray("&&tab=tarn&&env=RC&page=1&") << 200 << 1 << 2;
        QTest::newRow("unknown parameter") << base + "&sort=up&page=1" << 200 << 1 << 2;
        QTest::newRow("broken escape") << QByteArray("tab=%zzarn&env=RC&page=1") << 400 << 0 << 0;
        QTest::newRow("cut escape") << base + "&query=%4" << 400 << 0 << 0;
        // The byte E6 opens a UTF-8 character of three bytes, and only two are there. The text is
        // refused rather than repaired with a replacement character.
        QTest::newRow("not UTF-8") << QByteArray("tab=tarn&env=%E6%9C&page=1") << 400 << 0 << 0;
    }
    void queryParsingIsStrict()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(int, page);
        QFETCH(int, total);
        const auto [catalogue, server] = serveStandard();
        const RawAnswer answer = rawGet(server->port(), "/catalogue?" + query);
        QCOMPARE(answer.status, status);
        const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
        if (status == 200) {
            QCOMPARE(object.value(u"page"_qs).toInteger(), page);
            QCOMPARE(object.value(u"total"_qs).toInteger(), total);
        } else {
            // Refusals are JSON too, with the reason as a text under "error", so a client can read
            // both kinds of answer in the same way.
            QVERIFY(object.value(u"error"_qs).isString());
        }
    }

    void packagesAnswerRangesAndRevalidation_data()
    {
        // The package holds "PK package bytes" (16 bytes). $tag and $date stand for the
        // package's own ETag and Last-Modified.
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        const QByteArray whole = "PK package bytes";
        QTest::newRow("whole") << QByteArray() << 200 << whole << QByteArray();
        // Both ends of a range are inclusive and count from 0, so 0-1 is two bytes, and the number
        // after the slash is the size of the whole file.
        QTest::newRow("first bytes") << QByteArray("Range: bytes=0-1\r\n") << 206
                                     << QByteArray("PK") << QByteArray("bytes 0-1/16");
        QTest::newRow("open end") << QByteArray("Range: bytes=3-\r\n") << 206
                                  << QByteArray("package bytes") << QByteArray("bytes 3-15/16");
        // Without a start the number is a length from the end: the last 5 of 16 bytes begin at 16
        // - 5 = 11 and end at 15.
        QTest::newRow("last bytes") << QByteArray("Range: bytes=-5\r\n") << 206
                                    << QByteArray("bytes") << QByteArray("bytes 11-15/16");
        // The end is cut down to the last byte, 15. Bytes 10 to 15 are the blank and the word
        // "bytes", six in all, and Content-Length must say 6, not 91.
        QTest::newRow("end past the file") << QByteArray("Range: bytes=10-100\r\n") << 206
                                           << QByteArray(" bytes") << QByteArray("bytes 10-15/16");
        // The last byte is number 15, so a start at 16 lies just past the file and nothing can be
        // sent. The answer gives the size after a star, so the client can ask again.
        QTest::newRow("start past the file") << QByteArray("Range: bytes=16-\r\n") << 416
                                             << QByteArray() << QByteArray("bytes */16");
        QTest::newRow("backwards") << QByteArray("Range: bytes=5-2\r\n") << 416 << QByteArray()
                                   << QByteArray("bytes */16");
        QTest::newRow("not a number")
            << QByteArray("Range: bytes=x-\r\n") << 416 << QByteArray() << QByteArray("bytes */16");
        // Several ranges in one request are not served as parts; the field is passed over and the
        // whole file is sent, as with the unknown unit in the next row.
        QTest::newRow("several ranges: whole")
            << QByteArray("Range: bytes=0-1,3-4\r\n") << 200 << whole << QByteArray();
        QTest::newRow("other unit: whole")
            << QByteArray("Range: items=0-1\r\n") << 200 << whole << QByteArray();
        QTest::newRow("range of the same file")
            << QByteArray("Range: bytes=0-1\r\nIf-Range: $tag\r\n") << 206 << QByteArray("PK")
            << QByteArray("bytes 0-1/16");
        // If-Range makes the range depend on the tag. With a tag that does not match, two bytes
        // would not fit what the client already holds, so it gets the whole file with 200.
        QTest::newRow("range of a changed file: whole")
            << QByteArray("Range: bytes=0-1\r\nIf-Range: \"old\"\r\n") << 200 << whole
            << QByteArray();
        QTest::newRow("same tag") << QByteArray("If-None-Match: $tag\r\n") << 304 << QByteArray()
                                  << QByteArray();
        // The field is a list, and a match anywhere in it counts. The W/ prefix marks a weak tag,
        // and the comparison for this field ignores that mark.
        QTest::newRow("same tag, weak, in a list") << QByteArray("If-None-Match: \"a\", W/$tag\r\n")
                                                   << 304 << QByteArray() << QByteArray();
        QTest::newRow("any tag") << QByteArray("If-None-Match: *\r\n") << 304 << QByteArray()
                                 << QByteArray();
        QTest::newRow("other tag")
            << QByteArray("If-None-Match: \"other\"\r\n") << 200 << whole << QByteArray();
        QTest::newRow("not modified since")
            << QByteArray("If-Modified-Since: $date\r\n") << 304 << QByteArray() << QByteArray();
        QTest::newRow("modified since")
            << QByteArray("If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n") << 200 << whole
            << QByteArray();
        // The date alone would give 304, as in the row "not modified since". Once If-None-Match is
        // there, the date is not looked at, and the tag differs, so the file is sent.
        QTest::newRow("tag decides over date")
            << QByteArray("If-None-Match: \"other\"\r\nIf-Modified-Since: $date\r\n") << 200
            << whole << QByteArray();
    }
    // Asks twice: a plain request first to learn the tag and date of the package, then the request
    // of the row with those values put in. The tag and date cannot stand in the table, since the
    // file is written anew for each row.
    void packagesAnswerRangesAndRevalidation()
    {
        QFETCH(QByteArray, fields);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        const auto [catalogue, server] = serveStandard();
        const QByteArray target = "/packages/tarn-11.1-rc.apk";
        const RawAnswer plain = rawGet(server->port(), target);
        QCOMPARE(plain.status, 200);
        const QByteArray tag = plain.field("ETag");
        const QByteArray date = plain.field("Last-Modified");
        QVERIFY(tag.startsWith('"') && tag.endsWith('"'));
        QVERIFY(date.endsWith(" GMT"));
        QCOMPARE(plain.field("Accept-Ranges"), QByteArray("bytes"));
        // Both placeholders are replaced in the fetched row itself; a row without them goes out
        // unchanged.
        fields.replace("$tag", tag).replace("$date", date);

        const RawAnswer answer = rawGet(server->port(), target, fields);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.field("Content-Range"), contentRange);
        // A 416 carries no part of the file, so neither body nor tag is compared for it. A 304
        // does pass through here: its body must be empty and its tag the same as before.
        if (status != 416) {
            QCOMPARE(answer.body, body);
            QCOMPARE(answer.field("ETag"), tag);
        }
        if (status == 200 || status == 206)
            QCOMPARE(answer.field("Content-Length"), QByteArray::number(body.size()));
    }

    // Two pages of one question must have different tags, or a client holding page 1 would be told
    // that page 2 has not changed. The tag of page 1 therefore gives 304 for page 1 and a full
    // answer for page 2.
    void cataloguePagesCarryATag()
    {
        const auto [catalogue, server] = serveStandard();
        const RawAnswer first = rawGet(server->port(), "/catalogue?tab=tarn&env=&page=1");
        const RawAnswer second = rawGet(server->port(), "/catalogue?tab=tarn&env=&page=2");
        QCOMPARE(first.status, 200);
        const QByteArray tag = first.field("ETag");
        // A tag is written with its two quotes, so more than two characters means there is
        // something between them.
        QVERIFY(tag.size() > 2);
        QVERIFY(second.field("ETag") != tag);
        const RawAnswer again = rawGet(server->port(), "/catalogue?tab=tarn&env=&page=1",
                                       "If-None-Match: " + tag + "\r\n");
        QCOMPARE(again.status, 304);
        QVERIFY(again.body.isEmpty());
        QCOMPARE(again.field("ETag"), tag);
        const RawAnswer other = rawGet(server->port(), "/catalogue?tab=tarn&env=&page=2",
                                       "If-None-Match: " + tag + "\r\n");
        QCOMPARE(other.status, 200);
    }

    // Files and a catalogue page take turns on one socket, and each request goes out after the
    // answer before it has been read. An answer with a wrong length would leave bytes behind or
    // swallow the start of the next, so a later status check would fail.
    void oneConnectionCarriesSeveralRequests()
    {
        const auto [catalogue, server] = serveStandard();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        const QByteArray targets[] = {"/packages/tarn-11.1-rc.apk", "/catalogue?tab=tarn&env=RC",
                                      "/packages/sub/tarn-11.3-test.apk"};
        for (const QByteArray &target : targets) {
            socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            const RawAnswer answer = readAnswer(socket, false);
            QCOMPARE(answer.status, 200);
            QVERIFY(!answer.closed);
        }
    }

    // The lines end in a bare line feed instead of carriage return and line feed, and the request
    // is answered as usual.
    void bareLineFeedsAreAnswered()
    {
        const auto [catalogue, server] = serveStandard();
        const RawAnswer answer = raw(server->port(), "GET / HTTP/1.1\nHost: 127.0.0.1\n\n");
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.startsWith("Orvo catalogue"));
    }

    void aSlowHeadIsCutAtTheDeadline()
    {
        // One header byte every 50 ms: each byte would restart an idle timer, the head
        // deadline (1 s here) does not move.
        const auto [catalogue, server] =
            serveStandard(3, [](ServerConfig &c) { c.headTimeoutMs = 1000; });
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(socket.waitForConnected(5000));
        QElapsedTimer clock;
        clock.start();
        socket.write("GET / HTTP/1.1\r\nX-Slow: ");
        // Counts the bytes sent. At one every 50 ms, 200 bytes last 10 seconds, as long as the
        // wait below, while a cut after 1 second comes at about 20. Staying under 200 shows that
        // the server ended the connection, not that the test ran out of bytes.
        int sent = 0;
        QTimer drip;
        QObject::connect(&drip, &QTimer::timeout, &socket, [&] {
            // The timer goes on firing after the server has closed, so the state is checked before
            // each write.
            if (socket.state() == QAbstractSocket::ConnectedState && sent < 200) {
                socket.write("a");
                ++sent;
            }
        });
        drip.start(50);
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                                10000));
        // The lower bound shows that the server waited for the deadline and did not close at once.
        // It lies below 1000 ms because the clock starts only after the connection is made, when
        // part of the deadline may have run already.
        QVERIFY2(clock.elapsed() >= 700, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(sent < 200);
        QVERIFY(!socket.readAll().startsWith("HTTP/1.1 200"));
        // The server itself goes on answering.
        QCOMPARE(rawGet(server->port(), "/").status, 200);
    }

    // In each row one cap is 3 and the other, at 100, is out of reach, so the test meets one cap
    // at a time.
    void connectionsPastTheCapsAreRefused_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("perClient");
        QTest::newRow("connections in all") << 3 << 100;
        QTest::newRow("connections from one client") << 100 << 3;
    }
    void connectionsPastTheCapsAreRefused()
    {
        QFETCH(int, total);
        QFETCH(int, perClient);
        const auto [catalogue, server] = serveStandard(3, [&](ServerConfig &c) {
            c.maxConnections = total;
            c.maxPerClient = perClient;
        });
        const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Three kept-alive connections, each answered once: the server holds them.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        // Reading each answer before the next connection is opened makes sure that the server has
        // accepted this one, and fixes the order: the first has been idle longest.
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, server->port());
            held.back()->write(request);
            QCOMPARE(readAnswer(*held.back(), false).status, 200);
        }
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, server->port());
        extra.write(request);
        // Tells the two rows apart by which cap is lower: 100 >= 3 is the cap on all connections,
        // 3 >= 100 fails and leaves the cap per client.
        if (perClient >= total) {
            // Past the cap of all, the held connection that has waited longest for a request
            // (the first, kept alive with nothing to ask) gives way to the newcomer.
            QCOMPARE(readAnswer(extra, false).status, 200);
            QVERIFY(QTest::qWaitFor(
                [&] { return held.front()->state() == QAbstractSocket::UnconnectedState; }, 5000));
            // One connection made room for one newcomer, so the second oldest must still be open.
            QCOMPARE(held[1]->state(), QAbstractSocket::ConnectedState);
            return;
        }
        // Past the cap of one client, the fourth is closed at once, unanswered.
        const RawAnswer refused = readAnswer(extra, false, 5000);
        QCOMPARE(refused.status, 0);
        QVERIFY(refused.closed);
        // Another client address still gets in.
        QTcpSocket other;
        QVERIFY(other.bind(QHostAddress(u"127.0.0.2"_qs)));
        other.connectToHost(QHostAddress::LocalHost, server->port());
        other.write(request);
        QCOMPARE(readAnswer(other, false).status, 200);
        // Once one of the three leaves, a new one is answered.
        held.front()->disconnectFromHost();
        held.erase(held.begin());
        int status = 0;
        // The server notices the closed connection in its own time, so the request is tried up to
        // 20 times with 50 ms between, a little under a second, before the test gives up.
        for (int attempt = 0; attempt < 20 && status != 200; ++attempt) {
            if (attempt > 0)
                QTest::qWait(50);
            status = raw(server->port(), request).status;
        }
        QCOMPARE(status, 200);
    }

    void slowHeadsFromManyAddressesKeepNobodyOut()
    {
        // More connections than the server holds, from 150 loopback addresses (so the cap per
        // client never bites), each with a head that never ends. The head deadline is a
        // minute: only giving way lets the normal requests in, each while all others still
        // hold on.
        const auto [catalogue, server] = serveStandard(3, [](ServerConfig &c) {
            c.maxConnections = 64;
            c.maxPerClient = 4;
            c.headTimeoutMs = 60'000;
        });
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        // Two connections for each of 150 addresses stay under the cap of 4 per client, while 300
        // in all are far above 64. The vector keeps the sockets open until the test ends; dropping
        // them here would free the places and prove nothing.
        QVERIFY(test::holdSlowHeads(server->port(), 300, &slow));
        for (int i = 0; i < 12; ++i) {
            const RawAnswer answer = rawGet(server->port(), "/catalogue?tab=tarn&env=RC&page=1");
            QCOMPARE(answer.status, 200);
        }
    }

    // Bound to loopback, the server answers to its own names only: the wrong name gives 421, and a
    // missing one gives 400 even in HTTP/1.0, where the field is optional.
    void aForeignHostIsRefusedOnLoopback_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const auto with = [](const QByteArray &host) {
            return "GET /catalogue?tab=tarn&env=RC HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        };
        QTest::newRow("the address") << with("127.0.0.1") << 200;
        // The server listens on a port the system picked, not on 8080, so the port in the field is
        // not held against the request. The name is what is compared.
        QTest::newRow("the address and port") << with("127.0.0.1:8080") << 200;
        // Host names are compared without regard to case, and in the next row the dot that ends a
        // fully qualified name is accepted as well.
        QTest::newRow("localhost") << with("LocalHost:8080") << 200;
        QTest::newRow("localhost, fully qualified") << with("localhost.") << 200;
        QTest::newRow("another name") << with("attacker.example") << 421;
        QTest::newRow("another name and port") << with("attacker.example:8080") << 421;
        // The name begins with the loopback address, so comparing just the beginning would accept
        // it. The whole name has to match.
        QTest::newRow("a name ending like ours") << with("127.0.0.1.attacker.example") << 421;
        QTest::newRow("another address") << with("192.168.1.20") << 421;
        QTest::newRow("HTTP/1.0 without a host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 400;
        QTest::newRow("HTTP/1.1 without a host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    }
    void aForeignHostIsRefusedOnLoopback()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const auto [catalogue, server] = serveStandard();
        const RawAnswer answer = raw(server->port(), request);
        QCOMPARE(answer.status, status);
        // 11.2 is the version this question would bring up, so its absence shows that a refusal
        // gives away nothing of the catalogue.
        if (status != 200)
            QVERIFY(!answer.body.contains("11.2"));
    }

    void choosesAPublicUrlAPhoneCanReach_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("url");
        const QStringList machine = {u"127.0.0.1"_qs,   u"::1"_qs,         u"fe80::1"_qs,
                                     u"2001:db8::5"_qs, u"169.254.3.4"_qs, u"192.168.1.20"_qs,
                                     u"10.0.0.7"_qs};
        // A specific bind address is used as it stands, even though this one is not in the
        // machine's list.
        QTest::newRow("a specific address")
            << u"192.168.1.7"_qs << machine << u"http://192.168.1.7:8080/"_qs;
        QTest::newRow("a specific IPv6 address")
            << u"2001:db8::9"_qs << machine << u"http://[2001:db8::9]:8080/"_qs;
        QTest::newRow("loopback") << u"127.0.0.1"_qs << machine << u"http://127.0.0.1:8080/"_qs;
        QTest::newRow("every IPv4 address: the first reachable")
            << u"0.0.0.0"_qs << machine << u"http://192.168.1.20:8080/"_qs;
        QTest::newRow("every IPv6 address")
            << u"::"_qs << machine << u"http://[2001:db8::5]:8080/"_qs;
        // The IPv6 address could be reached, but a server bound to IPv4 does not listen on it.
        // With no usable address in its own family the choice falls back to loopback; the next row
        // shows the same for IPv6.
        QTest::newRow("every IPv4 address, none reachable")
            << u"0.0.0.0"_qs << QStringList{u"127.0.0.1"_qs, u"2001:db8::5"_qs}
            << u"http://127.0.0.1:8080/"_qs;
        QTest::newRow("every IPv6 address, none reachable")
            << u"::"_qs << QStringList{u"192.168.1.20"_qs, u"fe80::1"_qs}
            << u"http://[::1]:8080/"_qs;
    }
    void choosesAPublicUrlAPhoneCanReach()
    {
        QFETCH(QString, bind);
        QFETCH(QStringList, addresses);
        QFETCH(QString, url);
        QList<QHostAddress> machine;
        for (const QString &a : addresses)
            machine.append(QHostAddress(a));
        const QUrl chosen = choosePublicUrl(QHostAddress(bind), 8080, machine);
        QCOMPARE(chosen.toString(), url);
        // Ties isLoopbackUrl to the host of the chosen address, with brackets removed for IPv6 by
        // QUrl::host(), so the two functions cannot drift apart.
        QCOMPARE(isLoopbackUrl(chosen), QHostAddress(chosen.host()).isLoopback());
    }

    void linksFollowThePublicUrl()
    {
        test::TestServices services;
        Catalogue catalogue;
        catalogue.standard();
        auto own = startServer(catalogue);
        // Without a public URL in the configuration, the links are built on the address the server
        // is bound to.
        QCOMPARE(own->publicUrl(), own->baseUrl()); // bound to 127.0.0.1: that address
        QVERIFY(isLoopbackUrl(own->publicUrl()));
        auto proxied = startServer(catalogue, 3, [](ServerConfig &c) {
            c.publicUrl = QUrl(u"https://builds.example.test/orvo/"_qs);
        });
        QVERIFY(!isLoopbackUrl(proxied->publicUrl()));
        // Asks at the address the server listens on, since the public name does not lead anywhere
        // in a test. The links in the answer must still carry the public name and its path,
        // /orvo/.
        const auto result = load(proxied->baseUrl(), u"tarn"_qs, u"RC"_qs, std::nullopt, 1);
        QVERIFY2(result.ok(), qPrintable(result.error()));
        const auto &first = *result.value()->list.at(0);
        QCOMPARE(*first.downloadUrl,
                 u"https://builds.example.test/orvo/b/%1/tarn-11.2-rc.apk"_qs.arg(first.id));
        // The public name is one of the server's own names.
        const RawAnswer answer =
            raw(proxied->port(), "GET / HTTP/1.1\r\nHost: builds.example.test\r\n\r\n");
        QCOMPARE(answer.status, 200);
    }

    // The middle value, 0, expects no warning and 1 expects one; -1 is replaced in the test,
    // because it depends on whether the machine running it has an address other than loopback.
    void theProgramSaysWhereItCanBeReached_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("warned"); // -1: as this machine's addresses decide
        QTest::newRow("loopback") << QStringList() << 1;
        QTest::newRow("public URL given")
            << QStringList{u"--public-url"_qs, u"http://builds.example.test:8080/"_qs} << 0;
        // Bound to every address, only ever reached here through loopback.
        QTest::newRow("every address") << QStringList{u"--bind"_qs, u"0.0.0.0"_qs} << -1;
    }
    void theProgramSaysWhereItCanBeReached()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, warned);
        // Works out the expectation with the same functions on the real addresses of the machine.
        // The port is a mere filler, since the host decides whether an address is loopback.
        if (warned < 0)
            warned = isLoopbackUrl(choosePublicUrl(QHostAddress::AnyIPv4, 1, machineAddresses()));
        Catalogue catalogue;
        catalogue.standard();
        QProcess server;
        server.setProgram(QStringLiteral(ORVO_SERVER_BINARY));
        server.setArguments(QStringList{u"--root"_qs, catalogue.root, u"--port"_qs, u"0"_qs} +
                            arguments);
        server.start();
        QVERIFY(server.waitForStarted(5000));
        QByteArray out, err;
        // Output comes in pieces, so both streams are gathered on each poll and searched as a
        // whole; a word split between two reads is still found.
        const bool serving = QTest::qWaitFor(
            [&] {
                out += server.readAllStandardOutput();
                err += server.readAllStandardError();
                return out.contains("Serving");
            },
            10000);
        // The program is stopped and the rest of its output read before any check, so the checks
        // see everything it printed, and a failing one does not leave it running.
        server.kill();
        server.waitForFinished(5000);
        out += server.readAllStandardOutput();
        err += server.readAllStandardError();
        QVERIFY2(serving, err.constData());
        QVERIFY2(!out.contains("0.0.0.0"), out.constData());
        QCOMPARE(err.contains("warning: phones cannot reach http://127.0.0.1:"), warned == 1);
        if (warned)
            QVERIFY(err.contains("use --bind or --public-url"));
        if (arguments.contains(u"--public-url"_qs))
            QVERIFY(out.contains("on http://builds.example.test:8080/"));
    }

    // The sample folder must load without a single problem. The lower bound of six builds catches
    // a folder that loads without complaint because little or nothing was found in it.
    void theSampleFolderLoadsWhole()
    {
        QStringList problems;
        const BuildFolder folder =
            BuildFolder::load(QStringLiteral(ORVO_SAMPLE_CATALOGUE), &problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        QVERIFY(folder.builds().size() >= 6);
    }

    void answersOnlyOnItsBindAddress()
    {
        const auto [catalogue, server] = serveStandard();
        QTcpSocket other;
        other.connectToHost(QHostAddress(u"127.0.0.2"_qs), server->port());
        QVERIFY(QTest::qWaitFor([&] { return other.state() == QAbstractSocket::UnconnectedState; },
                                5000));
        QCOMPARE(other.error(), QAbstractSocket::ConnectionRefusedError);
        QCOMPARE(rawGet(server->port(), "/").status, 200);
    }

    // Out of file descriptors, the program stops accepting until it can hold a connection
    // again, and then answers; it never spins on the failing accept. A spinning accept loop
    // burns a core and floods the log, so a tenth of a core over the window and a few failed
    // accepts a second are generous lines (a fault detector, not a speed measure).
    void runningOutOfDescriptorsPausesAccepting_data()
    {
        // With two numbers left, the server can hold connections and later get their descriptors
        // back. With none, it holds no connection whose end could wake it, and it has to try again
        // by itself.
        QTest::addColumn<int>("spare"); // descriptors left once the limit is lowered
        QTest::newRow("with connections open") << 2;
        QTest::newRow("at the first connection") << 0;
    }
    void runningOutOfDescriptorsPausesAccepting()
    {
        QFETCH(int, spare);
        Catalogue catalogue;
        catalogue.standard();
        QProcess server;
        server.setProgram(QStringLiteral(ORVO_SERVER_BINARY));
        server.setArguments({u"--root"_qs, catalogue.root, u"--port"_qs, u"0"_qs});
        server.start();
        QVERIFY(server.waitForStarted(5000));
        // A failing QVERIFY returns from the test at once, so stopping the program is left to a
        // guard that runs on every way out.
        const auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(5000);
        });
        QByteArray out, err;
        // Waits for a whole line, so the port number read from it below cannot be cut short.
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += server.readAllStandardOutput();
                return out.contains('\n');
            },
            10000));
        const QRegularExpressionMatch port =
            QRegularExpression(u"on http://127\\.0\\.0\\.1:(\\d+)/"_qs)
                .match(QString::fromUtf8(out));
        QVERIFY2(port.hasMatch(), out.constData());
        const quint16 serverPort = port.captured(1).toUShort();

        const pid_t pid = pid_t(server.processId());
        // A new descriptor takes the lowest free number, and the limit bounds that number:
        // leave exactly `spare` free numbers below it.
        QList<int> open;
        // The names in this folder are the open descriptor numbers. They are links to sockets and
        // pipes that lead to no file, and QDir::System is what makes QDir list such entries.
        for (const QString &name :
             QDir(u"/proc/%1/fd"_qs.arg(pid)).entryList(QDir::Files | QDir::System))
            open.append(name.toInt());
        // Counts upwards until one free number more than wanted has been found. With 0, 1, 2 and 4
        // open and spare 2, the numbers 3, 5 and 6 are free; the loop ends with limit 7, and limit
        // - 1 = 6 leaves exactly 3 and 5 below it. With spare 0 it would stop after 3 and set 3,
        // leaving none.
        int limit = 0;
        for (int free = 0; free <= spare; ++limit)
            free += !open.contains(limit);
        rlimit before = {};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
        // Lowers the soft limit and keeps the hard one, so the old value can be set again later
        // without special rights. Descriptors already open are not affected.
        const rlimit lowered = {rlim_t(limit - 1), before.rlim_max};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);

        std::vector<std::unique_ptr<QTcpSocket>> clients;
        // Six clients more than there are free descriptors. The system completes a connection
        // before the program accepts it, so the surplus waits in the queue and keeps the accept
        // failing.
        for (int i = 0; i < spare + 6; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, serverPort);
        }
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += server.readAllStandardError();
                         return err.contains("Too many open files");
                     },
                     10000),
                 err.constData());

        const auto cpuTicks = [pid] {
            QFile stat(u"/proc/%1/stat"_qs.arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return qint64(-1);
            // The program name in brackets may itself hold blanks or brackets, so the line is cut
            // after the last bracket, and 2 skips it and the blank. The first field left is then
            // the process state, which puts the two times at indexes 11 and 12.
            const QByteArray line = stat.readAll();
            // After "(name)", utime and stime are the 12th and 13th fields.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            return fields.value(11).toLongLong() + fields.value(12).toLongLong();
        };
        const qint64 startTicks = cpuTicks();
        // Messages read before the window are subtracted later, so those from the first failure do
        // not count against the rate.
        const qsizetype failuresBefore = err.count("Too many open files");
        QElapsedTimer window;
        window.start();
        QTest::qWait(1000);
        const double seconds = window.elapsed() / 1000.0;
        // The times in /proc are in clock ticks, and dividing by the ticks per second gives
        // seconds. At 100 ticks a second, 5 ticks are 0.05 s, below the 0.1 s allowed for a window
        // of one second.
        const double cpu = double(cpuTicks() - startTicks) / double(::sysconf(_SC_CLK_TCK));
        err += server.readAllStandardError();
        const qsizetype failures = err.count("Too many open files") - failuresBefore;
        QVERIFY2(startTicks >= 0 && cpu < 0.1 * seconds,
                 qPrintable(u"%1 s of CPU in %2 s"_qs.arg(cpu).arg(seconds)));
        // A failed accept is retried when a connection ends, or once a second.
        QVERIFY2(failures <= 3 * seconds, err.right(2000).constData());

        clients.clear(); // every descriptor the clients held comes back to the server
        if (spare == 0)  // nothing to give back: the limit must rise again
            QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
        // The answer now has to come from the same process, which the last check confirms is still
        // running: it recovered without a restart.
        QCOMPARE(rawGet(serverPort, "/").status, 200);
        QCOMPARE(server.state(), QProcess::Running);
    }

    void aPackageArrivesWholeWithLiveProgress()
    {
        // Through the program's own download manager, as the download button fetches.
        test::TestServices services;
        Catalogue catalogue;
        catalogue.standard();
        // Three MiB and 17 bytes: large enough to arrive in many pieces, and not a round size, so
        // a lost last piece would show. The memory is uninitialised because the loop below fills
        // every byte.
        QByteArray blob(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < blob.size(); ++i)
            blob[i] = char((i * 7919) >> 3);
        // A whole .apk: the download manager checks one before it puts it in place.
        const QByteArray bytes =
            test::makeZip({{"AndroidManifest.xml", "<manifest/>"}, {"blob", blob}});
        // Replaces the 16-byte package that standard() wrote, before the server starts. Build 11.2
        // is the newest of RC, so it is the first in the list asked for below.
        catalogue.package(u"tarn-11.2-rc.apk"_qs, bytes);
        auto server = startServer(catalogue);
        const auto result = load(server->baseUrl(), u"tarn"_qs, u"RC"_qs, std::nullopt, 1);
        QVERIFY2(result.ok(), qPrintable(result.error()));
        const QString url = *result.value()->list.at(0)->downloadUrl;

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(u"app.apk"_qs);
        HttpDownloadManager::Options options;
        options.reportIntervalMs = 0; // every whole percent, to see the flow on loopback
        HttpDownloadManager manager(options);
        struct Report
        {
            int status, progress;
            bool fileThere;
        };
        QList<Report> reports;
        // Whether the file is in place is noted at the moment of each report, since looking
        // afterwards could not tell whether it appeared too early.
        manager.registerCallback([&](const QString &, int status, int progress) {
            reports.append({status, progress, QFile::exists(target)});
        });
        QString taskId;
        // The task id is checked right after this call, so the callback has to run before enqueue
        // returns. A failed QVERIFY inside the lambda leaves just the lambda; the id stays empty,
        // and the check below stops the test.
        manager.enqueue(url, dir.path(), u"app.apk"_qs, false, false,
                        [&](const Result<std::optional<QString>> &r) {
                            QVERIFY2(r.ok() && r.value(), qPrintable(r.error()));
                            taskId = *r.value();
                        });
        QVERIFY(!taskId.isEmpty());
        // A status of 3 or more is taken as the end of the download, whether good or bad, so a
        // failure ends the wait early and is then told apart by the comparison with Complete.
        QVERIFY(QTest::qWaitFor([&] { return !reports.isEmpty() && reports.last().status >= 3; },
                                20000));

        QCOMPARE(reports.last().status, int(DownloadStatus::Complete));
        QCOMPARE(reports.last().progress, 100);
        QCOMPARE(manager.filePath(taskId), target);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), bytes.size());
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        // Enqueued, then running reports while the package flows (not yet under its name),
        // rising, then the one final report. Reports reach the callback after the event that
        // made them, and one running report may be on its way when the last byte arrives: only
        // that one, the last, may find the file already in place.
        QCOMPARE(reports.first().status, int(DownloadStatus::Enqueued));
        int running = 0;
        int last = 0;
        // Skips the first report and the last, which are checked on their own. With six reports
        // the loop covers 1 to 4, and at i = 4, where i + 2 equals 6, the file may already be
        // there.
        for (qsizetype i = 1; i + 1 < reports.size(); ++i) {
            QCOMPARE(reports[i].status, int(DownloadStatus::Running));
            // Progress may repeat but not fall, and 100 is reserved for the final report.
            QVERIFY(reports[i].progress >= last && reports[i].progress < 100);
            QVERIFY2(!reports[i].fileThere || i + 2 == reports.size(),
                     qPrintable(QStringLiteral("report %1 of %2").arg(i).arg(reports.size())));
            last = reports[i].progress;
            // Counts the reports that show real progress. At least two are required, so a download
            // that jumps from nothing to complete does not pass as live progress.
            running += reports[i].progress > 0;
        }
        QVERIFY2(running >= 2, qPrintable(QString::number(running)));
    }
};

// Runs the tests with a QCoreApplication, which gives sockets, timers and processes their event
// loop without needing a display. The include after it brings in the code moc generates for the
// Q_OBJECT class defined in this source.
QTEST_GUILESS_MAIN(TestCatalogueServer)
#include "tst_catalogueserver.moc"
