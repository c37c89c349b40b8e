/*
 * Runs a download manager against two local test servers and checks what the caller hears, what
 * the folder holds and which texts explain a failure. Each test starts a task through a shared
 * helper, which collects the status reports together with the time on the test's scheduler; the
 * test then spins the event loop until a final report arrives. One rule set for the order of
 * reports is shared by many of the tests, and the larger tables compare the whole folder byte for
 * byte before and after. Tests about timeouts replace the services with a hand-moved clock before
 * they build a new manager, so time limits are checked without waiting for them. Tests that need
 * an earlier download on disk mark it with an extended attribute and are skipped where the file
 * system keeps none.
 */
#include "core/console.h"
#include "downloads/httpDownloadManager.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/faultserver.h"
#include "support/loopbackserver.h"
#include "support/selfSigned.h"
#include "support/zipmaker.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <sys/xattr.h>

using namespace orvo;
using namespace orvo::test;

// QTest stores a table's values in QVariant, so the answer type must be known to the meta-type
// system before addColumn and QFETCH can carry it. The macro has to stand at global scope, outside
// any namespace, hence the full name.
Q_DECLARE_METATYPE(orvo::test::HttpServer::Response)

namespace {

// What the target name holds after a row.
enum FileState
{
    // No file has the name after the row. fetchAs adds nothing to the expected folder for this
    // value or for Earlier; the two differ only in what the row put there beforehand.
    Absent,
    Earlier, // the earlier file, byte for byte
    New,     // the package
    Beside,  // the earlier file, and the package under "name (2).ext"
};

// What the target name holds before a row.
enum EarlierFile
{
    // Rows with this value or with Unowned run on any file system. Only Owned needs extended
    // attributes and can lead to a skip.
    NoEarlier,
    Owned,   // an earlier download of the same URL (its recorded origin)
    Unowned, // the user's own file: no recorded origin
};

// A whole package of exactly `size` bytes: a ZIP archive with AndroidManifest.xml (an .apk) or
// with Payload/ (an .ipa), padded by a stored entry.
QByteArray packageBytes(qsizetype size, char seed = 'p', bool ipa = false)
{
    // Entry names alone make the archive an .apk or an .ipa here: the first entry marks the kind,
    // the second carries the padding. The contents are dummies.
    const QByteArray first = ipa ? "Payload/Tarn.app/Info.plist" : "AndroidManifest.xml";
    const QByteArray blob = ipa ? "Payload/Tarn.app/Tarn" : "classes.dex";
    // Measures the archive with an empty second entry, so the filler can make up the exact
    // difference. This works because the entry is stored uncompressed: each filler byte adds one
    // byte to the file. The size asked for must be at least this overhead, otherwise the loop adds
    // nothing and the result is larger than asked.
    const qsizetype overhead = makeZip({{first, "<x/>"}, {blob, {}}}).size();
    QByteArray filler;
    filler.reserve(size - overhead);
    // The bytes repeat with a period of 13 and start at the seed: for 'p' they are p, w, q, x and
    // so on. Different seeds therefore give archives that differ in content even at equal size,
    // which lets a test tell which body ended up in a file.
    for (qsizetype i = 0; i < size - overhead; ++i)
        filler.append(char(seed + (i * 7) % 13));
    return makeZip({{first, "<x/>"}, {blob, filler}});
}

// The bodies differ in size and seed, so a byte comparison cannot mistake the earlier file for the
// new package or for the neighbour.
const QByteArray kEarlier = packageBytes(5000, 'e');
// The size is 307200 bytes, a multiple of 100, so one percent is exactly 3072 bytes.
// stalledTransferTimesOut relies on that and checks it.
const QByteArray kPackage = packageBytes(300 * 1024);
const QByteArray kIpa = packageBytes(40 * 1024, 'i', /*ipa=*/true);
const QByteArray kNeighbour = packageBytes(700, 'n'); // another build in the same folder
constexpr char kNoAttributes[] =
    "this file system keeps no user attributes: no earlier file is known to be ours";

// An answer written byte for byte.
orvo::test::HttpServer::Response raw(const QByteArray &bytes)
{
    // Only the raw bytes are set; the row adds hold or reset afterwards when the connection must
    // do something special.
    orvo::test::HttpServer::Response r;
    r.raw = bytes;
    return r;
}

// Writes each chunk as its size in hexadecimal, a line end, the data and a line end: 1000 bytes
// get the size line "3e8". The closing zero chunk is left to the caller, so a row can cut the body
// off or spoil what follows. An empty array in the list would itself write "0" and end the body
// early.
QByteArray chunked(const QList<QByteArray> &chunks)
{
    QByteArray out;
    for (const QByteArray &chunk : chunks)
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return out;
}

// Ends with the blank line that closes the head, so a row can append its chunks directly.
const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

// One call of the manager's callback. The status runs from 1 (accepted) over 2 (running) to one
// final value: 3 complete, 4 failed or 5 cancelled.
struct Report
{
    QString id;
    int status;
    int progress;
    qint64 at; // on the scheduler's clock
};

// After one of these values no further report for the task may come; checkSequence enforces it.
bool isFinal(int status)
{
    return status == 3 || status == 4 || status == 5;
}

} // namespace

// Holds the fixture that init builds anew for each test or data row. The reports and ids are
// shared by all tasks of one test and survive a second makeManager, so a test can replace the
// manager and still look up earlier tasks by id.
class TestDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServices> m_services;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<FaultServer> m_faults; // for the broken answers
    std::shared_ptr<FakeOpener> m_opener;
    std::unique_ptr<HttpDownloadManager> m_manager;
    std::vector<Report> m_reports;
    QStringList m_ids; // ids in the caller's hands
    // True only while the enqueue helper is inside the manager's call. The callback reads it to
    // catch a report sent before the caller has the id.
    bool m_inEnqueue = false;
    // Copied from the options of the current manager, so that checkSequence measures against the
    // interval actually in force, including 0.
    int m_reportIntervalMs = 0; // the manager's, between two running reports
    QStringList m_misordered;   // reports seen inside enqueue or before their id was known

    // The default name in the test's folder, used where a test does not choose another one. The
    // file need not exist.
    QString target() const { return m_dir->filePath(QStringLiteral("app.apk")); }

    // Builds the manager under test and replaces the one before. The opener and the scheduler are
    // overwritten whatever the caller passed, so a test sets only limits, intervals and
    // certificates. m_services must already be the set the test wants, because the scheduler is
    // taken from it here; a test that swaps the clock has to call this again afterwards.
    void makeManager(HttpDownloadManager::Options options = {})
    {
        options.opener = m_opener;
        options.scheduler = m_services->desktop().scheduler; // the test's clock
        // Read before the options are moved into the manager; afterwards their content is not to
        // be relied on.
        m_reportIntervalMs = options.reportIntervalMs;
        const std::shared_ptr<Scheduler> clock = options.scheduler;
        m_manager = std::make_unique<HttpDownloadManager>(std::move(options));
        // The lambda keeps its own reference to the scheduler, so each report is stamped by the
        // clock this manager was given, even if m_services is replaced later. It captures this,
        // and cleanup therefore drops the manager before the rest of the fixture.
        m_manager->registerCallback([this, clock](const QString &id, int status, int progress) {
            // A report counts as misordered when it comes during enqueue or for an id the caller
            // has not been told. It is still recorded below, and checkSequence fails on the list
            // later, because a callback cannot end the test itself.
            if (m_inEnqueue || !m_ids.contains(id))
                m_misordered << id;
            m_reports.push_back({id, status, progress, clock->now()});
        });
    }

    // Starts a task in the test's folder and returns its id. The manager must answer before its
    // enqueue returns: the id is a local filled by reference, and it stays empty when the answer
    // carries none.
    QString enqueue(const QString &url, const QString &fileName = QStringLiteral("app.apk"))
    {
        QString id;
        m_inEnqueue = true;
        m_manager->enqueue(url, m_dir->path(), fileName, false, false,
                           [&](const Result<std::optional<QString>> &r) {
                               // A failing check leaves only the lambda, not the helper. The id is
                               // then still empty, which callers such as fetchAs test for.
                               QVERIFY(r.ok() && r.value());
                               id = *r.value();
                               m_ids << id;
                           });
        m_inEnqueue = false;
        return id;
    }

    // Returns a copy in order of arrival, so a caller can hold it while the event loop adds more
    // reports.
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
        // Looks only at the latest report. A running report after the final one would make the
        // task look unfinished again, and checkSequence would reject it as well.
        const auto reports = reportsOf(id);
        return !reports.empty() && isFinal(reports.back().status);
    }

    // The rules every task's reports keep, whatever happened to it.
    void checkSequence(const QString &id)
    {
        // A valid run is (1, 0), (2, 17), (4, 17): accepted with 0, running, then failed with the
        // progress last seen. A check that fails here returns from this method only; the failure
        // is recorded and the calling test goes on.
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
                // Only a complete task reports 100. A failed or cancelled one repeats the progress
                // of the report before it, so the window's bar does not jump at the end.
                if (r.status == 3)
                    QCOMPARE(r.progress, 100);
                else
                    QCOMPARE(r.progress, reports[i - 1].progress);
                continue;
            }
            QCOMPARE(r.status, 2);
            QVERIFY2(r.progress <= 99, "100 only with complete");
            QVERIFY(r.progress >= reports[i - 1].progress);
            // Two running reports in a row must differ in percent and lie an interval apart. The
            // first running report is exempt: it may follow the accepted report at once and may
            // still say 0. Final reports are exempt from the interval too, as the loop has moved
            // on before this point.
            if (reports[i - 1].status == 2) {
                QVERIFY(r.progress != reports[i - 1].progress);
                QVERIFY2(r.at - reports[i - 1].at >= m_reportIntervalMs,
                         "one running report per interval");
            }
        }
        QCOMPARE(finals, 1);
        QVERIFY(m_misordered.isEmpty());
    }

    // Nothing but the target itself is left in the directory.
    void checkNoLeftovers()
    {
        // Hidden files are listed so that a temporary file left under a dotted name is found. An
        // empty folder passes as well, since a failed task without an earlier file leaves nothing.
        const QStringList entries = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(entries.isEmpty() || entries == QStringList{QStringLiteral("app.apk")},
                 qPrintable(entries.join(QLatin1Char(' '))));
    }

    QByteArray fileBytes() const
    {
        // The marker text tells a file that cannot be opened from one that exists but is empty.
        QFile f(target());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }

    // An earlier file under `name`: an earlier download of `origin` (it records that URL as
    // its origin, as the manager does), else a file of the user's own. False when the file
    // system keeps no user attributes, so that no file there is known to be ours.
    bool writeEarlier(const QString &origin = {}, const QString &name = QStringLiteral("app.apk"))
    {
        // Writes the same bytes whether or not the file is marked as a download, so only the
        // attribute decides how the manager treats it. A write that fails here ends the whole
        // program, because the test would otherwise check a state that was never set up.
        QFile f(m_dir->filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(kEarlier) != kEarlier.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        f.close();
        const QByteArray value = origin.toUtf8();
        // Without an origin no attribute is touched and the result is true on any file system.
        // With one, the URL is stored without a closing zero byte, and flags of 0 let setxattr
        // create or replace the attribute.
        return origin.isEmpty() ||
               setxattr(QFile::encodeName(f.fileName()).constData(), "user.xdg.origin.url",
                        value.constData(), size_t(value.size()), 0) == 0;
    }

    // Every file of the target folder (hidden ones too) with its bytes.
    QMap<QString, QByteArray> folder() const
    {
        // The map sorts by name, so the key lists of two calls can be compared directly.
        // Subfolders are not listed; a test about a directory has to check for it separately.
        QMap<QString, QByteArray> out;
        const QDir dir(m_dir->path());
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            QFile f(dir.filePath(name));
            out.insert(name,
                       f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
        return out;
    }

    QString waitForEnd(const QString &id, int timeoutMs = 20000)
    {
        // QTRY_VERIFY leaves its function with a plain return, which a method returning a QString
        // cannot contain, so the wait sits in a lambda. It keeps processing events while it waits.
        // After a timeout the failure is recorded and the id is returned all the same.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(finished(id), timeoutMs); }();
        return id;
    }

    // One row of a fetch table: the download to `name` ends as the row says, and the folder is
    // byte for byte what it should be (`package` is what a complete download writes).
    void fetchAs(const QString &name, const QByteArray &package,
                 const QString &path = QStringLiteral("/start"))
    {
        QFETCH(HttpServer::Response, response);
        QFETCH(int, earlier);
        QFETCH(int, status);
        QFETCH(int, file);
        QFETCH(QString, reason);
        QFETCH(QString, shortReason);
        // Answers that break the protocol or the connection come from the fault server, the others
        // from the ordinary loopback server. The URL below must be made from the same server, as
        // it carries that server's port.
        HttpServer &server = response.isFault() ? static_cast<HttpServer &>(*m_faults) : *m_server;
        // The path "/pkg" gets the package in any row, and other paths get the row's own answer. A
        // redirect to "/pkg" therefore succeeds, while a redirect to "/start", the default path,
        // meets itself again and loops.
        server.setHandler([response, package](const HttpServer::Request &request) {
            if (request.path == QLatin1String("/pkg"))
                return HttpServer::Response::text(200, package, "application/octet-stream");
            return response;
        });
        // The URL has to be known before the earlier file is written: an Owned file counts as ours
        // only if its recorded origin equals the URL fetched next.
        const QString url = server.url(path).toString();
        if (earlier != NoEarlier && !writeEarlier(earlier == Owned ? url : QString(), name))
            QSKIP(kNoAttributes);
        {
            // A bystander that no row may touch. The inner scope closes the file, which flushes
            // its bytes before folder() reads them.
            QFile neighbour(m_dir->filePath(QStringLiteral("tarn-11.2.0.apk")));
            QVERIFY(neighbour.open(QIODevice::WriteOnly));
            neighbour.write(kNeighbour);
        }
        // Taken after the setup and before the task starts, so what differs afterwards was done by
        // the download.
        const QMap<QString, QByteArray> before = folder();
        console::Capture capture;
        const QString id = enqueue(url, name);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 20000);
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, status);
        // The folder byte for byte: only a complete package replaces the target, and only
        // one this program wrote from the same URL.
        QMap<QString, QByteArray> expected = before;
        const QString numbered = HttpDownloadManager::numberedName(name, 2);
        // New replaces the bytes of an existing entry or adds the name. Beside leaves the earlier
        // entry alone and adds a second one: for "app.apk" the package is expected under "app
        // (2).apk".
        if (file == New)
            expected.insert(name, package);
        if (file == Beside)
            expected.insert(numbered, package);
        const QMap<QString, QByteArray> after = folder();
        // The names are compared first, so a stray or absent file shows up by name. The bytes
        // follow through QVERIFY2, which prints just the file's name instead of a body of 300 KiB.
        QCOMPARE(after.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(m_manager->shortReason(id), shortReason);
        // A complete task prints no error, has no failure reason and names its file. A failed one
        // prints exactly one error line, which holds the id and the row's reason, and has no file
        // path.
        if (status == 3) {
            QCOMPARE(m_manager->filePath(id), m_dir->filePath(file == Beside ? numbered : name));
            QCOMPARE(capture.errors(), QStringList());
            QVERIFY(m_manager->failureReason(id).isEmpty());
        } else {
            QCOMPARE(capture.errors().size(), 1);
            QVERIFY2(capture.errors()[0].contains(id) && capture.errors()[0].contains(reason),
                     qPrintable(capture.errors()[0]));
            QVERIFY2(m_manager->failureReason(id).contains(reason),
                     qPrintable(m_manager->failureReason(id)));
            QVERIFY(m_manager->filePath(id).isEmpty());
        }
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls this before each test function and each data row. The services come first
        // because makeManager takes the scheduler from them; the manager made last has default
        // options, and a test that needs others builds its own.
        m_services = std::make_unique<TestServices>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_server = std::make_unique<LoopbackServer>();
        QVERIFY(m_server->listen());
        m_faults = std::make_unique<FaultServer>();
        QVERIFY(m_faults->listen());
        m_opener = std::make_shared<FakeOpener>();
        m_reports.clear();
        m_ids.clear();
        m_misordered.clear();
        makeManager();
    }
    void cleanup()
    {
        // The manager goes first, since its callback writes into this object and its tasks may
        // still use the servers, the folder and the scheduler. The services, which own the
        // scheduler's side, go last.
        m_manager.reset();
        m_server.reset();
        m_faults.reset();
        m_dir.reset();
        m_services.reset();
    }

    void fetch_data()
    {
        using R = HttpServer::Response;
        QTest::addColumn<R>("response");
        // The three middle columns are int, so rows cast the enumerators: QTest checks the type of
        // each value against its column. The values of a row must also follow the order in which
        // the columns are added.
        QTest::addColumn<int>("earlier");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("reason");      // part of the one error line
        QTest::addColumn<QString>("shortReason"); // the window's line

        R ok = R::text(200, kPackage, "application/vnd.android.package-archive");
        QTest::newRow("200 with length")
            << ok << int(NoEarlier) << 3 << int(New) << QString() << QString();
        QTest::newRow("200 replaces an earlier file")
            << ok << int(Owned) << 3 << int(New) << QString() << QString();
        R noLength = ok;
        // The package is sent without an announced length, so the end of the connection has to
        // mark the end of the body. Further rows use the same value before they append
        // Content-Length headers of their own.
        noLength.announcedLength = -2;
        QTest::newRow("200 without length")
            << noLength << int(Owned) << 3 << int(New) << QString() << QString();
        R octet = R::text(200, kPackage, "application/octet-stream");
        QTest::newRow("redirected to the package")
            << R::redirect("/pkg") << int(Owned) << 3 << int(New) << QString() << QString();

        const QString http404 = QStringLiteral("HTTP 404");
        QTest::newRow("404") << R::text(404, "not here") << int(NoEarlier) << 4 << int(Absent)
                             << http404 << QStringLiteral("服务器返回错误（HTTP 404）");
        QTest::newRow("404 keeps the earlier file")
            << R::text(404, "not here") << int(Owned) << 4 << int(Earlier) << http404
            << QStringLiteral("服务器返回错误（HTTP 404）");
        QTest::newRow("500") << R::text(500, kPackage) << int(Owned) << 4 << int(Earlier)
                             << QStringLiteral("HTTP 500")
                             << QStringLiteral("服务器返回错误（HTTP 500）");
        R dropped = ok;
        // The connection ends after 102400 of the 307200 bytes, a third of the body, although the
        // head announced all of it.
        dropped.dropAfter = 100 * 1024;
        QTest::newRow("dropped mid-body") << dropped << int(Owned) << 4 << int(Earlier) << QString()
                                          << QStringLiteral("下载不完整：连接中断");
        R shortBody = ok;
        // Announces 307210 bytes and sends 307200. The package itself is whole, yet the task must
        // fail because ten announced bytes never come.
        shortBody.announcedLength = kPackage.size() + 10;
        QTest::newRow("fewer bytes than announced")
            << shortBody << int(Owned) << 4 << int(Earlier) << QString()
            << QStringLiteral("下载不完整：连接中断");
        QTest::newRow("login page")
            << R::text(200, "<html><body>Sign in</body></html>", "text/html; charset=utf-8")
            << int(Owned) << 4 << int(Earlier) << QStringLiteral("HTML page")
            << QStringLiteral("服务器返回的不是安装包");
        // The type claims a binary file, so the page must be recognised by its content, past the
        // leading line break and blanks and in any letter case. The padding makes this a long
        // body; the next row has one of only a few bytes.
        QTest::newRow("HTML page sent as a package")
            << R::text(200,
                       "\n  <!DOCTYPE html><html><head><title>Sign in</title></head><body>" +
                           QByteArray(2000, ' ') + "</body></html>",
                       "application/octet-stream")
            << int(Owned) << 4 << int(Earlier) << QStringLiteral("HTML page")
            << QStringLiteral("服务器返回的不是安装包");
        QTest::newRow("short HTML page sent as a package")
            << R::text(200, "<html>x</html>", "application/octet-stream") << int(NoEarlier) << 4
            << int(Absent) << QStringLiteral("HTML page")
            << QStringLiteral("服务器返回的不是安装包");
        R huge = octet;
        // The cast comes before the shift because an int cannot be shifted by 60. The announced
        // size of 2 to the power of 60 bytes exceeds the disk, so the task must fail on the length
        // alone; the body sent is the normal package.
        huge.announcedLength = qint64(1) << 60;
        QTest::newRow("larger than the free space")
            << huge << int(Owned) << 4 << int(Earlier) << QStringLiteral("free space")
            << QStringLiteral("磁盘空间不足");
        QTest::newRow("redirect to ftp")
            << R::redirect("ftp://127.0.0.1/app.apk") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("refused redirect") << QStringLiteral("重定向被拒绝");
        QTest::newRow("redirect to a local file")
            << R::redirect("file:///etc/passwd") << int(NoEarlier) << 4 << int(Absent)
            << QStringLiteral("refused redirect") << QStringLiteral("重定向被拒绝");
        // The answer points at the path it was asked for, so each hop gets the same redirect. The
        // manager has to stop by a limit of its own instead of following without end.
        QTest::newRow("redirect loop")
            << R::redirect("/start") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("redirects") << QStringLiteral("重定向被拒绝");

        // Answers that carry no whole package, and the sound ones beside them.
        QTest::newRow("203 is a package") << R::text(203, kPackage, "application/octet-stream")
                                          << int(Owned) << 3 << int(New) << QString() << QString();
        QTest::newRow("chunked") << raw(kChunkedHead +
                                        chunked({kPackage.left(1000), kPackage.mid(1000)}) +
                                        "0\r\n\r\n")
                                 << int(Owned) << 3 << int(New) << QString() << QString();
        R chunkedByLibrary = octet;
        chunkedByLibrary.chunked = true;
        QTest::newRow("chunked by the server library")
            << chunkedByLibrary << int(Owned) << 3 << int(New) << QString() << QString();
        // The first size line is "3e8;name=x", hexadecimal 3e8 being 1000 bytes, and a trailer
        // line follows the zero chunk. Neither the extension nor the trailer may end up in the
        // saved file, which is compared byte for byte.
        QTest::newRow("chunked with extensions and trailers")
            << raw(kChunkedHead + "3e8;name=x\r\n" + kPackage.left(1000) + "\r\n" +
                   chunked({kPackage.mid(1000)}) + "0\r\nX-Sum: 1\r\n\r\n")
            << int(Owned) << 3 << int(New) << QString() << QString();
        R sameLengthTwice = octet;
        sameLengthTwice.announcedLength = -2;
        // Two equal lengths do not contradict each other, so the package is accepted. The row with
        // 1000 beside the real size is the counterpart that fails.
        sameLengthTwice.headers.append(qMakePair(QByteArray("Content-Length"),
                                                 QByteArray(QByteArray::number(kPackage.size()))));
        sameLengthTwice.headers.append(qMakePair(QByteArray("Content-Length"),
                                                 QByteArray(QByteArray::number(kPackage.size()))));
        QTest::newRow("the same Content-Length twice")
            << sameLengthTwice << int(Owned) << 3 << int(New) << QString() << QString();

        R noContent;
        noContent.status = 204;
        QTest::newRow("204") << noContent << int(Owned) << 4 << int(Earlier)
                             << QStringLiteral("HTTP 204")
                             << QStringLiteral("服务器返回的不是安装包");
        QTest::newRow("200 with Content-Length 0")
            << R::text(200, "", "application/octet-stream") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("empty body") << QStringLiteral("服务器返回的不是安装包");
        R emptyNoLength = R::text(200, "", "application/octet-stream");
        emptyNoLength.announcedLength = -2;
        QTest::newRow("200 without length and empty")
            << emptyNoLength << int(Owned) << 4 << int(Earlier) << QStringLiteral("empty body")
            << QStringLiteral("服务器返回的不是安装包");
        QTest::newRow("empty chunked body")
            << raw(kChunkedHead + "0\r\n\r\n") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("empty body") << QStringLiteral("服务器返回的不是安装包");
        // The client sent no range request, so a partial answer cannot be the whole package,
        // however well formed it is. The headers say bytes 0 to 999 of 307200.
        R partial = R::text(206, kPackage.left(1000), "application/octet-stream");
        partial.headers.append(qMakePair(QByteArray("Content-Range"),
                                         "bytes 0-999/" + QByteArray::number(kPackage.size())));
        QTest::newRow("206 not asked for")
            << partial << int(Owned) << 4 << int(Earlier) << QStringLiteral("HTTP 206")
            << QStringLiteral("下载失败");
        // The two headers say 1000 and 307200. Going by either one would be a guess about where
        // the body ends, so the answer as a whole is refused.
        R conflicting = octet;
        conflicting.announcedLength = -2;
        conflicting.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("1000")));
        conflicting.headers.append(qMakePair(QByteArray("Content-Length"),
                                             QByteArray(QByteArray::number(kPackage.size()))));
        QTest::newRow("two conflicting Content-Length")
            << conflicting << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("conflicting Content-Length") << QStringLiteral("下载失败");
        // The same contradiction inside one header, "1000, 307200". It shows that the lists are
        // taken apart and compared and not just read up to the comma.
        R listed = octet;
        listed.announcedLength = -2;
        listed.headers.append(
            qMakePair(QByteArray("Content-Length"),
                      QByteArray("1000, " + QByteArray::number(kPackage.size()))));
        QTest::newRow("conflicting lengths in one header")
            << listed << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("conflicting Content-Length") << QStringLiteral("下载失败");
        R badLength = octet;
        badLength.announcedLength = -2;
        // The value starts with digits, so a lenient parser would read 12. It must be refused as
        // malformed.
        badLength.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("12ab")));
        QTest::newRow("malformed Content-Length")
            << badLength << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("malformed Content-Length") << QStringLiteral("下载失败");
        // The first chunk of 1000 bytes is sound, and "zz" stands where the next hexadecimal size
        // belongs. The error comes after data has already been accepted, so the earlier file must
        // survive a failure in mid-body as well.
        QTest::newRow("garbage chunk size")
            << raw(kChunkedHead + chunked({kPackage.left(1000)}) + "zz\r\n" + kPackage.mid(1000) +
                   "\r\n0\r\n\r\n")
            << int(Owned) << 4 << int(Earlier) << QStringLiteral("malformed chunk size")
            << QStringLiteral("下载失败");
        // The size line "10" is hexadecimal and means 16 bytes, but 40 follow. After 16 bytes a
        // line end is due, and the reader finds more data instead.
        QTest::newRow("chunk longer than its size")
            << raw(kChunkedHead + "10\r\n" + kPackage.left(40) + "\r\n0\r\n\r\n") << int(Owned) << 4
            << int(Earlier) << QStringLiteral("chunk longer") << QStringLiteral("下载失败");
        // The chunk announces 1000 bytes and the connection ends after 500. This counts as an
        // interrupted download, not as a malformed one, so the window shows the text for a lost
        // connection.
        QTest::newRow("chunked body cut off")
            << raw(kChunkedHead + "3e8\r\n" + kPackage.left(500)) << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("inside the chunked body") << QStringLiteral("下载不完整：连接中断");
        // The head names two codings. Undoing only the chunks would save a body that the header
        // says is still compressed, so the answer is refused by its header.
        QTest::newRow("unknown transfer coding")
            << raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                   chunked({kPackage}) + "0\r\n\r\n")
            << int(Owned) << 4 << int(Earlier) << QStringLiteral("transfer coding")
            << QStringLiteral("服务器返回了不支持的编码");
        QTest::newRow("not HTTP") << raw("SSH-2.0-OpenSSH_9.2\r\n\r\n") << int(Owned) << 4
                                  << int(Earlier) << QStringLiteral("not an HTTP answer")
                                  << QStringLiteral("下载失败");
        QTest::newRow("closed before an answer")
            << raw("HTTP/1.1 200 OK\r\nContent-") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("before a complete") << QStringLiteral("下载不完整：连接中断");

        // Bodies that end early without a length: only the package check tells them.
        const QByteArray noLengthHead = "HTTP/1.1 200 OK\r\nContent-Type: "
                                        "application/octet-stream\r\nConnection: close\r\n\r\n";
        // In such an answer the closed connection is the regular end of the body, so HTTP alone
        // cannot tell half a file from a whole one. A ZIP archive keeps its directory at the end,
        // and the first 153600 bytes do not contain it.
        const QByteArray half = kPackage.left(kPackage.size() / 2);
        const QString cut = QStringLiteral("下载不完整：连接中断");
        QTest::newRow("no length, cut at half")
            << raw(noLengthHead + half) << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("without a length") << cut;
        // The same half body, but the connection is reset instead of closed. The wording of the
        // error line is left open here; the window's text has to be the same as for a plain close.
        R reset = raw(noLengthHead + half);
        reset.reset = true;
        QTest::newRow("no length, cut at half by a reset")
            << reset << int(Owned) << 4 << int(Earlier) << QString() << cut;
        QTest::newRow("HTTP/1.0, cut at half")
            << raw("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + half)
            << int(Owned) << 4 << int(Earlier) << QStringLiteral("without a length") << cut;
        const QString notAPackage = QStringLiteral("服务器返回的不是安装包");
        // The archive is complete but holds Payload/ and no AndroidManifest.xml, so a check for a
        // sound ZIP alone would let it through. The window must not call it an interrupted
        // download.
        QTest::newRow("a whole ZIP of another kind")
            << R::text(200, kIpa, "application/octet-stream") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("not an .apk package") << notAPackage;
        // The error line gives the type and the size as well as the kind expected: the sentence
        // sent is 28 characters long, hence 28 bytes.
        QTest::newRow("a text page")
            << R::text(200, "Error: the build was deleted") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("(text/plain) of 28 bytes is not an .apk package") << notAPackage;
        // The header names a coding the client did not ask for. The body here is in fact the plain
        // package, which shows that the header alone decides.
        R gzip = ok;
        gzip.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        QTest::newRow("gzip though identity was asked")
            << gzip << int(Owned) << 4 << int(Earlier) << QStringLiteral("content coding")
            << QStringLiteral("服务器返回了不支持的编码");
        R identity = ok;
        identity.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("identity")));
        QTest::newRow("identity named")
            << identity << int(Owned) << 3 << int(New) << QString() << QString();

        // A file of the user's own under the name is never replaced.
        QTest::newRow("an unowned file is kept")
            << ok << int(Unowned) << 3 << int(Beside) << QString() << QString();
        QTest::newRow("an unowned file and a failure")
            << R::text(404, "not here") << int(Unowned) << 4 << int(Earlier) << http404
            << QStringLiteral("服务器返回错误（HTTP 404）");

        // Heads that are no HTTP/1.1 head; held open, so only a reason found at once ends them.
        R bareLf = raw("HTTP/1.1 200 OK\nContent-Type: application/octet-stream\nContent-Length: " +
                       QByteArray::number(kPackage.size()) + "\n\n" + kPackage);
        bareLf.hold = true;
        QTest::newRow("bare LF head") << bareLf << int(Owned) << 4 << int(Earlier)
                                      << QStringLiteral("bare LF") << QStringLiteral("下载失败");
        QByteArray interims;
        // Each interim answer is 25 bytes long. The loop stops after 2622 of them, at 65550 bytes,
        // the first total above the 65536 of 64 KiB. As the connection stays open, only a limit on
        // these answers can end the task in time.
        while (interims.size() <= 64 * 1024)
            interims += "HTTP/1.1 100 Continue\r\n\r\n";
        R endless = raw(interims);
        endless.hold = true;
        QTest::newRow("more than 64 KiB of 100 Continue")
            << endless << int(Owned) << 4 << int(Earlier) << QStringLiteral("interim (1xx)")
            << QStringLiteral("下载失败");
        // Two interim answers come before the real one. They have to be skipped without being
        // taken for the final status or for part of the body.
        QTest::newRow("100 Continue, then the package")
            << raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: " +
                   QByteArray::number(kPackage.size()) + "\r\n\r\n" + kPackage)
            << int(Owned) << 3 << int(New) << QString() << QString();
    }
    void fetch() { fetchAs(QStringLiteral("app.apk"), kPackage); }

    // The kind to check comes from the file's name: an .ipa's rules for "tarn.ipa".
    void fetchIpa_data()
    {
        using R = HttpServer::Response;
        QTest::addColumn<R>("response");
        QTest::addColumn<int>("earlier");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("shortReason");
        const QString notAPackage = QStringLiteral("服务器返回的不是安装包");
        QTest::newRow("an .ipa") << R::text(200, kIpa, "application/octet-stream") << int(Owned)
                                 << 3 << int(New) << QString() << QString();
        QTest::newRow("a text page")
            << R::text(200, "Error: the build was deleted") << int(Owned) << 4 << int(Earlier)
            << QStringLiteral("(text/plain) of 28 bytes is not an .ipa package") << notAPackage;
        QTest::newRow("a text page, no earlier file")
            << R::text(200, "Error: the build was deleted") << int(NoEarlier) << 4 << int(Absent)
            << QStringLiteral("not an .ipa package") << notAPackage;
        QTest::newRow("an .apk") << R::text(200, kPackage, "application/octet-stream") << int(Owned)
                                 << 4 << int(Earlier) << QStringLiteral("not an .ipa package")
                                 << notAPackage;
    }
    void fetchIpa() { fetchAs(QStringLiteral("tarn.ipa"), kIpa, QStringLiteral("/b/tarn.ipa")); }

    // The file's name gives the kind to check, else its URL; any other body is kept as it is.
    void packageKindOfNameOrUrl_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        // The same text body is a success or a failure depending only on which kind the name or
        // the URL asks for. This row names no package kind in either place, so nothing is checked
        // and the file is saved.
        QTest::newRow("text for a text file") << "/notes.txt"
                                              << "notes.txt" << 3;
        QTest::newRow("no kind in the name, .ipa in the URL") << "/b/tarn.ipa"
                                                              << "tarn" << 4;
        QTest::newRow(".apk in the name, none in the URL") << "/download?id=3"
                                                           << "tarn.apk" << 4;
    }
    void packageKindOfNameOrUrl()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(int, status);
        m_server->setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, "Error: the build was deleted");
        });
        const QString id = enqueue(m_server->url(path).toString(), name);
        waitForEnd(id);
        QCOMPARE(reportsOf(id).back().status, status);
        // A body refused by the package check must leave no file at all, not even a temporary one.
        QCOMPARE(folder().keys(), status == 3 ? QStringList{name} : QStringList());
    }

    // Interim answers are not progress: a server that sends nothing but "100 Continue", one
    // every 100 ms, fails by the stall rule as a silent one does.
    void endlessInterimAnswersStall()
    {
        m_services.reset();
        m_services = std::make_unique<TestServices>(true);
        HttpDownloadManager::Options options;
        options.stallTimeoutMs = 2000;
        makeManager(options);
        HttpServer::Response held;
        held.raw = "HTTP/1.1 100 Continue\r\n\r\n";
        held.hold = true;
        m_faults->setHandler([held](const HttpServer::Request &) { return held; });
        const QString url = m_faults->url(QStringLiteral("/app.apk")).toString();
        if (!writeEarlier(url))
            QSKIP(kNoAttributes);
        const QString id = enqueue(url);
        // Waits until the request has arrived before the clock moves, so the time to connect does
        // not count towards the stall limit.
        QTRY_COMPARE(m_faults->requests().size(), 1);
        // Each round moves the clock by 100 ms and sends one more interim answer. The bound of
        // 5000 ms ends the loop even if the task never fails.
        while (!finished(id) && m_services->clock->now() < 5000) {
            m_services->clock->advance(100);
            m_faults->sendHeld("HTTP/1.1 100 Continue\r\n\r\n");
            QTest::qWait(5); // the bytes reach the client (no timing is read from this)
        }
        QVERIFY(finished(id));
        const qint64 failedAt = m_services->clock->now();
        // The upper bound of 2300 is the 2000 ms limit, a tenth of it for the interval between
        // checks and one 100 ms step of this loop.
        QVERIFY2(failedAt >= 2000 && failedAt <= 2300, qPrintable(QString::number(failedAt)));
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, 4);
        QVERIFY(m_manager->failureReason(id).contains(QStringLiteral("no data")));
        QCOMPARE(m_manager->shortReason(id), QStringLiteral("下载超时：服务器没有响应"));
        QVERIFY(fileBytes() == kEarlier);
        checkNoLeftovers();
    }

    // A file the user puts under the name while the body arrives is kept as well.
    void aFileMadeDuringTheDownloadIsKept()
    {
        HttpServer::Response slow;
        slow.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kPackage.size()) +
                   "\r\n\r\n" + kPackage.left(1000);
        slow.hold = true;
        m_faults->setHandler([slow](const HttpServer::Request &) { return slow; });
        const QString id = enqueue(m_faults->url(QStringLiteral("/app.apk")).toString());
        // Two reports mean that the answer was accepted and the body has begun. Only then is the
        // user's file written, so looking at the name at the start of the task is not enough; the
        // manager has to look again before it puts the package in place.
        QTRY_VERIFY(reportsOf(id).size() >= 2);
        writeEarlier(); // the user's own, no origin
        m_faults->sendHeld(kPackage.mid(1000));
        waitForEnd(id);
        QCOMPARE(reportsOf(id).back().status, 3);
        const QString beside = m_dir->filePath(QStringLiteral("app (2).apk"));
        QCOMPARE(m_manager->filePath(id), beside);
        QVERIFY(fileBytes() == kEarlier);
        QVERIFY(folder().value(QStringLiteral("app (2).apk")) == kPackage);
        QCOMPARE(folder().size(), 2);
    }

    // The window's line for each cause, and none unless the task failed.
    void shortReasons()
    {
        using C = HttpDownloadManager::Cause;
        // Only this cause carries a number into the text; the calls below leave the status out.
        QCOMPARE(HttpDownloadManager::shortText(C::HttpStatus, 503),
                 QStringLiteral("服务器返回错误（HTTP 503）"));
        QCOMPARE(HttpDownloadManager::shortText(C::Connect), QStringLiteral("无法连接服务器"));
        QCOMPARE(HttpDownloadManager::shortText(C::DiskFull), QStringLiteral("磁盘空间不足"));
        QCOMPARE(HttpDownloadManager::shortText(C::CannotWrite),
                 QStringLiteral("无法写入下载文件夹"));
        QCOMPARE(HttpDownloadManager::shortText(C::Other), QStringLiteral("下载失败"));
        QCOMPARE(HttpDownloadManager::shortText(C::None), QString());

        // Nobody listens on this port: refused at once.
        QTcpServer closed;
        // Listening on port 0 lets the system pick a free port. Closing the server again leaves a
        // number on which nothing is likely to listen, so the connection is refused and does not
        // have to time out.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        const QString refused = enqueue(QStringLiteral("http://127.0.0.1:%1/app.apk").arg(port));
        waitForEnd(refused);
        QCOMPARE(reportsOf(refused).back().status, 4);
        QCOMPARE(m_manager->shortReason(refused), QStringLiteral("无法连接服务器"));

        // A download folder that cannot be made (a file holds its name).
        QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
        // A plain file stands where the parent folder would have to be, so "blocker/sub" cannot be
        // created whatever rights the user has.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString unwritable;
        // Calls the manager directly because the helper passes the test's own folder. The id goes
        // into m_ids within the answer, otherwise the callback would list its reports as
        // misordered.
        m_manager->enqueue(QStringLiteral("http://127.0.0.1:1/app.apk"),
                           blocker.fileName() + QStringLiteral("/sub"), QStringLiteral("app.apk"),
                           false, false, [&](const Result<std::optional<QString>> &r) {
                               unwritable = *r.value();
                               m_ids << unwritable;
                           });
        waitForEnd(unwritable);
        QCOMPARE(reportsOf(unwritable).back().status, 4);
        QCOMPARE(m_manager->shortReason(unwritable), QStringLiteral("无法写入下载文件夹"));

        // A completed task and an id nobody knows both give no text, so the window can ask about
        // any id without checking its state first.
        m_server->setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, kPackage, "application/octet-stream");
        });
        const QString done = enqueue(m_server->url(QStringLiteral("/app.apk")).toString());
        waitForEnd(done);
        QCOMPARE(reportsOf(done).back().status, 3);
        QCOMPARE(m_manager->shortReason(done), QString());
        QCOMPARE(m_manager->shortReason(QStringLiteral("no-such-task")), QString());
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
        // 252 letters and ".apk" make 256 bytes, one more than the 255 allowed.
        QTest::newRow("name longer than 255 bytes")
            << QStringLiteral("http://127.0.0.1:1/app.apk")
            << QString(252, QLatin1Char('a')) + QStringLiteral(".apk");
        // U+5305 takes three bytes in UTF-8, so the name has only 90 characters but 86 times 3
        // plus 4, that is 262 bytes. The limit must therefore count bytes and not characters.
        QTest::newRow("name of 86 three-byte characters")
            << QStringLiteral("http://127.0.0.1:1/app.apk")
            << QString(86, QChar(0x5305)) + QStringLiteral(".apk");
    }
    void refusedAtOnce()
    {
        QFETCH(QString, url);
        QFETCH(QString, fileName);
        console::Capture capture;
        const QString id = enqueue(url, fileName);
        QVERIFY(!id.isEmpty());
        // Checked before the event loop runs again: even a refusal known at once has to be
        // reported later, when the caller holds the id.
        QVERIFY(m_reports.empty()); // never reported inside enqueue
        QTRY_VERIFY(finished(id));
        checkSequence(id);
        // Exactly the accepted report and the failure. A running report here would mean that the
        // task had got as far as a transfer.
        QCOMPARE(reportsOf(id).size(), size_t(2));
        QCOMPARE(reportsOf(id).back().status, 4);
        QCOMPARE(capture.errors().size(), 1);
        QVERIFY(
            capture.errors()[0].startsWith(QStringLiteral("Download ") + id + QLatin1Char(' ')));
        QVERIFY(m_server->requests().isEmpty() && m_faults->requests().isEmpty());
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
        // QUrl turns the scheme into lower case, so mixed case must not get round the rule that
        // https never steps down to http.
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

    // Silence is found within a tenth of the limit: not before 2000 ms, by 2200 ms.
    void stalledTransferTimesOut()
    {
        m_services.reset(); // before the next one: its end puts the real clock back
        m_services = std::make_unique<TestServices>(true); // a clock moved by hand
        HttpDownloadManager::Options options;
        options.stallTimeoutMs = 2000;
        // No transfer can be slower than 0 bytes per second, so only the rule about silence can
        // end this task.
        options.minBytesPerSecond = 0;
        // With no interval between reports each new percent is sent, and the report of 17 that the
        // test waits for cannot be held back.
        options.reportIntervalMs = 0; // every whole percent
        makeManager(options);
        HttpServer::Response stalled =
            HttpServer::Response::text(200, kPackage, "application/octet-stream");
        // Silent after exactly 17 %: the report of 17 % says every byte sent has been read.
        QCOMPARE(kPackage.size() % 100, 0);
        // One percent is 3072 bytes, so the server falls silent after 52224. All of them must have
        // been read before the clock moves, or a late read would start the silence anew and shift
        // the expected time.
        stalled.stallAfter = kPackage.size() / 100 * 17;
        m_faults->setHandler([stalled](const HttpServer::Request &) { return stalled; });
        if (!writeEarlier(m_faults->url(QStringLiteral("/app.apk")).toString()))
            QSKIP(kNoAttributes);
        console::Capture capture;
        const QString id = enqueue(m_faults->url(QStringLiteral("/app.apk")).toString());
        QTRY_VERIFY(reportsOf(id).size() >= 2 && reportsOf(id).back().progress == 17);
        // The single jump stops 50 ms short of the limit. From there the clock goes in steps of 10
        // ms, so the time of the failure is known to within one step.
        m_services->clock->advance(1950);
        QTest::qWait(0);
        QVERIFY(!finished(id)); // not yet: 1.95 s of silence
        qint64 failedAt = 0;
        while (!finished(id) && m_services->clock->now() < 5000) {
            m_services->clock->advance(10);
            QCoreApplication::processEvents();
            failedAt = m_services->clock->now();
        }
        QVERIFY(finished(id));
        QVERIFY2(failedAt >= 2000 && failedAt <= 2200, qPrintable(QString::number(failedAt)));
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, 4);
        QVERIFY(fileBytes() == kEarlier);
        checkNoLeftovers();
        QCOMPARE(capture.errors().size(), 1);
        QVERIFY(capture.errors()[0].contains(QStringLiteral("no data")));
    }

    // A server that drips stays under the rate limit and fails when the window is over; one
    // that keeps up completes though it takes longer than the window.
    void slowTransfer_data()
    {
        QTest::addColumn<int>("bytesPerStep"); // every 500 ms on the test's clock
        QTest::addColumn<int>("status");
        // One byte per 500 ms is 2 bytes per second, far below the limit of 1024. The other row
        // sends 2048 per step, that is 4096 per second.
        QTest::newRow("one byte per 500 ms") << 1 << 4;
        QTest::newRow("2 KiB per 500 ms") << 2048 << 3;
    }
    void slowTransfer()
    {
        QFETCH(int, bytesPerStep);
        QFETCH(int, status);
        m_services.reset();
        m_services = std::make_unique<TestServices>(true);
        HttpDownloadManager::Options options;
        // Far longer than the pause of 500 ms between drips, so the stall rule stays out of the
        // way and the rate rule decides alone.
        options.stallTimeoutMs = 10000;
        options.minBytesPerSecond = 1024;
        options.minRateWindowMs = 3000;
        makeManager(options);
        // At 2048 bytes per step the 20480 bytes need ten steps, or 5000 ms. That is longer than
        // the window of 3000 ms, so the row shows that a long transfer is fine as long as it keeps
        // up.
        const QByteArray body = packageBytes(20 * 1024);
        HttpServer::Response slow;
        slow.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n";
        // The answer holds only the head and the connection stays open; the loop below sends the
        // body piece by piece.
        slow.hold = true;
        m_faults->setHandler([slow](const HttpServer::Request &) { return slow; });
        if (!writeEarlier(m_faults->url(QStringLiteral("/app.apk")).toString()))
            QSKIP(kNoAttributes);
        console::Capture capture;
        const QString id = enqueue(m_faults->url(QStringLiteral("/app.apk")).toString());
        QTRY_VERIFY(reportsOf(id).size() >= 2); // the answer has been accepted
        qint64 sent = 0;
        // The bound on the clock ends the loop if the slow row never fails: at one byte per step
        // the body would take 20480 steps.
        while (sent < body.size() && m_services->clock->now() < 20000) {
            m_services->clock->advance(500);
            QCoreApplication::processEvents();
            if (finished(id))
                break;
            const QByteArray drip = body.mid(sent, bytesPerStep);
            m_faults->sendHeld(drip);
            sent += drip.size();
            // Read before the clock moves on: the percent tells (when it can change).
            if (bytesPerStep > 1)
                QTRY_VERIFY(finished(id) || reportsOf(id).back().progress ==
                                                std::min<qint64>(99, sent * 100 / body.size()));
            else
                QTest::qWait(5);
        }
        QTRY_VERIFY(finished(id));
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, status);
        if (status == 4) {
            // Failed when the 3 s window was over, checked every 300 ms.
            QVERIFY2(m_services->clock->now() >= 3000 && m_services->clock->now() <= 3500,
                     qPrintable(QString::number(m_services->clock->now())));
            QVERIFY(fileBytes() == kEarlier);
            QCOMPARE(capture.errors().size(), 1);
            QVERIFY2(capture.errors()[0].contains(QStringLiteral("slower than 1 KiB/s for 3 s")),
                     qPrintable(capture.errors()[0]));
        } else {
            QVERIFY(m_services->clock->now() > 3000);
            QVERIFY(fileBytes() == body);
        }
        checkNoLeftovers();
    }

    void canceledTaskLeavesNothing()
    {
        HttpServer::Response stalled =
            HttpServer::Response::text(200, kPackage, "application/octet-stream");
        stalled.stallAfter = 50 * 1024;
        m_faults->setHandler([stalled](const HttpServer::Request &) { return stalled; });
        console::Capture capture;
        const QString id = enqueue(m_faults->url(QStringLiteral("/app.apk")).toString());
        QTRY_VERIFY(reportsOf(id).size() >= 2);
        // The first call accepts the cancellation and the second finds nothing left to cancel. The
        // final report still comes through the event loop, as the wait below shows, and it arrives
        // once.
        QVERIFY(m_manager->cancel(id));
        QVERIFY(!m_manager->cancel(id));
        QTRY_VERIFY(finished(id));
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, 5);
        QCOMPARE(m_manager->shortReason(id), QString()); // cancelled, not failed
        QCOMPARE(fileBytes(), QByteArray("<absent>"));
        checkNoLeftovers();
        QCOMPARE(capture.errors(), QStringList());
    }

    // Two downloads to one name at once: the later one writes "app (2).apk"; each task's file
    // and open() are its own.
    void sameNameAtOnceGetsTwoFiles()
    {
        // Bodies of several megabytes keep both tasks running side by side. The second one is
        // smaller and may finish first, yet the names must follow the order of the enqueue calls.
        const QByteArray a = packageBytes(3 * 1024 * 1024, 'a');
        const QByteArray b = packageBytes(2 * 1024 * 1024, 'b');
        m_server->setHandler([a, b](const HttpServer::Request &request) {
            return HttpServer::Response::text(200, request.path == QLatin1String("/a") ? a : b,
                                              "application/octet-stream");
        });
        const QString mime =
            QMimeDatabase().mimeTypeForFile(target(), QMimeDatabase::MatchExtension).name();
        m_opener->handlers << mime;
        const QString first = enqueue(m_server->url(QStringLiteral("/a")).toString());
        const QString second = enqueue(m_server->url(QStringLiteral("/b")).toString());
        QVERIFY(first != second);
        QTRY_VERIFY_WITH_TIMEOUT(finished(first) && finished(second), 20000);
        checkSequence(first);
        checkSequence(second);
        QCOMPARE(reportsOf(first).back().status, 3);
        QCOMPARE(reportsOf(second).back().status, 3);
        const QString secondPath = m_dir->filePath(QStringLiteral("app (2).apk"));
        QCOMPARE(m_manager->filePath(first), target());
        QCOMPARE(m_manager->filePath(second), secondPath);
        const QMap<QString, QByteArray> files = folder();
        // The numbered name comes first in the list because a blank sorts before a dot.
        QCOMPARE(files.keys(),
                 (QStringList{QStringLiteral("app (2).apk"), QStringLiteral("app.apk")}));
        QVERIFY(files.value(QStringLiteral("app.apk")) == a);
        QVERIFY(files.value(QStringLiteral("app (2).apk")) == b);
        // Opening by id must lead to the file the task really wrote, not to the name it was asked
        // for; the list below shows two different files.
        for (const QString &id : {first, second}) {
            bool opened = false;
            m_manager->open(id, [&](const Result<bool> &r) { opened = r.ok(); });
            QTRY_VERIFY(opened);
        }
        QCOMPARE(m_opener->opened,
                 (QList<QUrl>{QUrl::fromLocalFile(target()), QUrl::fromLocalFile(secondPath)}));
    }

    // One after the other: another build under the same name is kept beside it, the same build
    // replaces its earlier copy, also in a later run (the file records where it came from).
    void buildsOneAfterTheOther()
    {
        // The body depends on the path, so the test can work out what each file should hold. The
        // paths used here are all 19 characters long and give 5900 bytes each; only the seed, the
        // letter after the first slash, tells the builds apart.
        const auto body = [](const QString &path) {
            return packageBytes(4000 + 100 * path.size(), path.at(1).toLatin1());
        };
        m_server->setHandler([body](const HttpServer::Request &request) {
            return HttpServer::Response::text(200, body(request.path), "application/octet-stream");
        });
        const QString name = QStringLiteral("tarn-release.apk");
        // Returns the bare name the package was saved under, or an empty string if the task did
        // not complete, so one comparison checks both.
        const auto fetch = [&](const QString &path) {
            const QString id = enqueue(m_server->url(path).toString(), name);
            waitForEnd(id);
            return reportsOf(id).back().status == 3 ? QFileInfo(m_manager->filePath(id)).fileName()
                                                    : QString();
        };
        QCOMPARE(fetch(QStringLiteral("/a/tarn-release.apk")), name);
        QCOMPARE(fetch(QStringLiteral("/b/tarn-release.apk")),
                 QStringLiteral("tarn-release (2).apk"));
        QCOMPARE(fetch(QStringLiteral("/a/tarn-release.apk")), name); // the same build again
        QCOMPARE(folder().size(), 2);
        QVERIFY(folder().value(name) == body(QStringLiteral("/a/tarn-release.apk")));
        QVERIFY(folder().value(QStringLiteral("tarn-release (2).apk")) ==
                body(QStringLiteral("/b/tarn-release.apk")));

        // A null buffer of size 0 makes getxattr return the length of the value only. The steps
        // above run within one manager; from here on a new manager has nothing but the attribute
        // to go by.
        if (getxattr(QFile::encodeName(m_dir->filePath(name)).constData(), "user.xdg.origin.url",
                     nullptr, 0) <= 0)
            QSKIP(
                "this file system keeps no user attributes: a later run cannot tell builds apart");
        makeManager(); // a later run
        // The new manager has to walk past the first file, whose origin is /a, and replace "(2)",
        // whose origin is /b. The build from /c matches neither and gets the next free number.
        QCOMPARE(fetch(QStringLiteral("/b/tarn-release.apk")),
                 QStringLiteral("tarn-release (2).apk"));
        QCOMPARE(fetch(QStringLiteral("/c/tarn-release.apk")),
                 QStringLiteral("tarn-release (3).apk"));
        QCOMPARE(folder().size(), 3);
    }

    // https on the manager's own client: a trusted server's package arrives; an untrusted one
    // is refused before a byte is written.
    void httpsServer_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted") << true;
        QTest::newRow("untrusted") << false;
    }
    void httpsServer()
    {
        QFETCH(bool, trusted);
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() ||
            !QSslSocket::supportsSsl())
            QSKIP("no openssl to make a certificate, or no TLS");
        QTemporaryDir keys;
        QString why;
        // Returns the paths of a key and a certificate made in the temporary folder, which is
        // removed when the test ends.
        const auto [key, cert] = orvo::test::makeSelfSigned(keys.path(), &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(cert);
        QCOMPARE(certs.size(), 1);
        QFile keyFile(key);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));

        QSslServer server;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certs[0]);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        server.setSslConfiguration(config);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // The context objects tie each connection to the server or the socket it serves, so no
        // handler runs after its object is gone.
        connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // Answers once the blank line that ends the request head has been read, and
                    // only once per socket; the property remembers that. The answer can then be
                    // written whole, and disconnectFromHost closes only after the written bytes
                    // have gone out.
                    if (!socket->readAll().contains("\r\n\r\n") ||
                        socket->property("done").toBool())
                        return;
                    socket->setProperty("done", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(kPackage.size()) + "\r\n\r\n" + kPackage);
                    socket->disconnectFromHost();
                });
            }
        });

        HttpDownloadManager::Options options;
        // The certificate signs itself, so the client can accept it only if it is handed over as
        // an extra authority. Without it the handshake fails and the earlier file has to stay as
        // it was.
        if (trusted)
            options.extraCaCertificates = certs;
        makeManager(options);
        const QString url = QStringLiteral("https://127.0.0.1:%1/app.apk").arg(server.serverPort());
        if (!writeEarlier(url))
            QSKIP(kNoAttributes);
        console::Capture capture;
        const QString id = enqueue(url);
        waitForEnd(id);
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, trusted ? 3 : 4);
        QVERIFY(fileBytes() == (trusted ? kPackage : kEarlier));
        checkNoLeftovers();
    }

    void numberedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("numbered");
        QTest::newRow("extension") << "app.apk"
                                   << "app (2).apk";
        // Only the last dot starts the extension, so the version number in the name stays in one
        // piece.
        QTest::newRow("two dots") << "tarn.11.3.ipa"
                                  << "tarn.11.3 (2).ipa";
        QTest::newRow("no extension") << "package"
                                      << "package (2)";
    }
    void numberedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, numbered);
        QCOMPARE(HttpDownloadManager::numberedName(name, 2), numbered);
    }

    // A long name is judged before any traffic; one that fits is saved whole.
    void nameOf250BytesIsSaved()
    {
        m_server->setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, kPackage, "application/octet-stream");
        });
        // 246 letters and ".apk" make 250 bytes, just 5 below the limit. The folder must end up
        // with exactly this name, neither shortened nor with anything added.
        const QString name = QString(246, QLatin1Char('b')) + QStringLiteral(".apk");
        const QString id = enqueue(m_server->url(QStringLiteral("/x.apk")).toString(), name);
        waitForEnd(id);
        QCOMPARE(reportsOf(id).back().status, 3);
        QCOMPARE(folder().keys(), QStringList{name});
    }

    void targetThatIsADirectoryFailsFirst()
    {
        // A directory holds the target name. The task must notice this before it sends a request,
        // which the empty request list shows, and must leave the directory in place.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("app.apk")));
        m_server->setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, kPackage, "application/octet-stream");
        });
        console::Capture capture;
        const QString id = enqueue(m_server->url(QStringLiteral("/app.apk")).toString());
        waitForEnd(id);
        QCOMPARE(reportsOf(id).back().status, 4);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(m_manager->failureReason(id).contains(QStringLiteral("not a file")));
        QVERIFY(QFileInfo(target()).isDir());
        QVERIFY(folder().isEmpty());
    }

    // A full disk says so.
    void fullDiskIsNamed()
    {
        QFile full(QStringLiteral("/dev/full"));
        // Each write to this Linux device fails with "no space left", which stands in for a full
        // disk. The file is opened unbuffered, and the descriptor goes straight to writeAll, so Qt
        // takes no part in the write.
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("no /dev/full");
        const QByteArray bytes(64 * 1024, 'x');
        QCOMPARE(HttpDownloadManager::writeAll(full.handle(), bytes.constData(), bytes.size()),
                 QStringLiteral("no space left on device"));
    }

    void largeBodyReportsThrottledProgress()
    {
        HttpServer::Response big;
        // The server makes up 64 MiB as it sends, so only the size can be compared at the end. The
        // point is the rule in checkSequence that running reports keep their distance while data
        // arrives quickly.
        big.generatedSize = 64 * 1024 * 1024;
        big.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
        m_server->setHandler([big](const HttpServer::Request &) { return big; });
        // Not a package kind: no check reads it.
        const QString id =
            enqueue(m_server->url(QStringLiteral("/big")).toString(), QStringLiteral("big.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 60000);
        checkSequence(id);
        QCOMPARE(reportsOf(id).back().status, 3);
        QCOMPARE(QFileInfo(m_manager->filePath(id)).size(), big.generatedSize);
    }

    // Only what an installed application handles is opened; otherwise nothing opens (no
    // folder window per build) and the answer says so.
    void openHandsTheFileOnlyToItsHandler_data()
    {
        QTest::addColumn<bool>("desktopKnowsType");
        QTest::newRow("desktop knows .apk") << true;
        QTest::newRow("no handler for .apk") << false;
    }
    void openHandsTheFileOnlyToItsHandler()
    {
        QFETCH(bool, desktopKnowsType);
        // Looks up the type by the extension alone, since the file does not exist yet. It must be
        // the type the manager asks the opener about later.
        const QString mime =
            QMimeDatabase().mimeTypeForFile(target(), QMimeDatabase::MatchExtension).name();
        if (desktopKnowsType)
            m_opener->handlers << mime;
        m_server->setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, kPackage, "application/octet-stream");
        });
        const QString id = enqueue(m_server->url(QStringLiteral("/app.apk")).toString());
        QTRY_VERIFY(finished(id));
        // The optional tells an answer that has not come yet from an answer of false. Having no
        // handler is a successful result with the value false, not an error.
        std::optional<Result<bool>> opened;
        m_manager->open(id, [&](const Result<bool> &r) { opened = r; });
        QTRY_VERIFY(opened);
        QVERIFY(opened->ok());
        QCOMPARE(opened->value(), desktopKnowsType);
        QCOMPARE(m_opener->asked, QStringList{mime});
        QCOMPARE(m_opener->opened, desktopKnowsType ? QList<QUrl>{QUrl::fromLocalFile(target())}
                                                    : QList<QUrl>{});
    }

    void openFailsForUnfinishedTasks()
    {
        m_server->setHandler(
            [](const HttpServer::Request &) { return HttpServer::Response::text(404, "gone"); });
        const QString failed = enqueue(m_server->url(QStringLiteral("/x")).toString());
        QTRY_VERIFY(finished(failed));
        // A failed task and an unknown id are treated alike: an error that names the id, and the
        // opener is not called.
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
        // The ftp scheme is refused without traffic, so the ids can be compared without a server.
        // A manager that started its count anew would hand out the same id twice, and reports of
        // two runs could be mixed up.
        const QString a = enqueue(QStringLiteral("ftp://x/1"));
        makeManager();
        const QString b = enqueue(QStringLiteral("ftp://x/2"));
        QVERIFY(a != b);
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is declared in a .cpp file, so
// the output of moc has to be included after it.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
