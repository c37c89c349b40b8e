#include "core/console.h"
#include "platform/httpDownloadManager.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/httpserver.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

Q_DECLARE_METATYPE(orvo::test::HttpServer::Response)

namespace {

enum FileState
{
    Absent,
    Earlier,
    New,
};

QByteArray packageBytes(qsizetype size, char seed = 'p')
{
    QByteArray bytes("PK\x03\x04", 4);
    bytes.reserve(size);
    for (qsizetype i = bytes.size(); i < size; ++i)
        bytes.append(char(seed + (i * 7) % 13));
    return bytes;
}

const QByteArray kEarlier = packageBytes(5000, 'e');
const QByteArray kPackage = packageBytes(300 * 1024);

struct Report
{
    QString id;
    int status;
    int progress;
    qint64 at; // on the scheduler's clock
};

bool isFinal(int status)
{
    return status == 3 || status == 4 || status == 5;
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServices> m_services;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HttpServer> m_server;
    std::shared_ptr<FakeOpener> m_opener;
    std::unique_ptr<HttpDownloadManager> m_manager;
    std::vector<Report> m_reports;
    QStringList m_ids; // ids in the caller's hands
    bool m_inEnqueue = false;
    QStringList m_misordered; // reports seen inside enqueue or before their id was known

    QString target() const { return m_dir->filePath(QStringLiteral("app.apk")); }

    void makeManager(HttpDownloadManager::Options options = {})
    {
        options.opener = m_opener;
        m_manager = std::make_unique<HttpDownloadManager>(std::move(options));
        m_manager->registerCallback([this](const QString &id, int status, int progress) {
            if (m_inEnqueue || !m_ids.contains(id))
                m_misordered << id;
            m_reports.push_back({id, status, progress, Services::scheduler().now()});
        });
    }

    QString enqueue(const QString &url, const QString &fileName = QStringLiteral("app.apk"))
    {
        QString id;
        m_inEnqueue = true;
        m_manager->enqueue(url, m_dir->path(), fileName, false, false,
                           [&](const Result<std::optional<QString>> &r) {
                               QVERIFY(r.ok() && r.value());
                               id = *r.value();
                               m_ids << id;
                           });
        m_inEnqueue = false;
        return id;
    }

    std::vector<Report> reportsOf(const QString &id) const
    {
        std::vector<Report> out;
        for (const Report &r : m_reports) {
            if (r.id == id)
                out.push_back(r);
        }
        return out;
    }

    bool finished(const QString &id) const
    {
        const auto reports = reportsOf(id);
        return !reports.empty() && isFinal(reports.back().status);
    }

    // The rules every task's reports keep, whatever happened to it.
    void checkSequence(const QString &id)
    {
        const auto reports = reportsOf(id);
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports.front().status, 1);
        QCOMPARE(reports.front().progress, 0);
        int finals = 0;
        for (size_t i = 1; i < reports.size(); ++i) {
            const Report &r = reports[i];
            if (isFinal(r.status)) {
                ++finals;
                QCOMPARE(i, reports.size() - 1); // the final report is the last one
                if (r.status == 3)
                    QCOMPARE(r.progress, 100);
                else
                    QCOMPARE(r.progress, reports[i - 1].progress);
                continue;
            }
            QCOMPARE(r.status, 2);
            QVERIFY2(r.progress <= 99, "100 only with complete");
            QVERIFY(r.progress >= reports[i - 1].progress);
            if (reports[i - 1].status == 2) {
                QVERIFY(r.progress != reports[i - 1].progress);
                QVERIFY2(r.at - reports[i - 1].at >= 100, "one running report per 100 ms");
            }
        }
        QCOMPARE(finals, 1);
        QVERIFY(m_misordered.isEmpty());
    }

    // Nothing but the target itself is left in the directory.
    void checkNoLeftovers()
    {
        const QStringList entries = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(entries.isEmpty() || entries == QStringList{QStringLiteral("app.apk")},
                 qPrintable(entries.join(QLatin1Char(' '))));
    }

    QByteArray fileBytes() const
    {
        QFile f(target());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }

    void writeEarlier()
    {
        QFile f(target());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kEarlier);
    }

private Q_SLOTS:
    void init()
    {
        m_services = std::make_unique<TestServices>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_server = std::make_unique<HttpServer>();
        QVERIFY(m_server->listen());
        m_opener = std::make_shared<FakeOpener>();
        m_reports.clear();
        m_ids.clear();
        m_misordered.clear();
        makeManager();
    }
    void cleanup()
    {
        m_manager.reset();
        m_server.reset();
        m_dir.reset();
        m_services.reset();
    }

    void fetch_data()
    {
        using R = HttpServer::Response;
        QTest::addColumn<R>("response");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("reason"); // part of the one error line

        R ok = R::text(200, kPackage, "application/vnd.android.package-archive");
        QTest::newRow("200 with length") << ok << false << 3 << int(New) << QString();
        QTest::newRow("200 replaces an earlier file") << ok << true << 3 << int(New) << QString();
        R noLength = ok;
        noLength.announcedLength = -2;
        QTest::newRow("200 without length") << noLength << true << 3 << int(New) << QString();
        R octet = R::text(200, kPackage, "application/octet-stream");
        QTest::newRow("redirected to the package")
            << R::redirect("/pkg") << true << 3 << int(New) << QString();

        const QString http404 = QStringLiteral("HTTP 404");
        QTest::newRow("404") << R::text(404, "not here") << false << 4 << int(Absent) << http404;
        QTest::newRow("404 keeps the earlier file")
            << R::text(404, "not here") << true << 4 << int(Earlier) << http404;
        QTest::newRow("500") << R::text(500, kPackage) << true << 4 << int(Earlier)
                             << QStringLiteral("HTTP 500");
        R dropped = ok;
        dropped.dropAfter = 100 * 1024;
        QTest::newRow("dropped mid-body") << dropped << true << 4 << int(Earlier) << QString();
        R shortBody = ok;
        shortBody.announcedLength = kPackage.size() + 10;
        QTest::newRow("fewer bytes than announced")
            << shortBody << true << 4 << int(Earlier) << QString();
        QTest::newRow("login page")
            << R::text(200, "<html><body>Sign in</body></html>", "text/html; charset=utf-8") << true
            << 4 << int(Earlier) << QStringLiteral("HTML page");
        QTest::newRow("HTML page sent as a package")
            << R::text(200,
                       "\n  <!DOCTYPE html><html><head><title>Sign in</title></head><body>" +
                           QByteArray(2000, ' ') + "</body></html>",
                       "application/octet-stream")
            << true << 4 << int(Earlier) << QStringLiteral("HTML page");
        QTest::newRow("short HTML page sent as a package")
            << R::text(200, "<html>x</html>", "application/octet-stream") << false << 4
            << int(Absent) << QStringLiteral("HTML page");
        R huge = octet;
        huge.announcedLength = qint64(1) << 60;
        QTest::newRow("larger than the free space")
            << huge << true << 4 << int(Earlier) << QStringLiteral("free space");
        QTest::newRow("redirect to ftp") << R::redirect("ftp://127.0.0.1/app.apk") << true << 4
                                         << int(Earlier) << QStringLiteral("refused redirect");
        QTest::newRow("redirect to a local file")
            << R::redirect("file:///etc/passwd") << false << 4 << int(Absent)
            << QStringLiteral("refused redirect");
        QTest::newRow("redirect loop")
            << R::redirect("/start") << true << 4 << int(Earlier) << QStringLiteral("redirects");
    }
    void fetch()
    {
        QFETCH(HttpServer::Response, response);
        QFETCH(bool, earlier);
        QFETCH(int, status);
        QFETCH(int, file);
        QFETCH(QString, reason);
        m_server->setHandler([response](const HttpServer::Request &request) {
            if (request.path == QLatin1String("/pkg"))
                return HttpServer::Response::text(200, kPackage, "application/octet-stream");
            return response;
        });
        if (earlier)
            writeEarlier();
        console::Capture capture;
        const QString id = enqueue(m_server->url(QStringLiteral("/start")).toString());
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 20000);
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, status);
        const QByteArray expected = file == New       ? kPackage
                                    : file == Earlier ? kEarlier
                                                      : "<absent>";
        QCOMPARE(fileBytes().size(), expected.size());
        QVERIFY(fileBytes() == expected);
        checkNoLeftovers();
        if (status == 3) {
            QCOMPARE(m_manager->filePath(id), target());
            QCOMPARE(capture.errors(), QStringList());
        } else {
            QCOMPARE(capture.errors().size(), 1);
            QVERIFY2(capture.errors()[0].contains(id) && capture.errors()[0].contains(reason),
                     qPrintable(capture.errors()[0]));
            QVERIFY(m_manager->filePath(id).isEmpty());
        }
    }

    // Only http and https are fetched: nothing reaches the network or the directory.
    void refusedAtOnce_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QStringLiteral("app.apk");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/app.apk")
                             << QStringLiteral("app.apk");
        QTest::newRow("no scheme")
            << QStringLiteral("127.0.0.1/app.apk") << QStringLiteral("app.apk");
        QTest::newRow("empty") << QString() << QStringLiteral("app.apk");
        QTest::newRow("name leaves the directory")
            << QStringLiteral("http://127.0.0.1:1/app.apk") << QStringLiteral("../app.apk");
    }
    void refusedAtOnce()
    {
        QFETCH(QString, url);
        QFETCH(QString, fileName);
        console::Capture capture;
        const QString id = enqueue(url, fileName);
        QVERIFY(!id.isEmpty());
        QVERIFY(m_reports.empty()); // never reported inside enqueue
        QTRY_VERIFY(finished(id));
        checkSequence(id);
        QCOMPARE(reportsOf(id).size(), size_t(2));
        QCOMPARE(reportsOf(id).back().status, 4);
        QCOMPARE(capture.errors().size(), 1);
        QVERIFY(
            capture.errors()[0].startsWith(QStringLiteral("Download ") + id + QLatin1Char(' ')));
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(
            QDir(m_dir->path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void redirectRule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http to http") << "http://a/x"
                                      << "http://b/y" << true;
        QTest::newRow("http to https") << "http://a/x"
                                       << "https://b/y" << true;
        QTest::newRow("https to https") << "https://a/x"
                                        << "https://b/y" << true;
        QTest::newRow("https to http") << "https://a/x"
                                       << "http://a/x" << false;
        QTest::newRow("HTTPS to Http") << "HTTPS://a/x"
                                       << "Http://a/x" << false;
        QTest::newRow("to file") << "http://a/x"
                                 << "file:///etc/passwd" << false;
        QTest::newRow("to ftp") << "http://a/x"
                                << "ftp://a/x" << false;
        QTest::newRow("to data") << "http://a/x"
                                 << "data:,PK" << false;
    }
    void redirectRule()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QCOMPARE(HttpDownloadManager::redirectAllowed(QUrl(from), QUrl(to)), allowed);
    }

    void stalledTransferTimesOut()
    {
        m_services = std::make_unique<TestServices>(true); // a clock moved by hand
        HttpDownloadManager::Options options;
        options.stallTimeoutMs = 2000;
        makeManager(options);
        HttpServer::Response stalled =
            HttpServer::Response::text(200, kPackage, "application/octet-stream");
        stalled.stallAfter = 50 * 1024;
        m_server->setHandler([stalled](const HttpServer::Request &) { return stalled; });
        writeEarlier();
        console::Capture capture;
        const QString id = enqueue(m_server->url(QStringLiteral("/app.apk")).toString());
        QTRY_VERIFY(reportsOf(id).size() >= 2); // the body has started
        m_services->clock->advance(1000);
        QTest::qWait(0);
        QVERIFY(!finished(id)); // not yet: only 1 s of silence
        QTRY_VERIFY_WITH_TIMEOUT((m_services->clock->advance(500), finished(id)), 10000);
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, 4);
        QVERIFY(fileBytes() == kEarlier);
        checkNoLeftovers();
        QCOMPARE(capture.errors().size(), 1);
        QVERIFY(capture.errors()[0].contains(QStringLiteral("no data")));
    }

    void canceledTaskLeavesNothing()
    {
        HttpServer::Response stalled =
            HttpServer::Response::text(200, kPackage, "application/octet-stream");
        stalled.stallAfter = 50 * 1024;
        m_server->setHandler([stalled](const HttpServer::Request &) { return stalled; });
        console::Capture capture;
        const QString id = enqueue(m_server->url(QStringLiteral("/app.apk")).toString());
        QTRY_VERIFY(reportsOf(id).size() >= 2);
        QVERIFY(m_manager->cancel(id));
        QVERIFY(!m_manager->cancel(id));
        QTRY_VERIFY(finished(id));
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, 5);
        QCOMPARE(fileBytes(), QByteArray("<absent>"));
        checkNoLeftovers();
        QCOMPARE(capture.errors(), QStringList());
    }

    // Two downloads to one name: each has its own temporary file, the last to finish wins.
    void sameNameTwiceLastCompleteWins()
    {
        const QByteArray a = packageBytes(3 * 1024 * 1024, 'a');
        const QByteArray b = packageBytes(2 * 1024 * 1024, 'b');
        m_server->setHandler([a, b](const HttpServer::Request &request) {
            return HttpServer::Response::text(200, request.path == QLatin1String("/a") ? a : b,
                                              "application/octet-stream");
        });
        const QString first = enqueue(m_server->url(QStringLiteral("/a")).toString());
        const QString second = enqueue(m_server->url(QStringLiteral("/b")).toString());
        QVERIFY(first != second);
        QTRY_VERIFY_WITH_TIMEOUT(finished(first) && finished(second), 20000);
        checkSequence(first);
        checkSequence(second);
        QCOMPARE(reportsOf(first).back().status, 3);
        QCOMPARE(reportsOf(second).back().status, 3);
        QString last;
        for (const Report &r : m_reports) {
            if (r.status == 3)
                last = r.id;
        }
        QVERIFY(fileBytes() == (last == first ? a : b));
        checkNoLeftovers();
    }

    void largeBodyReportsThrottledProgress()
    {
        HttpServer::Response big;
        big.generatedSize = 64 * 1024 * 1024;
        big.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
        m_server->setHandler([big](const HttpServer::Request &) { return big; });
        const QString id = enqueue(m_server->url(QStringLiteral("/big")).toString());
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 60000);
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, 3);
        QCOMPARE(QFileInfo(target()).size(), big.generatedSize);
    }

    void openHandsTheFileOrItsFolder_data()
    {
        QTest::addColumn<bool>("desktopKnowsType");
        QTest::newRow("desktop knows .apk") << true;
        QTest::newRow("no handler for .apk") << false;
    }
    void openHandsTheFileOrItsFolder()
    {
        QFETCH(bool, desktopKnowsType);
        const QString mime =
            QMimeDatabase().mimeTypeForFile(target(), QMimeDatabase::MatchExtension).name();
        if (desktopKnowsType)
            m_opener->handlers << mime;
        m_server->setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, kPackage, "application/octet-stream");
        });
        const QString id = enqueue(m_server->url(QStringLiteral("/app.apk")).toString());
        QTRY_VERIFY(finished(id));
        std::optional<Result<bool>> opened;
        m_manager->open(id, [&](const Result<bool> &r) { opened = r; });
        QTRY_VERIFY(opened);
        QVERIFY(opened->ok());
        QCOMPARE(m_opener->asked, QStringList{mime});
        QCOMPARE(m_opener->opened,
                 QList<QUrl>{QUrl::fromLocalFile(desktopKnowsType ? target() : m_dir->path())});
    }

    void openFailsForUnfinishedTasks()
    {
        m_server->setHandler(
            [](const HttpServer::Request &) { return HttpServer::Response::text(404, "gone"); });
        const QString failed = enqueue(m_server->url(QStringLiteral("/x")).toString());
        QTRY_VERIFY(finished(failed));
        for (const QString &id : {failed, QStringLiteral("no-such-task")}) {
            std::optional<Result<bool>> opened;
            m_manager->open(id, [&](const Result<bool> &r) { opened = r; });
            QTRY_VERIFY(opened);
            QVERIFY(!opened->ok());
            QVERIFY(opened->error().contains(id));
        }
        QVERIFY(m_opener->opened.isEmpty());
    }

    void idsAreUniqueAcrossManagers()
    {
        const QString a = enqueue(QStringLiteral("ftp://x/1"));
        makeManager();
        const QString b = enqueue(QStringLiteral("ftp://x/2"));
        QVERIFY(a != b);
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
