#include "api/catalogueClient.h"
#include "catalogueServer.h"
#include "platform/httpDownloadManager.h"
#include "support/fakes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace orvo;
using namespace orvo::server;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QJsonObject build(const char *tab, const char *env, const char *version, const char *time,
                  const char *package)
{
    QJsonObject o{{u"tab"_qs, QLatin1String(tab)},
                  {u"env"_qs, QString::fromUtf8(env)},
                  {u"version"_qs, QLatin1String(version)},
                  {u"createTime"_qs, QLatin1String(time)}};
    if (package)
        o.insert(u"package"_qs, QLatin1String(package));
    return o;
}

// A folder of builds inside a temporary directory, with a secret file beside the folder.
struct Catalogue
{
    QTemporaryDir temp;
    QString root = temp.path() + u"/root"_qs;
    QString secret = temp.path() + u"/secret.txt"_qs;

    Catalogue()
    {
        writeFile(secret, "the secret");
        QDir().mkpath(root);
    }
    void add(const QString &name, const QJsonObject &meta)
    {
        writeFile(root + u'/' + name + u".build.json"_qs, QJsonDocument(meta).toJson());
    }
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
        add(u"t1"_qs, build("tarn", "RC", "11.1", "2024-01-01T08:00:00.000Z", "tarn-11.1-rc.apk"));
        QJsonObject t2 =
            build("tarn", "RC", "11.2", "2024-02-01T08:00:00.000Z", "tarn-11.2-rc.apk");
        t2.insert(u"updateInfo"_qs, u"- fix Login crash\n"_qs);
        add(u"t2"_qs, t2);
        add(u"sub/t3"_qs,
            build("tarn", "Test", "11.3", "2024-03-01T08:00:00.000Z", "tarn-11.3-test.apk"));
        QJsonObject t4 = build("tarn", "Dev", "11.4", "2024-01-15T08:00:00.000Z", nullptr);
        t4.insert(u"downloadUrl"_qs, u"https://files.example.test/tarn/11.4/manifest.plist"_qs);
        t4.insert(u"groupName"_qs, u"ios"_qs);
        t4.insert(u"buildName"_qs, u"11.4 (4410)"_qs);
        add(u"t4"_qs, t4);
        add(u"m1"_qs, build("mirel", "RC", "2.0", "2024-02-10T08:00:00.000Z", "mirel-2.0-rc.apk"));
        QVERIFY(QFile::link(secret, root + u"/link-out.apk"_qs));
    }
};

struct RawAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Sends a request exactly as written, bypassing any URL clean-up a client would do.
RawAnswer raw(quint16 port, const QByteArray &requestHead)
{
    RawAnswer answer;
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(requestHead);
    const bool closed =
        QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
    if (!closed)
        return answer;
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    answer.head = received.left(end);
    answer.body = received.mid(end + 4);
    answer.status = received.mid(9, 3).toInt();
    return answer;
}

RawAnswer get(quint16 port, const QByteArray &target)
{
    return raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

} // namespace

class TestCatalogueServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<CatalogueServer> startServer(Catalogue &catalogue, int pageSize = 3)
    {
        ServerConfig config;
        config.root = catalogue.root;
        config.port = 0;
        config.pageSize = pageSize;
        auto server = std::make_unique<CatalogueServer>(config);
        QString error;
        if (!server->start(&error))
            qWarning("server did not start: %s", qPrintable(error));
        return server;
    }

    // One load through the program's own catalogue client.
    Result<AppListPtr> load(const QUrl &base, const QString &tab, const QString &env,
                            const Text &query, qint64 page)
    {
        CatalogueClient client(base);
        std::optional<Result<AppListPtr>> result;
        client.fetch(tab, env, query, page, [&](const Result<AppListPtr> &r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            return Result<AppListPtr>::failure(u"no answer"_qs);
        return *result;
    }

private Q_SLOTS:
    void answersTheCatalogueQuestion_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("env");
        QTest::addColumn<Text>("query");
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
            << u"tarn"_qs << u"RC"_qs << Text{} << qint64(1) << v({"11.2", "11.1"}) << qint64(2)
            << false;
        QTest::newRow("every environment") << u"tarn"_qs << u""_qs << Text{} << qint64(1)
                                           << v({"11.3", "11.2", "11.4"}) << qint64(4) << false;
        QTest::newRow("every environment, page 2")
            << u"tarn"_qs << u""_qs << Text{} << qint64(2) << v({"11.1"}) << qint64(4) << false;
        QTest::newRow("最新: newest of each environment")
            << u"tarn"_qs << u"最新"_qs << Text{} << qint64(1) << v({"11.3", "11.2", "11.4"})
            << qint64(3) << false;
        QTest::newRow("another product line")
            << u"mirel"_qs << u"RC"_qs << Text{} << qint64(1) << v({"2.0"}) << qint64(1) << false;
        QTest::newRow("search text, any case") << u"tarn"_qs << u""_qs << Text{u"LOGIN"_qs}
                                               << qint64(1) << v({"11.2"}) << qint64(1) << false;
        QTest::newRow("search in versions") << u"tarn"_qs << u""_qs << Text{u"11.4"_qs} << qint64(1)
                                            << v({"11.4"}) << qint64(1) << false;
        QTest::newRow("empty search text filters nothing")
            << u"tarn"_qs << u"RC"_qs << Text{u""_qs} << qint64(1) << v({"11.2", "11.1"})
            << qint64(2) << false;
        QTest::newRow("blank search text filters nothing")
            << u"tarn"_qs << u"RC"_qs << Text{u"  "_qs} << qint64(1) << v({"11.2", "11.1"})
            << qint64(2) << false;
        QTest::newRow("search without a match")
            << u"tarn"_qs << u""_qs << Text{u"zzz"_qs} << qint64(1) << v({}) << qint64(0) << false;
        QTest::newRow("page past the end")
            << u"tarn"_qs << u"RC"_qs << Text{} << qint64(9) << v({}) << qint64(2) << false;
        QTest::newRow("known line without builds")
            << u"vantel"_qs << u"RC"_qs << Text{} << qint64(1) << v({}) << qint64(0) << false;
        QTest::newRow("unknown product line")
            << u"nope"_qs << u"RC"_qs << Text{} << qint64(1) << v({}) << qint64(0) << true;
        QTest::newRow("unknown environment")
            << u"tarn"_qs << u"Beta"_qs << Text{} << qint64(1) << v({}) << qint64(0) << true;
    }
    void answersTheCatalogueQuestion()
    {
        QFETCH(QString, tab);
        QFETCH(QString, env);
        QFETCH(Text, query);
        QFETCH(qint64, page);
        QFETCH(QStringList, versions);
        QFETCH(qint64, total);
        QFETCH(bool, message);
        test::TestServices services;
        Catalogue catalogue;
        catalogue.standard();
        auto server = startServer(catalogue);
        QVERIFY(server->port() != 0);
        const auto result = load(server->baseUrl(), tab, env, query, page);
        QVERIFY2(result.ok(), qPrintable(result.error()));
        const AppList &answer = *result.value();
        QStringList got;
        for (const auto &r : answer.list)
            got << *r->version;
        QCOMPARE(got, versions);
        QCOMPARE(answer.total, total);
        QCOMPARE(answer.page, page);
        QCOMPARE(answer.message.has_value(), message);
    }

    void sendsEveryFieldOfABuild()
    {
        test::TestServices services;
        Catalogue catalogue;
        catalogue.standard();
        auto server = startServer(catalogue, 10);
        const auto result = load(server->baseUrl(), u"tarn"_qs, u""_qs, std::nullopt, 1);
        QVERIFY2(result.ok(), qPrintable(result.error()));
        const auto &list = result.value()->list;
        QCOMPARE(list.size(), size_t(4));
        const AppArguments &rc = *list[1];
        QCOMPARE(rc.tab, Text{u"tarn"_qs});
        QCOMPARE(rc.env, Text{u"RC"_qs});
        QCOMPARE(rc.packageName, Text{u"RC"_qs}); // the build's own environment
        QCOMPARE(rc.version, Text{u"11.2"_qs});
        QCOMPARE(rc.buildName, Text{u"11.2"_qs});
        QCOMPARE(rc.updateInfo, Text{u"- fix Login crash\n"_qs});
        QCOMPARE(rc.createTime, Text{u"2024-02-01T08:00:00.000Z"_qs});
        QCOMPARE(rc.bundleIdentifier, Text{u"tarn"_qs});
        QCOMPARE(rc.packageType, Text{u"tarn"_qs});
        QCOMPARE(rc.groupName, Text{u"android"_qs});
        QCOMPARE(rc.downloadUrl,
                 Text{server->baseUrl().toString() + u"packages/tarn-11.2-rc.apk"_qs});
        QCOMPARE(list[0]->downloadUrl,
                 Text{server->baseUrl().toString() + u"packages/sub/tarn-11.3-test.apk"_qs});
        const AppArguments &dev = *list[2];
        QCOMPARE(dev.downloadUrl, Text{u"https://files.example.test/tarn/11.4/manifest.plist"_qs});
        QCOMPARE(dev.groupName, Text{u"ios"_qs});
        QCOMPARE(dev.buildName, Text{u"11.4 (4410)"_qs});
        QSet<qint64> ids;
        for (const auto &r : list)
            ids.insert(r->id);
        QCOMPARE(ids.size(), 4);
    }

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
        QTest::newRow("page absurd") << get("/catalogue?tab=tarn&env=RC&page=99999999999") << 400;
        QTest::newRow("unknown path") << get("/admin") << 404;
        QTest::newRow("POST") << QByteArray("POST /catalogue HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                              << 405;
        QTest::newRow("absolute target")
            << get("http://127.0.0.1/catalogue?tab=tarn&env=RC") << 400;
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
        QTest::newRow("endless head")
            << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n") << 431;
    }
    void refusesBadRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        Catalogue catalogue;
        catalogue.standard();
        auto server = startServer(catalogue);
        QCOMPARE(raw(server->port(), request).status, status);
    }

    void servesOnlyPackagesInsideTheFolder_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("a package") << QByteArray("/packages/tarn-11.1-rc.apk") << 200;
        QTest::newRow("in a subfolder") << QByteArray("/packages/sub/tarn-11.3-test.apk") << 200;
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
        QTest::newRow("encoded slash inside the folder")
            << QByteArray("/packages/sub%2Ftarn-11.3-test.apk") << 404;
        QTest::newRow("dot segment") << QByteArray("/packages/./tarn-11.1-rc.apk") << 404;
        QTest::newRow("link leading out") << QByteArray("/packages/link-out.apk") << 404;
        QTest::newRow("metadata is no package") << QByteArray("/packages/t1.build.json") << 404;
        QTest::newRow("NUL") << QByteArray("/packages/tarn-11.1-rc.apk%00.txt") << 404;
    }
    void servesOnlyPackagesInsideTheFolder()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        Catalogue catalogue;
        catalogue.standard();
        auto server = startServer(catalogue);
        const RawAnswer answer = get(server->port(), target);
        QCOMPARE(answer.status, status);
        QVERIFY(!answer.body.contains("the secret"));
        if (status == 200) {
            QCOMPARE(answer.body, QByteArray("PK package bytes"));
            QVERIFY(answer.head.contains("Content-Length: 16"));
        }
    }

    void aLinkSwappedInLaterLeadsNowhere()
    {
        Catalogue catalogue;
        catalogue.standard();
        auto server = startServer(catalogue);
        const QString package = catalogue.root + u"/tarn-11.1-rc.apk"_qs;
        QVERIFY(QFile::remove(package));
        QVERIFY(QFile::link(catalogue.secret, package));
        const RawAnswer answer = get(server->port(), "/packages/tarn-11.1-rc.apk");
        QCOMPARE(answer.status, 404);
        QVERIFY(!answer.body.contains("the secret"));
    }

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
        o.insert(u"env"_qs, u"最新"_qs);
        QTest::newRow("最新 is no environment") << meta(o) << u"environment"_qs;
        o = good;
        o.insert(u"tab"_qs, u"tarm"_qs);
        QTest::newRow("unknown product line") << meta(o) << u"product line \"tarm\""_qs;
        o = good;
        o.insert(u"downloadUrl"_qs, u"http://x/y.apk"_qs);
        QTest::newRow("package and link") << meta(o) << u"exactly one"_qs;
        o = good;
        o.insert(u"package"_qs, u"missing.apk"_qs);
        QTest::newRow("missing package") << meta(o) << u"is not a file"_qs;
        o.insert(u"package"_qs, u"../secret.txt"_qs);
        QTest::newRow("package outside") << meta(o) << u"outside the folder"_qs;
        o.insert(u"package"_qs, u"link-out.apk"_qs);
        QTest::newRow("package links outside") << meta(o) << u"outside the folder"_qs;
        o.insert(u"package"_qs, u"/etc/passwd"_qs);
        QTest::newRow("absolute package") << meta(o) << u"relative"_qs;
    }
    void skipsUnusableMetadata()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, problem);
        Catalogue catalogue;
        catalogue.package(u"ok.apk"_qs);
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
        Catalogue catalogue;
        catalogue.standard();
        auto server = startServer(catalogue);
        QTcpSocket other;
        other.connectToHost(QHostAddress(u"127.0.0.2"_qs), server->port());
        QVERIFY(QTest::qWaitFor([&] { return other.state() == QAbstractSocket::UnconnectedState; },
                                5000));
        QCOMPARE(other.error(), QAbstractSocket::ConnectionRefusedError);
        QCOMPARE(get(server->port(), "/").status, 200);
    }

    void aPackageArrivesWholeWithLiveProgress()
    {
        // Through the program's own download manager, as the download button fetches.
        test::TestServices services;
        Catalogue catalogue;
        catalogue.standard();
        QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 3);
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
        manager.registerCallback([&](const QString &, int status, int progress) {
            reports.append({status, progress, QFile::exists(target)});
        });
        QString taskId;
        manager.enqueue(url, dir.path(), u"app.apk"_qs, false, false,
                        [&](const Result<std::optional<QString>> &r) {
                            QVERIFY2(r.ok() && r.value(), qPrintable(r.error()));
                            taskId = *r.value();
                        });
        QVERIFY(!taskId.isEmpty());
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
        // rising, then the one final report.
        QCOMPARE(reports.first().status, int(DownloadStatus::Enqueued));
        int running = 0;
        int last = 0;
        for (qsizetype i = 1; i + 1 < reports.size(); ++i) {
            QCOMPARE(reports[i].status, int(DownloadStatus::Running));
            QVERIFY(reports[i].progress >= last && reports[i].progress < 100);
            QVERIFY(!reports[i].fileThere);
            last = reports[i].progress;
            running += reports[i].progress > 0;
        }
        QVERIFY2(running >= 2, qPrintable(QString::number(running)));
    }
};

QTEST_GUILESS_MAIN(TestCatalogueServer)
#include "tst_catalogueserver.moc"
