// The catalogue server as CI feeds it: tokens, uploads, what packages say about themselves,
// the lasting index, delete and pin, retention, crashes at any point, stable links and HTTPS.
// Every test talks HTTP to a real server on 127.0.0.1 (in-process, or the built program when
// it must be killed) over a temporary folder.
#include "api/catalogueClient.h"
#include "catalogueServer.h"
#include "packageFacts.h"
#include "support/fakes.h"
#include "support/httpClient.h"
#include "support/packageFiles.h"
#include "support/pgcluster.h"
#include "support/rawHttp.h"
#include "support/testDatabase.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

using namespace orvo;
using namespace orvo::server;
using orvo::test::HttpAnswer;
using orvo::test::HttpClient;
using orvo::test::readAll;
using orvo::test::variant;

namespace {

constexpr qint64 kDayMs = 86'400'000;
using Fields = orvo::test::UploadFields;

// Makes the parent folders first, so tests can name paths deep inside .orvo before a server has
// created them. A failed check returns from this helper only: it marks the test as failed, but the
// caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A folder a server serves, with the packages made by scripts/make-test-packages.sh.
struct Folder
{
    // Members are built in this order, and root needs temp to exist. The folder is deleted with
    // this object, so tests declare the Folder before the servers that use it: locals are
    // destroyed in reverse, and the server stops first.
    QTemporaryDir temp;
    // The served folder is one level below the temporary one, which leaves room beside it for
    // config files, certificates and an index kept elsewhere, without the server finding them
    // under its root.
    QString root = temp.path() + u"/root"_qs;
    QString database = test::freshDatabase(); // PostgreSQL's; empty: SQLite under the root
    Folder() { QDir().mkpath(root); }
    // All the index holds, as bytes: the SQLite file, or PostgreSQL's dump of the database.
    QByteArray indexBytes() const
    {
        if (database.isEmpty())
            return readAll(root + u"/.orvo/index.sqlite"_qs);
        QString error;
        // A failed dump prints a warning and gives an empty array. Tests that look for the absence
        // of something in these bytes must first check that they are not empty, as tokenCommands
        // does.
        const auto dump = test::testCluster()->runTool(u"pg_dump"_qs, {u"-d"_qs, database}, &error);
        if (!dump)
            qWarning("pg_dump: %s", qPrintable(error));
        return dump.value_or(QByteArray());
    }
    // The program's options for this folder's index.
    QStringList indexOptions() const
    {
        return database.isEmpty() ? QStringList() : QStringList{u"--database"_qs, database};
    }

    // Every file of the store and every record: they must name each other.
    QStringList storedFiles() const
    {
        // Paths are relative to the root, in the form a record's packagePath has, and sorted, so
        // the list can be compared directly with the names taken from the records. A store folder
        // that does not exist gives an empty list.
        QStringList files;
        QDirIterator it(root + u"/.orvo/store"_qs, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(root).relativeFilePath(it.next()));
        files.sort();
        return files;
    }
    // In every server's temporary folder.
    QStringList temporaryFiles() const
    {
        // Unsorted, since callers only count the files or compare with an empty list. Subfolders
        // are searched because each server has a temporary folder of its own under tmp.
        QStringList files;
        QDirIterator it(root + u"/.orvo/tmp"_qs, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(root).relativeFilePath(it.next()));
        return files;
    }
};

QByteArray addToken(CatalogueServer &server, const QStringList &tabs)
{
    // The token is made from its product lines alone: {"tarn"} gives "orvo_test_4tarn", and
    // {"tarn", "mirel"} gives "orvo_test_10tarn,mirel", 10 being the length of the joined text.
    // The same lines give the same token again. The index receives only its SHA-256; the text
    // returned here is what a client sends.
    const QByteArray token =
        "orvo_test_" + QByteArray::number(tabs.join(u',').size()) + tabs.join(u',').toLatin1();
    Token record;
    record.name = tabs.join(u',');
    record.tabs = tabs;
    QString error;
    const auto id = server.store().index().addToken(
        record, QCryptographicHash::hash(token, QCryptographicHash::Sha256), &error);
    if (!id)
        qWarning("token: %s", qPrintable(error));
    return token;
}

// The fields aapt reads from an APK: name, versionCode, versionName, sdkVersion.
QHash<QString, QString> badging(const QString &file)
{
    QHash<QString, QString> facts;
    const QString text = QString::fromUtf8(readAll(file));
    // The line start or white space required before a name keeps it from matching the end of a
    // longer attribute. Only the first line is searched for these three, because further lines of
    // the output can have a name='...' of their own.
    static const QRegularExpression field(u"(?:^|\\s)(name|versionCode|versionName)='([^']*)'"_qs);
    const QString packageLine = text.section(u'\n', 0, 0);
    for (auto it = field.globalMatch(packageLine); it.hasNext();) {
        const auto m = it.next();
        facts.insert(m.captured(1), m.captured(2));
    }
    // sdkVersion stands on a line of its own, hence the multiline option, which lets ^ match after
    // each line break. Without a match the captured text is empty, and the comparison in the test
    // then fails.
    static const QRegularExpression sdk(u"^sdkVersion:'([^']*)'"_qs,
                                        QRegularExpression::MultilineOption);
    facts.insert(u"sdkVersion"_qs, sdk.match(text).captured(1));
    return facts;
}

// The text of one key of an XML plist.
QString plistValue(const QByteArray &xml, const QString &key)
{
    // Finds only values written as <string> directly after their key, and returns an empty string
    // otherwise. The key goes into the pattern as it is, so it must hold no characters with a
    // meaning in regular expressions.
    const QRegularExpression value(u"<key>%1</key>\\s*<string>([^<]*)</string>"_qs.arg(key));
    return value.match(QString::fromUtf8(xml)).captured(1);
}

} // namespace

class TestServerUpload : public QObject
{
    Q_OBJECT

    QTemporaryDir m_packages;
    // Empty until initTestCase has made the packages. package() and largeApk() build their paths
    // on it.
    QString m_dir;

    QString package(const char *name) const { return m_dir + u'/' + QLatin1String(name); }

    std::unique_ptr<CatalogueServer>
    start(Folder &folder, const std::function<void(ServerConfig &)> &adjust = nullptr)
    {
        // Port 0 lets the system choose a free port, so several servers can run at once; tests get
        // the real one from baseUrl() or port(). The adjustment runs last and can override the
        // values set here.
        ServerConfig config;
        config.root = folder.root;
        config.database = folder.database;
        config.port = 0;
        config.pageSize = 50;
        if (adjust)
            adjust(config);
        auto server = std::make_unique<CatalogueServer>(config);
        QString error;
        // A server that failed to start is still returned, with a warning printed. The test then
        // fails at its first request or check and not on a null pointer.
        if (!server->start(&error))
            qWarning("server did not start: %s", qPrintable(error));
        return server;
    }

    static QJsonObject page(HttpClient &http, CatalogueServer &server, const QString &tab,
                            const QString &env, const QString &query = {})
    {
        // The values go into the query string as given, so tests pass text that needs no escaping.
        // The three-argument form of arg() replaces the places in one pass, so a value containing
        // %2 would not be filled in again.
        QUrl url = server.baseUrl().resolved(QUrl(u"catalogue"_qs));
        url.setQuery(u"tab=%1&env=%2&page=1&query=%3"_qs.arg(tab, env, query));
        return http.get(url).json();
    }

    // good.apk with a stored entry of `payload` random bytes: a package of many chunks whose
    // order matters, made as bench/server_vs_nginx.sh makes its 300 MB one.
    QByteArray largeApk(qint64 payload)
    {
        // The file is named by its payload size and made once, then shared by the tests that ask
        // for that size. The generator has a fixed seed, so the bytes are the same in each run;
        // tests that need different packages pass the result through variant().
        const QString file = m_dir + u"/large-%1.apk"_qs.arg(payload);
        if (!QFileInfo::exists(file)) {
            QProcess python;
            python.start(u"python3"_qs, {u"-c"_qs,
                                         u"import random, shutil, sys, zipfile\n"
                                         "shutil.copy(sys.argv[1], sys.argv[2])\n"
                                         "with zipfile.ZipFile(sys.argv[2], 'a', "
                                         "zipfile.ZIP_STORED) as z:\n"
                                         "    z.writestr('assets/payload.bin', "
                                         "random.Random(7).randbytes(int(sys.argv[3])))\n"_qs,
                                         package("good.apk"), file, QString::number(payload)});
            if (!python.waitForFinished(60000) || python.exitCode() != 0)
                qWarning("python3: %s", python.readAllStandardError().constData());
        }
        return readAll(file);
    }

    // An upload as one request written by hand: its head, with `headFields` (lines ending in
    // CRLF) after the host, and its multipart body.
    static std::pair<QByteArray, QByteArray> handWrittenUpload(const QByteArray &token,
                                                               const QByteArray &apk,
                                                               const Fields &fields,
                                                               const QByteArray &headFields = {})
    {
        // The body is put together before the head because Content-Length needs its size. The
        // fields come first, in the order given, and the file last, so the server knows product
        // line and channel before the first byte of the package.
        QByteArray body;
        for (const auto &[name, value] : fields)
            body += "--b0undary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                    value + "\r\n";
        body += "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; "
                "filename=\"a.apk\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                apk + "\r\n--b0undary--\r\n";
        // Head and body are returned apart so that a test can send the head with only a part of
        // the body, leave the body out, or rewrite the length line for a chunked request.
        const QByteArray head = "POST /api/v1/builds HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headFields +
                                "Authorization: Bearer " + token +
                                "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                                "Content-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n";
        return {head, body};
    }

    // An upload written to the socket in one piece (QHttpMultiPart feeds a body of megabytes
    // to the socket slowly); the answer's status and body.
    static std::pair<int, QByteArray> rawUpload(quint16 port, const QByteArray &token,
                                                const QByteArray &apk, const Fields &fields)
    {
        // Connection: close asks the server to end the connection after this one answer. The head
        // field is passed with its line ending because handWrittenUpload inserts it unchanged.
        const auto [head, body] = handWrittenUpload(token, apk, fields, "Connection: close\r\n");
        const test::RawAnswer answer = test::raw(port, head + body, 30000);
        return {answer.status, answer.body};
    }

    // The built program, as CI would run it.
    struct Program
    {
        QProcess process;
        // Stays 0 until run() has read the port from the program's output, so base() means
        // something only after run() has returned true.
        quint16 port = 0;
        QUrl base() const { return QUrl(u"http://127.0.0.1:%1/"_qs.arg(port)); }
    };
    bool run(Program &program, const QString &root, const QStringList &extra = {},
             const QByteArray &crashAt = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The named point in the server's code is where the process is to die. The variable is set
        // only for this child, so servers running inside the test process are not affected.
        if (!crashAt.isEmpty())
            environment.insert(u"ORVO_SERVER_CRASH_AT"_qs, QString::fromLatin1(crashAt));
        program.process.setProcessEnvironment(environment);
        program.process.start(QStringLiteral(ORVO_SERVER_BINARY),
                              QStringList{u"--root"_qs, root, u"--port"_qs, u"0"_qs} + extra);
        QByteArray out;
        // Output can arrive in pieces, so it is collected until the word that tells the server is
        // up, or until the process has ended. Watching for the end saves the full 20 seconds when
        // a program refuses its options or dies at start.
        const bool started = QTest::qWaitFor(
            [&] {
                out += program.process.readAllStandardOutput();
                return out.contains("Serving") || program.process.state() == QProcess::NotRunning;
            },
            20000);
        static const QRegularExpression port(u":(\\d+)/"_qs);
        program.port = quint16(port.match(QString::fromUtf8(out)).captured(1).toUInt());
        return started && program.port != 0;
    }
    static QString cli(const QStringList &arguments, int *exitCode = nullptr)
    {
        // Returns standard output only, so a command that fails with a message on standard error
        // gives an empty string. What went wrong is then told by the exit code.
        QProcess process;
        process.start(QStringLiteral(ORVO_SERVER_BINARY), arguments);
        process.waitForFinished(30000);
        if (exitCode)
            *exitCode = process.exitCode();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // No record without its file, no file without its record, no temporary file left.
    static void checkConsistent(Folder &folder, CatalogueServer &server)
    {
        QStringList named;
        for (const Build &build : server.folder().builds()) {
            // Builds imported from metadata files name packages lying in the folder itself. Those
            // are not in the store, so they are left out of the comparison.
            if (build.stored) {
                named.append(build.packagePath);
                QVERIFY2(QFileInfo(folder.root + u'/' + build.packagePath).isFile(),
                         qPrintable(build.packagePath));
            }
        }
        named.sort();
        named.removeDuplicates(); // builds of two channels may share one package
        // Comparing the two sorted lists covers both directions: a file without a record makes the
        // left one longer, a record without its file the right one. The temporary folders must be
        // empty at this moment, so callers wait for running uploads to end first.
        QCOMPARE(folder.storedFiles(), named);
        QCOMPARE(folder.temporaryFiles(), QStringList());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString problem;
        QVERIFY2(test::prepareDatabases(&problem), qPrintable(problem));
        // Skipping here skips the whole test class, since a skip in initTestCase applies to each
        // test function after it. The databases are prepared before this, so a problem with them
        // shows as a failure and not as a skip.
        if (!test::canMakeTestPackages())
            QSKIP("needs aapt, android-framework-res and plistutil (scripts/setup.sh test)");
        QVERIFY(m_packages.isValid());
        m_dir = m_packages.path();
        const QString made = test::makeTestPackages(m_dir);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        QProcess hostile; // the IPAs no reader may walk as they are
        hostile.start(u"python3"_qs,
                      {QStringLiteral(ORVO_SOURCE_DIR "/scripts/make-hostile-plists.py"), m_dir});
        // Run after the ordinary packages and into the same folder, so that package() and the data
        // rows reach both kinds by file name.
        QVERIFY(hostile.waitForFinished(60000));
        QVERIFY2(hostile.exitCode() == 0, hostile.readAllStandardError().constData());
    }

    void readsWhatAaptAndPlistutilRead()
    {
        QString problem;
        const auto apk = inspectPackage(package("good.apk"), &problem);
        QVERIFY2(apk, qPrintable(problem));
        // The expected values come from aapt's own output for the same file and not from
        // constants, so the server's reader is measured against the tool that defines the format.
        const auto aapt = badging(package("good.badging"));
        QCOMPARE(apk->kind, u"apk"_qs);
        QCOMPARE(apk->identifier, aapt.value(u"name"_qs));
        QCOMPARE(apk->buildNumber, aapt.value(u"versionCode"_qs));
        QCOMPARE(apk->version, aapt.value(u"versionName"_qs));
        QCOMPARE(apk->minOs, aapt.value(u"sdkVersion"_qs));
        // The comparisons above would also hold if both sides were empty. One literal value shows
        // that the badging file was found and parsed.
        QCOMPARE(apk->identifier, u"com.orvo.tarn"_qs); // the badging was read at all
        // badging names only resource labels; the literal is in the tree aapt dumps.
        QVERIFY(
            readAll(package("good.xmltree")).contains("android:label(0x01010001)=\"Tarn 行情\""));
        QCOMPARE(apk->title, u"Tarn 行情"_qs);

        const QByteArray xml = readAll(package("info.xml"));
        // The two IPAs hold the same facts, one with a binary Info.plist and one with XML, so one
        // set of expected values from info.xml serves both.
        for (const char *name : {"good-binary.ipa", "good-xml.ipa"}) {
            const auto ipa = inspectPackage(package(name), &problem);
            QVERIFY2(ipa, qPrintable(problem));
            QCOMPARE(ipa->kind, u"ipa"_qs);
            QCOMPARE(ipa->identifier, plistValue(xml, u"CFBundleIdentifier"_qs));
            QCOMPARE(ipa->version, plistValue(xml, u"CFBundleShortVersionString"_qs));
            QCOMPARE(ipa->buildNumber, plistValue(xml, u"CFBundleVersion"_qs));
            QCOMPARE(ipa->title, plistValue(xml, u"CFBundleDisplayName"_qs));
            QCOMPARE(ipa->minOs, plistValue(xml, u"MinimumOSVersion"_qs));
        }
    }

    void refusesWhatIsNoPackage_data()
    {
        QTest::addColumn<QString>("file");
        // Each reason is a fragment of the server's error text, so a package refused for some
        // other cause than the one named in its row fails the test.
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a ZIP") << u"not-a-zip.apk"_qs << u"not a ZIP"_qs;
        QTest::newRow("truncated") << u"truncated.apk"_qs << u"not a ZIP"_qs;
        QTest::newRow("no manifest") << u"no-manifest.apk"_qs << u"neither an APK"_qs;
        QTest::newRow("no Info.plist") << u"no-info.ipa"_qs << u"neither an APK"_qs;
        QTest::newRow("manifest not binary XML") << u"bad-manifest.apk"_qs << u"AndroidManifest"_qs;
        QTest::newRow("ZIP bomb") << u"bomb.apk"_qs << u"ZIP bomb"_qs;
        // Info.plists that would crash or swamp libplist (scripts/make-hostile-plists.py).
        QTest::newRow("XML plist nested 200,000 deep") << u"xml-deep.ipa"_qs << u"nests deeper"_qs;
        QTest::newRow("binary plist nested 200,000 deep")
            << u"binary-deep.ipa"_qs << u"nests deeper"_qs;
        // Few objects that refer to each other many times: followed reference by reference, 16^8
        // comes to about 4.3 billion visits. The reader has to stop by its count of objects, since
        // neither the file's size nor its depth gives this away.
        QTest::newRow("binary plist of 16^8 shared references")
            << u"dag.ipa"_qs << u"more than 50000 objects"_qs;
        QTest::newRow("binary plist holding itself") << u"cycle.ipa"_qs << u"a cycle"_qs;
        QTest::newRow("version of the wrong type")
            << u"version-type.ipa"_qs << u"CFBundleShortVersionString is a number"_qs;
        QTest::newRow("two applications") << u"two-apps.ipa"_qs << u"two applications"_qs;
        // One field over a limit of 256 characters is enough to refuse the whole package: 315 is
        // not cut down to fit.
        QTest::newRow("MinimumOSVersion of 315 characters")
            << u"long-minos.ipa"_qs << u"minOs is longer than 256"_qs;
    }
    void refusesWhatIsNoPackage()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        Folder folder;
        auto server = start(folder);
        // The token is valid for the product line, so the refusal can only come from the package.
        // The answer is 422, and neither a record, a stored file nor a temporary file may be left
        // by the attempt.
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        HttpClient http;
        const HttpAnswer answer =
            http.upload(server->baseUrl(), token, readAll(m_dir + u'/' + file),
                        {{"tab", "tarn"}, {"env", "RC"}});
        QCOMPARE(answer.status, 422);
        QVERIFY2(answer.json().value(u"error"_qs).toString().contains(reason), answer.body);
        QCOMPARE(server->folder().builds().size(), size_t(0));
        QCOMPARE(folder.storedFiles(), QStringList());
        QCOMPARE(folder.temporaryFiles(), QStringList());
    }

    void uploadsNeedATokenForTheProductLine_data()
    {
        // The token column holds a word that the test replaces with a real token, or the text to
        // send as it is. 401 is for a token the server does not know, 403 for one it knows that
        // does not cover the product line.
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("tab");
        QTest::addColumn<int>("status");
        QTest::newRow("no token") << QByteArray() << QByteArray("tarn") << 401;
        QTest::newRow("wrong token") << QByteArray("orvo_nonsense") << QByteArray("tarn") << 401;
        QTest::newRow("another product line") << QByteArray("mirel") << QByteArray("tarn") << 403;
        QTest::newRow("its product line") << QByteArray("tarn") << QByteArray("tarn") << 201;
        QTest::newRow("one of its lines") << QByteArray("both") << QByteArray("mirel") << 201;
    }
    void uploadsNeedATokenForTheProductLine()
    {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, tab);
        QFETCH(int, status);
        Folder folder;
        auto server = start(folder);
        const QByteArray mirel = addToken(*server, {u"mirel"_qs});
        const QByteArray tarn = addToken(*server, {u"tarn"_qs});
        const QByteArray both = addToken(*server, {u"tarn"_qs, u"mirel"_qs});
        // Only these three words are looked up. Anything else, including the empty value for no
        // token, is sent unchanged.
        const QByteArray sent = token == "mirel"  ? mirel
                                : token == "tarn" ? tarn
                                : token == "both" ? both
                                                  : token;
        HttpClient http;
        const HttpAnswer answer = http.upload(server->baseUrl(), sent, readAll(package("good.apk")),
                                              {{"tab", tab}, {"env", "RC"}});
        QCOMPARE(answer.status, status);
        // HTTP asks a 401 to name the scheme the client should use, and this checks that the
        // header is there and says Bearer.
        if (status == 401)
            QVERIFY(answer.headers.value("www-authenticate").startsWith("Bearer"));
        QCOMPARE(server->folder().builds().size(), size_t(status == 201 ? 1 : 0));
        // Refused or accepted, no temporary file may remain: a refusal must not leave one, and a
        // stored package has been moved out of the temporary folder.
        QCOMPARE(folder.temporaryFiles(), QStringList());
    }

    void refusesBadForms_data()
    {
        // Fields is an ordered list of pairs and not a map, which is what makes the row with two
        // tab fields possible.
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<int>("status");
        // 400 is for a form that is wrong in itself: a part missing, given twice, too long or
        // naming an unknown product line. 422, in the last rows, is for a form that is complete
        // but would make a record clients refuse.
        QTest::newRow("no file") << Fields{{"tab", "tarn"}, {"env", "RC"}} << false << 400;
        QTest::newRow("no tab") << Fields{{"env", "RC"}} << true << 400;
        QTest::newRow("no env") << Fields{{"tab", "tarn"}} << true << 400;
        QTest::newRow("最新 is a view") << Fields{{"tab", "tarn"}, {"env", "最新"}} << true << 400;
        QTest::newRow("unknown line") << Fields{{"tab", "tarm"}, {"env", "RC"}} << true << 400;
        QTest::newRow("notes too long")
            << Fields{{"tab", "tarn"}, {"env", "RC"}, {"notes", QByteArray(70000, 'x')}} << true
            << 400;
        QTest::newRow("tab twice")
            << Fields{{"tab", "tarn"}, {"tab", "mirel"}, {"env", "RC"}} << true << 400;
        // What every client would refuse to read is not stored (util/recordCheck.h).
        QTest::newRow("ciUrl javascript:")
            << Fields{{"tab", "tarn"}, {"env", "RC"}, {"ciUrl", "javascript:alert(14)"}} << true
            << 422;
        QTest::newRow("ciUrl without host")
            << Fields{{"tab", "tarn"}, {"env", "RC"}, {"ciUrl", "https:///x"}} << true << 422;
    }
    void refusesBadForms()
    {
        QFETCH(Fields, fields);
        QFETCH(bool, withFile);
        QFETCH(int, status);
        Folder folder;
        auto server = start(folder);
        // The token covers both product lines, so the rows with another or a second tab are
        // refused for the form and not for lack of rights.
        const QByteArray token = addToken(*server, {u"tarn"_qs, u"mirel"_qs});
        HttpClient http;
        const HttpAnswer answer =
            http.upload(server->baseUrl(), token,
                        withFile ? readAll(package("good.apk")) : QByteArray(), fields);
        QCOMPARE(answer.status, status);
        QCOMPARE(server->folder().builds().size(), size_t(0));
        QCOMPARE(folder.temporaryFiles(), QStringList());
    }

    void aPackageLargerThanTheCapIsRefused()
    {
        Folder folder;
        auto server = start(folder, [](ServerConfig &c) { c.maxUpload = 600; });
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        HttpClient http;
        const QByteArray apk = readAll(package("good.apk"));
        // Checks the test's own premise: with a package of 600 bytes or less the cap would not be
        // reached and the test would show nothing.
        QVERIFY(apk.size() > 600);
        const HttpAnswer answer =
            http.upload(server->baseUrl(), token, apk, {{"tab", "tarn"}, {"env", "RC"}});
        QCOMPARE(answer.status, 413);
        QCOMPARE(folder.temporaryFiles(), QStringList());
        QCOMPARE(server->folder().builds().size(), size_t(0));
    }

    void aLargePackageIsStoredWhole()
    {
        // More chunks than the server's buffers, and a last one that is not whole: every byte
        // stored and hashed once, in order.
        const QByteArray apk = largeApk(12 * 1024 * 1024 + 12345);
        // The payload alone is 12,595,257 bytes, and the rest of good.apk comes on top. The odd
        // 12,345 bytes are what makes the last chunk a partial one.
        QVERIFY(apk.size() > 12 * 1024 * 1024);
        Folder folder;
        auto server = start(folder);
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const auto [status, body] =
            rawUpload(server->port(), token, apk, {{"tab", "tarn"}, {"env", "RC"}});
        QCOMPARE(status, 201);
        const QJsonObject record = QJsonDocument::fromJson(body).object();
        QCOMPARE(record.value(u"size"_qs).toInteger(), apk.size());
        QCOMPARE(
            record.value(u"sha256"_qs).toString(),
            QString::fromLatin1(QCryptographicHash::hash(apk, QCryptographicHash::Sha256).toHex()));
        // The answer's id leads to the record in memory, and its packagePath to the file on disk,
        // so the size, the hash and the stored bytes are all checked against what was sent.
        const Build *build = server->folder().byId(record.value(u"id"_qs).toInteger());
        QVERIFY(build);
        // Compared inside QVERIFY, which reports only that the two differ; QCOMPARE would try to
        // print parts of two arrays of megabytes.
        QVERIFY(readAll(folder.root + u'/' + build->packagePath) == apk);
        checkConsistent(folder, *server);
    }

    void aCopyOfAStoredPackageIsRemovedAside()
    {
        // The same package in a second channel is stored once; its uploaded copy leaves the
        // temporary folder at once and is removed on the store's own thread, as is whatever a
        // run before left in the trash.
        Folder folder;
        const QString trash = folder.root + u"/.orvo/trash"_qs;
        // Written before the server starts. The check after the start does not wait, so start()
        // has to have dealt with old trash by the time it returns.
        writeFile(trash + u"/left-by-a-crash"_qs, "bytes");
        auto server = start(folder);
        QVERIFY(!QFileInfo::exists(trash + u"/left-by-a-crash"_qs));
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const QByteArray apk = largeApk(3 * 1024 * 1024 + 5);
        for (const char *env : {"RC", "Test"}) {
            // Both answers are 201, as a second channel gets a build of its own. What differs is
            // the file: the first upload becomes the stored package, the second one's copy is not
            // needed.
            const auto [status, body] =
                rawUpload(server->port(), token, apk, {{"tab", "tarn"}, {"env", env}});
            QVERIFY2(status == 201, body.constData());
            QCOMPARE(folder.temporaryFiles(), QStringList());
        }
        QCOMPARE(server->folder().builds().size(), size_t(2));
        QCOMPARE(folder.storedFiles().size(), 1);
        // Polled, because the removal runs on another thread and may finish after the answer has
        // been sent. The temporary folder, in contrast, is checked at once inside the loop.
        QVERIFY(QTest::qWaitFor(
            [&] { return QDir(trash).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot); }, 5000));
        checkConsistent(folder, *server);
    }

    void aFailedWriteIsRefusedAndLeavesNothing()
    {
        // The disk refuses the package part way (a file size limit: writes past it fail with
        // EFBIG): 507, nothing kept, and the next upload is taken as usual.
        const QByteArray apk = largeApk(12 * 1024 * 1024 + 12345);
        Folder folder;
        auto server = start(folder);
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        // The limit applies to the whole process, and the server runs inside it. That is why the
        // large package was made beforehand: writing it under the limit would fail as well.
        rlimit before = {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        // Writing past the limit raises SIGXFSZ, whose default action ends the process. Ignored,
        // the signal lets the write return an error, which is what the server has to cope with.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        // Only the soft limit is lowered, to 4 MiB for a package of more than 12. The hard limit
        // stays as it was, so the process may raise the soft one again afterwards.
        small.rlim_cur = 4 * 1024 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const auto [status, body] =
            rawUpload(server->port(), token, apk, {{"tab", "tarn"}, {"env", "RC"}});
        // Limit and handler are put back before the answer is checked. A failed check returns from
        // the test function, and the tests after it would then run under the limit.
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(status, 507);
        QVERIFY2(QJsonDocument::fromJson(body)
                     .object()
                     .value(u"error"_qs)
                     .toString()
                     .startsWith(u"cannot store"_qs),
                 body.constData());
        QVERIFY(QTest::qWaitFor([&] { return folder.temporaryFiles().isEmpty(); }, 5000));
        QCOMPARE(server->folder().builds().size(), size_t(0));

        // The same package is sent again, now without the limit. A 201 shows that the failed try
        // left neither a record that would make this a duplicate nor a state that blocks uploads.
        QCOMPARE(rawUpload(server->port(), token, apk, {{"tab", "tarn"}, {"env", "RC"}}).first,
                 201);
        checkConsistent(folder, *server);
    }

    void anUploadOutlastsTheHeadDeadlineButNotAStall()
    {
        Folder folder;
        auto server = start(folder, [](ServerConfig &c) {
            // The two limits are set apart so that the pause below falls between them: 700 ms is
            // past the head deadline of 300 ms and within the idle timeout of 1 second.
            c.headTimeoutMs = 300;
            c.idleTimeoutS = 1;
        });
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const QByteArray apk = readAll(package("good.apk"));
        const auto [head, body] = handWrittenUpload(token, apk, {{"tab", "tarn"}, {"env", "RC"}});
        const qsizetype half = body.size() / 2;

        // The head is whole: the body may take longer than the head deadline.
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(slow.waitForConnected(5000));
        slow.write(head + body.left(half));
        QVERIFY(slow.waitForBytesWritten(5000));
        QTest::qWait(700); // past the 300 ms head deadline, within the idle timeout
        // Checked before the rest is sent: a connection closed during the pause shows here, and
        // not later as a missing answer.
        QCOMPARE(slow.state(), QAbstractSocket::ConnectedState);
        slow.write(body.mid(half));
        QByteArray answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                answer += slow.readAll();
                // A blank line followed by an opening brace means that the head is complete and
                // the JSON body has begun. Nothing beyond the status line is read from it.
                return answer.contains("\r\n\r\n{");
            },
            10000));
        QVERIFY2(answer.startsWith("HTTP/1.1 201"), answer.constData());

        // A body that stops moving is cut at the idle timeout; nothing of it is kept.
        QTcpSocket stalled;
        stalled.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(stalled.waitForConnected(5000));
        stalled.write(head + body.left(half));
        // Nothing is written after the first half, so the server has to end the connection by
        // itself. The 10 seconds only bound the test; the idle timeout is 1 second.
        QVERIFY(QTest::qWaitFor(
            [&] { return stalled.state() == QAbstractSocket::UnconnectedState; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return folder.temporaryFiles().isEmpty(); }, 5000));
        // One build, and it is the slow upload from the first part. The stalled one had the same
        // content and left no record of its own.
        QCOMPARE(server->folder().builds().size(), size_t(1));
    }

    void anUploadIsNotCutBySlowHeadsFromManyAddresses()
    {
        // The table full of heads that never end, from 150 loopback addresses: they give way
        // to normal requests, the upload whose head is whole does not.
        Folder folder;
        auto server = start(folder, [](ServerConfig &c) {
            // With 300 slow connections from 150 addresses, each address has 2, below its limit of
            // 4. The limit per client therefore does not help, and the head timeout of 60 seconds
            // is too long to matter, so the server has to choose which connections give way in a
            // table of 64.
            c.maxConnections = 64;
            c.maxPerClient = 4;
            c.headTimeoutMs = 60'000;
        });
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const auto [head, body] = handWrittenUpload(token, readAll(package("good.apk")),
                                                    {{"tab", "tarn"}, {"env", "RC"}});
        const qsizetype half = body.size() / 2;
        QTcpSocket upload;
        upload.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(upload.waitForConnected(5000));
        upload.write(head + body.left(half));
        // The upload's head is out before the slow connections are opened, so it already has its
        // place when the table fills up.
        QVERIFY(upload.waitForBytesWritten(5000));

        std::vector<std::unique_ptr<QTcpSocket>> slow;
        QVERIFY(test::holdSlowHeads(server->port(), 300, &slow));
        HttpClient http;
        const QUrl catalogue =
            server->baseUrl().resolved(QUrl(u"catalogue?tab=tarn&env=RC&page=1"_qs));
        // Several requests in a row, since a single one could happen to find a free place. Each
        // must be answered while the slow heads are held open.
        for (int i = 0; i < 12; ++i)
            QCOMPARE(http.get(catalogue).status, 200);

        QCOMPARE(upload.state(), QAbstractSocket::ConnectedState);
        upload.write(body.mid(half));
        QByteArray answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                answer += upload.readAll();
                return answer.contains("\r\n\r\n{");
            },
            10000));
        QVERIFY2(answer.startsWith("HTTP/1.1 201"), answer.constData());
        // Asked over HTTP and not read from the server object: the catalogue has the upload, so it
        // was recorded and not merely answered.
        QCOMPARE(page(http, *server, u"tarn"_qs, u"RC"_qs).value(u"total"_qs).toInt(), 1);
    }

    // An upload whose head and the first `sent` bytes of its body are on their way from
    // `from`, held there; true once the server has taken its head (its temporary file is
    // there, `expectTemps` in all).
    static bool holdUpload(Folder &folder, quint16 port, const QByteArray &request, qsizetype sent,
                           const QString &from, int expectTemps,
                           std::vector<std::unique_ptr<QTcpSocket>> *held)
    {
        auto socket = std::make_unique<QTcpSocket>();
        if (!socket->bind(QHostAddress(from)))
            return false;
        socket->connectToHost(QHostAddress::LocalHost, port);
        // The connection may not stand yet. Qt keeps the bytes and sends them while qWaitFor below
        // runs the event loop.
        socket->write(request.left(sent));
        // Handed to the caller before the wait, so the socket stays open when this function
        // returns. Closing it would end the upload that is to be held.
        held->push_back(std::move(socket));
        // Temporary files are counted over the whole folder, so expectTemps must include the
        // uploads already held: the first call passes 1, the second 2 and so on.
        return QTest::qWaitFor([&] { return folder.temporaryFiles().size() >= expectTemps; },
                               10000);
    }

    // One chunk of a chunked body.
    static QByteArray chunk(const QByteArray &bytes)
    {
        // The size is written in hexadecimal: 65,536 bytes start with "10000". An empty argument
        // would give "0" and a blank line, which ends a chunked body, so pieces in the middle must
        // not be empty.
        return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
    }

    void parsesTrustedProxies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("inside");  // an address the subnet holds
        QTest::addColumn<QString>("outside"); // one it does not
        QTest::newRow("one IPv4 address") << u"10.0.0.5"_qs << true << u"10.0.0.5"_qs
                                          << u"10.0.0.6"_qs;
        QTest::newRow("IPv4 network") << u"10.0.0.0/8"_qs << true << u"10.200.1.2"_qs
                                      << u"11.0.0.1"_qs;
        QTest::newRow("a mapped peer is its IPv4 address")
            << u"127.0.0.1"_qs << true << u"::ffff:127.0.0.1"_qs << u"::1"_qs;
        QTest::newRow("one IPv6 address") << u"::1"_qs << true << u"::1"_qs << u"::2"_qs;
        QTest::newRow("IPv6 network") << u"fd00::/8"_qs << true << u"fd12::7"_qs << u"fe80::1"_qs;
        // A prefix of 0 covers the whole of IPv4 but no IPv6 address: the protocol has to match as
        // well as the bits.
        QTest::newRow("every address") << u"0.0.0.0/0"_qs << true << u"192.0.2.1"_qs << u"::1"_qs;
        QTest::newRow("a name") << u"nginx.lan"_qs << false << QString() << QString();
        QTest::newRow("IPv4 prefix too long") << u"10.0.0.1/33"_qs << false << QString()
                                              << QString();
        QTest::newRow("IPv6 prefix too long") << u"::1/129"_qs << false << QString() << QString();
        QTest::newRow("no prefix after the slash") << u"10.0.0.1/"_qs << false << QString()
                                                   << QString();
        QTest::newRow("no address") << u"/8"_qs << false << QString() << QString();
        QTest::newRow("a word for a prefix") << u"10.0.0.0/x"_qs << false << QString()
                                             << QString();
        QTest::newRow("a negative prefix") << u"10.0.0.0/-1"_qs << false << QString()
                                           << QString();
        QTest::newRow("a scoped address") << u"fe80::1%eth0"_qs << false << QString()
                                          << QString();
        QTest::newRow("empty") << QString() << false << QString() << QString();
    }
    void parsesTrustedProxies()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, inside);
        QFETCH(QString, outside);
        QString problem;
        const auto subnet = parseSubnet(text, &problem);
        QCOMPARE(bool(subnet), valid);
        if (!valid) {
            QVERIFY(!problem.isEmpty());
            // The program refuses it at start, from the command line or the config file.
            Folder folder;
            int code = -1;
            // Exit code 2 is what the program gives for options it cannot use. The port is 0, so
            // even a program that wrongly went on would not collide with another one.
            cli({u"--root"_qs, folder.root, u"--port"_qs, u"0"_qs, u"--trusted-proxy"_qs, text},
                &code);
            QCOMPARE(code, 2);
            const QString conf = folder.temp.path() + u"/server.conf"_qs;
            // An empty value in a config file counts as if the line were not there, so it could
            // not be refused. A word that is no address takes its place for that row.
            const QString line = text.isEmpty() ? u"x"_qs : text; // empty is the default
            // The first line is valid and the second is not, so the program must take the option
            // more than once and check each value, not just the first.
            writeFile(conf, (u"trusted-proxy = 127.0.0.1\ntrusted-proxy = "_qs + line).toUtf8());
            cli({u"--root"_qs, folder.root, u"--port"_qs, u"0"_qs, u"--config"_qs, conf}, &code);
            QCOMPARE(code, 2);
            // Leaves before the last two checks, which look into the subnet: for invalid text
            // there is none.
            return;
        }
        QVERIFY(subnet->contains(QHostAddress(inside)));
        QVERIFY(!subnet->contains(QHostAddress(outside)));
    }

    void aTrustedProxyCountsTheClientsItForwards_data()
    {
        // Up to 3 requests at once per client. Uploads held half-way are requests in flight:
        // from 127.0.0.5, each with its X-Forwarded-For; then one more request from there.
        QTest::addColumn<bool>("trusted"); // 127.0.0.5 is a trusted proxy
        QTest::addColumn<QByteArrayList>("held");
        QTest::addColumn<QByteArray>("forwarded"); // the last request's; empty: none
        QTest::addColumn<int>("status");           // 0: closed unanswered
        // Five clients behind one proxy, two more than the limit of 3. If the server counted them
        // by the proxy's address, the fourth held upload would already fail.
        const QByteArrayList many = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
        const QByteArrayList one(3, "10.0.0.7");
        QTest::newRow("a proxy's connections are many clients'")
            << true << many << QByteArray("10.0.0.6") << 200;
        // Three uploads from one forwarded client use up its share, so its fourth request gets
        // 429. The connection itself is accepted, because the server must read the head to learn
        // who is asking.
        QTest::newRow("one client past its share") << true << one << QByteArray("10.0.0.7") << 429;
        QTest::newRow("another client meanwhile") << true << one << QByteArray("10.0.0.8") << 200;
        QTest::newRow("the proxy asking for itself") << true << one << QByteArray() << 200;
        QTest::newRow("the last hop counts, not what the client wrote before it")
            << true << QByteArrayList(3, "10.0.0.9, 10.0.0.7") << QByteArray("10.0.0.7") << 429;
        // The held requests name the client with brackets and a port, the last one without. Both
        // must come down to the same address, or the count would start again at zero.
        QTest::newRow("IPv6 client with a port")
            << true << QByteArrayList(3, "[2001:db8::1]:4711") << QByteArray("2001:db8::1") << 429;
        // From a peer that is not a proxy the header is ignored, so all connections count for
        // 127.0.0.5. The fourth is over the limit before its head is read, and is closed without
        // an answer.
        QTest::newRow("anyone else's forwarded address means nothing")
            << false << QByteArrayList{"10.0.0.1", "10.0.0.2", "10.0.0.3"} << QByteArray("10.0.0.4")
            << 0;
    }
    void aTrustedProxyCountsTheClientsItForwards()
    {
        QFETCH(bool, trusted);
        QFETCH(QByteArrayList, held);
        QFETCH(QByteArray, forwarded);
        QFETCH(int, status);
        Folder folder;
        auto server = start(folder, [&](ServerConfig &c) {
            c.maxPerClient = 3;
            QString problem;
            c.trustedProxies = {*parseSubnet(trusted ? u"127.0.0.4/31"_qs : u"127.0.0.9"_qs,
                                             &problem)};
        });
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const QByteArray apk = readAll(package("good.apk"));
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (const QByteArray &client : held) {
            const auto [head, body] = handWrittenUpload(token, apk, {{"tab", "tarn"}, {"env", "RC"}},
                                                        "X-Forwarded-For: " + client + "\r\n");
            // The head and 100 bytes of the body are enough for the server to have read the
            // forwarded address and opened a temporary file, so the request counts as being in
            // flight.
            QVERIFY(holdUpload(folder, server->port(), head + body, head.size() + 100,
                               u"127.0.0.5"_qs, int(sockets.size()) + 1, &sockets));
        }
        QTcpSocket last;
        QVERIFY(last.bind(QHostAddress(u"127.0.0.5"_qs)));
        last.connectToHost(QHostAddress::LocalHost, server->port());
        last.write("GET /catalogue?tab=tarn&env=RC&page=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                   (forwarded.isEmpty() ? QByteArray()
                                        : "X-Forwarded-For: 10.9.9.9, " + forwarded + "\r\n") +
                   "\r\n");
        const test::RawAnswer answer = test::readAnswer(last, false, 5000);
        QCOMPARE(answer.status, status);
        if (status == 0)
            QVERIFY(answer.closed);
        if (status == 429)
            QVERIFY(!answer.field("Retry-After").isEmpty());
        // The held uploads go on.
        for (auto &socket : sockets) {
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
            // abort() drops the connection at once, without the rest of the body. The server has
            // to notice this and end the held request.
            socket->abort();
        }
        // Their counts are given back: the client is answered again.
        if (status == 429)
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // A new socket for each try, as one that was answered 429 may have been
                    // closed. Polling is needed because the counts go down only when the server
                    // has seen the aborted connections end.
                    QTcpSocket again;
                    again.bind(QHostAddress(u"127.0.0.5"_qs));
                    again.connectToHost(QHostAddress::LocalHost, server->port());
                    again.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " +
                                forwarded + "\r\n\r\n");
                    return test::readAnswer(again, false, 2000).status == 200;
                },
                5000));
    }

    void uploadsAtOnceAreBounded_data()
    {
        QTest::addColumn<int>("maxConnections");
        QTest::addColumn<int>("maxUploads");
        QTest::addColumn<int>("taken"); // uploads streaming at once before the next gets 503
        QTest::newRow("max-uploads") << 64 << 2 << 2;
        // With 8 connections, a quarter is 2, which leaves 6 for uploads although max-uploads
        // would allow 8. The lower of the two limits applies.
        QTest::newRow("a quarter of the connections stays for reads") << 8 << 8 << 6;
    }
    void uploadsAtOnceAreBounded()
    {
        QFETCH(int, maxConnections);
        QFETCH(int, maxUploads);
        QFETCH(int, taken);
        Folder folder;
        auto server = start(folder, [&](ServerConfig &c) {
            c.maxConnections = maxConnections;
            c.maxUploads = maxUploads;
        });
        const auto threads = [] {
            // Linux has one entry in this folder for each thread of the process. The server runs
            // in this process, so its threads are included.
            return QDir(u"/proc/self/task"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        // Taken after the server has started, so the threads it creates once are already counted,
        // and only those made for an upload would raise the number.
        const qsizetype threadsAtStart = threads();
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        // Bodies of several chunks, held past their first ones: hashing and writing are under
        // way while they wait.
        const QByteArray apk = largeApk(3 * 1024 * 1024);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        QList<QByteArray> rests;
        for (int i = 0; i < taken; ++i) {
            // variant() makes the packages differ from one another. With equal content in one
            // channel the later ones would be refused as duplicates and not measured against the
            // limit.
            const auto [head, body] = handWrittenUpload(token, variant(apk, i),
                                                        {{"tab", "tarn"}, {"env", "RC"}});
            const qsizetype sent = head.size() + 2 * 1024 * 1024;
            QVERIFY(holdUpload(folder, server->port(), head + body, sent,
                               u"127.0.1.%1"_qs.arg(i + 1), i + 1, &sockets));
            rests.append((head + body).mid(sent));
        }
        // Their first chunks are written (by the pool), and no thread was made for them.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList temps = folder.temporaryFiles();
                // At least 1 MiB of the 2 MiB sent must be on disk for each upload. At that point
                // the writing is under way, which is when extra threads would show.
                return std::all_of(temps.begin(), temps.end(), [&](const QString &file) {
                    return QFileInfo(folder.root + u'/' + file).size() >= 1024 * 1024;
                });
            },
            10000));
        QCOMPARE(threads(), threadsAtStart);

        // The next one is told to come back, before its body is read, and the connection ends.
        const auto [head, body] =
            handWrittenUpload(token, variant(apk, 99), {{"tab", "tarn"}, {"env", "RC"}});
        QTcpSocket next;
        next.connectToHost(QHostAddress::LocalHost, server->port());
        // Only 1000 bytes of the body follow the head, and the client then waits. An answer at
        // this point shows that the server decided without asking for the rest.
        next.write(head + body.left(1000));
        const test::RawAnswer refused = test::readAnswer(next, false, 5000);
        QCOMPARE(refused.status, 503);
        QVERIFY(!refused.field("Retry-After").isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return next.state() == QAbstractSocket::UnconnectedState; },
                                5000));
        // Reads are answered meanwhile.
        QCOMPARE(test::rawGet(server->port(), "/catalogue?tab=tarn&env=RC&page=1").status, 200);

        // The held ones finish; then there is room again.
        for (size_t i = 0; i < sockets.size(); ++i) {
            // rests was filled in the same order as sockets, so the index joins each upload with
            // its own remaining bytes.
            sockets[i]->write(rests[qsizetype(i)]);
            const test::RawAnswer answer = test::readAnswer(*sockets[i], false, 20000);
            QVERIFY2(answer.status == 201, answer.head.constData());
        }
        // The package that got 503 before is now accepted, so the refusal left nothing behind. It
        // is also the one that makes the final count taken + 1.
        QCOMPARE(rawUpload(server->port(), token, variant(apk, 99), {{"tab", "tarn"}, {"env", "RC"}})
                     .first,
                 201);
        QCOMPARE(server->folder().builds().size(), size_t(taken + 1));
        checkConsistent(folder, *server);
    }

    void aSlowUploadIsCut_data()
    {
        // Half the body, then the clock moves, then the rest (a few KiB).
        QTest::addColumn<int>("minRateKiB");
        QTest::addColumn<int>("timeoutS");
        QTest::addColumn<int>("movedS");
        QTest::addColumn<int>("status");
        // At 64 KiB a second, a window of 30 seconds asks for 1920 KiB, far more than half of this
        // small package. What decides the result is therefore whether a whole window has passed:
        // 29 seconds is not enough to judge, 31 is.
        QTest::newRow("fast") << 64 << 3600 << 0 << 201;
        QTest::newRow("slow, but not yet for a whole window") << 64 << 3600 << 29 << 201;
        QTest::newRow("slower than the least rate over the window") << 64 << 3600 << 31 << 408;
        QTest::newRow("no least rate") << 0 << 3600 << 31 << 201;
        // The rate is switched off here, so the only limit is the deadline for the whole upload:
        // 60 seconds, with the clock moved by 61.
        QTest::newRow("past the whole deadline") << 0 << 60 << 61 << 408;
    }
    void aSlowUploadIsCut()
    {
        QFETCH(int, minRateKiB);
        QFETCH(int, timeoutS);
        QFETCH(int, movedS);
        QFETCH(int, status);
        Folder folder;
        // The test sets the time the server measures uploads with. It is atomic so that the server
        // may read it from another thread, and shared so that the function in the config keeps it
        // alive.
        auto clock = std::make_shared<std::atomic<qint64>>(1'000'000);
        auto server = start(folder, [&](ServerConfig &c) {
            c.uploadMinRate = qint64(minRateKiB) * 1024;
            c.uploadRateWindowMs = 30'000;
            c.uploadTimeoutS = timeoutS;
            c.uploadClockMs = [clock] { return clock->load(); };
        });
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const auto [head, body] = handWrittenUpload(token, readAll(package("good.apk")),
                                                    {{"tab", "tarn"}, {"env", "RC"}});
        const qsizetype half = body.size() / 2;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        QVERIFY(holdUpload(folder, server->port(), head + body, head.size() + half, u"127.0.0.1"_qs,
                           1, &sockets));
        // The first half must have left the socket before the clock moves, since the row's time is
        // meant to pass between the two halves.
        QVERIFY(QTest::qWaitFor([&] { return sockets[0]->bytesToWrite() == 0; }, 5000));
        clock->fetch_add(qint64(movedS) * 1000);
        // The rest is sent in the refused rows as well. The answer must still be 408: the arrival
        // of the missing bytes does not make up for the lost time.
        sockets[0]->write(body.mid(half));
        const test::RawAnswer answer = test::readAnswer(*sockets[0], false, 10000);
        QVERIFY2(answer.status == status, answer.head.constData());
        if (status == 408) {
            QVERIFY(QTest::qWaitFor(
                [&] { return sockets[0]->state() == QAbstractSocket::UnconnectedState; }, 5000));
            QVERIFY(QTest::qWaitFor([&] { return folder.temporaryFiles().isEmpty(); }, 5000));
            QCOMPARE(server->folder().builds().size(), size_t(0));
        }
    }

    void aRefusalMidBodyIsAnsweredAndTheRestNotRead_data()
    {
        // A chunked body that never ends: the answer must come while it streams.
        QTest::addColumn<QStringList>("tokenTabs");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<int>("capMiB"); // the largest package
        QTest::addColumn<int>("status");
        // The cap is 1 MiB here. The other rows allow 4096 MiB, far more than is sent, so their
        // refusals come from the fields and not from the size.
        QTest::newRow("larger than the cap")
            << QStringList{u"tarn"_qs} << Fields{{"tab", "tarn"}, {"env", "RC"}} << 1 << 413;
        // Product line and token are compared as soon as the fields are in, which is possible
        // because they stand before the file in the form.
        QTest::newRow("a token of another product line, before the file")
            << QStringList{u"mirel"_qs} << Fields{{"tab", "tarn"}, {"env", "RC"}} << 4096 << 403;
        QTest::newRow("an unknown product line, before the file")
            << QStringList{u"tarn"_qs} << Fields{{"tab", "nope"}, {"env", "RC"}} << 4096 << 400;
        QTest::newRow("a field too long")
            << QStringList{u"tarn"_qs} << Fields{{"tab", "tarn"}, {"branch", QByteArray(2000, 'b')}}
            << 4096 << 400;
    }
    void aRefusalMidBodyIsAnsweredAndTheRestNotRead()
    {
        QFETCH(QStringList, tokenTabs);
        QFETCH(Fields, fields);
        QFETCH(int, capMiB);
        QFETCH(int, status);
        Folder folder;
        auto server =
            start(folder, [&](ServerConfig &c) { c.maxUpload = qint64(capMiB) * 1024 * 1024; });
        const QByteArray token = addToken(*server, tokenTabs);
        // From here on this name hides the start() function, so the server has to be started
        // before it is declared.
        QByteArray start;
        for (const auto &[name, value] : fields)
            start += "--b0undary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                     value + "\r\n";
        start += "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; "
                 "filename=\"a.apk\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("POST /api/v1/builds HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     token +
                     "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n" +
                     chunk(start));
        // Up to 64 MiB more, 256 KiB at a time while the server reads: an answer ends it.
        const QByteArray piece = chunk(QByteArray(256 * 1024, 'x'));
        QByteArray received;
        qint64 sent = 0;
        const bool answered = QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                if (received.contains("\r\n\r\n") ||
                    socket.state() == QAbstractSocket::UnconnectedState)
                    return true;
                // A new piece is added only when less than one is still waiting in the socket.
                // Without this the loop would pile up all 64 MiB in memory while the server reads
                // nothing, and sent would no longer tell how much it took.
                if (socket.bytesToWrite() < qint64(piece.size()) && sent < 64 * 1024 * 1024) {
                    socket.write(piece);
                    sent += piece.size();
                }
                return false;
            },
            20000);
        QVERIFY(answered);
        QVERIFY2(received.startsWith("HTTP/1.1 " + QByteArray::number(status)),
                 received.left(200).constData());
        // The loop also ends when the connection is closed, so the status was checked first. That
        // less than the full amount was offered shows that the server answered during the stream
        // and not at its end.
        QVERIFY(sent < 64 * 1024 * 1024);
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                                5000));
        QVERIFY(QTest::qWaitFor([&] { return folder.temporaryFiles().isEmpty(); }, 5000));
        QCOMPARE(server->folder().builds().size(), size_t(0));
    }

    void theFreeSpaceFloorCoversUploads_data()
    {
        QTest::addColumn<qint64>("freeAboveFloor");
        QTest::addColumn<bool>("chunked"); // no Content-Length: found out while it streams
        QTest::addColumn<int>("status");
        QTest::newRow("room for it") << qint64(64) * 1024 * 1024 << false << 201;
        // The package is a little over 3 MiB and only 512 KiB lie above the floor. With a
        // Content-Length this can be worked out from the head, before a byte is stored.
        QTest::newRow("its length would cross the floor") << qint64(512 * 1024) << false << 507;
        QTest::newRow("it crosses the floor while it streams") << qint64(512 * 1024) << true << 507;
    }
    void theFreeSpaceFloorCoversUploads()
    {
        QFETCH(qint64, freeAboveFloor);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        constexpr qint64 kFloor = qint64(100) * 1024 * 1024;
        Folder folder;
        auto server = start(folder, [&](ServerConfig &c) {
            c.retention.minFreeBytes = kFloor;
            // The figure stays the same while the bytes arrive. For the chunked row the server
            // therefore has to set what the upload itself has taken against it, as the number
            // alone would not show the floor being crossed.
            c.freeBytes = [=] { return kFloor + freeAboveFloor; };
        });
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const auto [head, body] =
            handWrittenUpload(token, largeApk(3 * 1024 * 1024), {{"tab", "tarn"}, {"env", "RC"}});
        // Refused on its length, it is answered from the head alone: sending the body too would
        // race the server's close (a reset can swallow the answer), as no real client does.
        QByteArray request = status == 201 ? head + body : head;
        if (chunked) {
            request = head;
            // The same head, with the length line replaced: a request has either a Content-Length
            // or chunks. The body is then cut into pieces of 64 KiB, the last one shorter, and
            // closed by the chunk of size 0.
            request.replace(QByteArray("Content-Length: " + QByteArray::number(body.size())),
                            "Transfer-Encoding: chunked");
            for (qsizetype at = 0; at < body.size(); at += 64 * 1024)
                request += chunk(body.mid(at, 64 * 1024));
            request += "0\r\n\r\n";
        }
        const test::RawAnswer answer = test::raw(server->port(), request, 20000);
        QVERIFY2(answer.status == status, answer.head.constData());
        QVERIFY(QTest::qWaitFor([&] { return folder.temporaryFiles().isEmpty(); }, 5000));
        // The comparison gives 1 for the row that is accepted and 0 for the refused ones.
        QCOMPARE(server->folder().builds().size(), size_t(status == 201));
    }

    void aTokenRevokedDuringTheUploadKeepsNothing()
    {
        Folder folder;
        auto server = start(folder);
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        const auto [head, body] = handWrittenUpload(token, readAll(package("good.apk")),
                                                    {{"tab", "tarn"}, {"env", "RC"}});
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // Held at half its body, the upload has passed the token check made on the head. What
        // follows tests that the token is looked at again before the build is recorded.
        QVERIFY(holdUpload(folder, server->port(), head + body, head.size() + body.size() / 2,
                           u"127.0.0.1"_qs, 1, &sockets));
        QString error;
        const auto tokens = server->store().index().tokens(&error);
        QVERIFY2(tokens && tokens->size() == 1, qPrintable(error));
        // Revoked through the same index the server uses, as an operator's command would do. The
        // list holds exactly one token, so the first entry is the one this upload was sent with.
        QVERIFY2(server->store().index().revokeToken(tokens->front().id, &error), qPrintable(error));
        sockets[0]->write(body.mid(body.size() / 2));
        const test::RawAnswer answer = test::readAnswer(*sockets[0], false, 10000);
        QVERIFY2(answer.status == 401, answer.body.constData());
        // The text tells a token that was withdrawn from one that was never known, although both
        // are answered with 401.
        QVERIFY(answer.body.contains("revoked"));
        QCOMPARE(server->folder().builds().size(), size_t(0));
        QVERIFY(QTest::qWaitFor([&] { return folder.temporaryFiles().isEmpty(); }, 5000));
        checkConsistent(folder, *server);
    }

    void anUploadIsInTheNextAnswer()
    {
        test::TestServices services;
        Folder folder;
        auto server = start(folder);
        const QByteArray token = addToken(*server, {u"tarn"_qs, u"mirel"_qs});
        HttpClient http;
        QUrl catalogue = server->baseUrl().resolved(QUrl(u"catalogue?tab=tarn&env=RC&page=1"_qs));
        const HttpAnswer before = http.get(catalogue);
        // The total is 0 before the upload, and the server now has this page in its cache. The
        // check after the upload would fail if that copy were served again.
        QCOMPARE(before.json().value(u"total"_qs).toInt(), 0);
        // Asked again, the page is the one kept for this state of the index.
        QCOMPARE(http.get(catalogue).headers.value("etag"), before.headers.value("etag"));

        const QByteArray apk = readAll(package("good.apk"));
        const HttpAnswer created = http.upload(server->baseUrl(), token, apk,
                                               {{"tab", "tarn"},
                                                {"env", "RC"},
                                                {"notes", "- 行情页支持横屏\n"},
                                                {"branch", "release/11.3"},
                                                {"commit", "4f2a9c1"},
                                                {"ciUrl", "https://ci.example.test/jobs/88"}});
        QCOMPARE(created.status, 201);
        const QJsonObject record = created.json();
        const qint64 id = record.value(u"id"_qs).toInteger();
        // The Location header is the path of the build's permanent address, without host or port.
        QCOMPARE(created.headers.value("location"), "/b/" + QByteArray::number(id));
        // Version, build number, minOs and identifier are not among the fields sent: they are read
        // from the package. Build name joins two of them, "11.3.0-rc1" and "3120".
        QCOMPARE(record.value(u"version"_qs).toString(), u"11.3.0-rc1"_qs);
        QCOMPARE(record.value(u"buildNumber"_qs).toString(), u"3120"_qs);
        QCOMPARE(record.value(u"buildName"_qs).toString(), u"11.3.0-rc1 (3120)"_qs);
        QCOMPARE(record.value(u"minOs"_qs).toString(), u"24"_qs);
        QCOMPARE(record.value(u"packageIdentifier"_qs).toString(), u"com.orvo.tarn"_qs);
        // From here on come the values the form supplied, which must return unchanged. The notes
        // appear as updateInfo, line break and Chinese text included.
        QCOMPARE(record.value(u"branch"_qs).toString(), u"release/11.3"_qs);
        QCOMPARE(record.value(u"commit"_qs).toString(), u"4f2a9c1"_qs);
        QCOMPARE(record.value(u"ciUrl"_qs).toString(), u"https://ci.example.test/jobs/88"_qs);
        QCOMPARE(record.value(u"updateInfo"_qs).toString(), u"- 行情页支持横屏\n"_qs);
        QCOMPARE(record.value(u"size"_qs).toInteger(), apk.size());
        QCOMPARE(
            record.value(u"sha256"_qs).toString(),
            QString::fromLatin1(QCryptographicHash::hash(apk, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(record.value(u"groupName"_qs).toString(), u"android"_qs);
        QVERIFY(!record.value(u"uploadedAt"_qs).toString().isEmpty());

        // The next answer has it, under another tag; no restart.
        const HttpAnswer after = http.get(catalogue);
        QCOMPARE(after.json().value(u"total"_qs).toInt(), 1);
        QVERIFY(after.headers.value("etag") != before.headers.value("etag"));
        // The record in the list equals the one from the upload's answer as a whole, so a client
        // may use either without asking again.
        QCOMPARE(after.json().value(u"list"_qs).toArray().at(0).toObject(), record);
        // Search covers the new fields.
        QCOMPARE(
            page(http, *server, u"tarn"_qs, u""_qs, u"release/11"_qs).value(u"total"_qs).toInt(),
            1);
        // The commit was sent as "4f2a9c1": a part of it is enough, and capital letters make no
        // difference.
        QCOMPARE(page(http, *server, u"tarn"_qs, u""_qs, u"4F2A9"_qs).value(u"total"_qs).toInt(),
                 1);
        QCOMPARE(page(http, *server, u"tarn"_qs, u""_qs, u"3120"_qs).value(u"total"_qs).toInt(), 1);

        // Today's desktop client reads the richer record unchanged.
        CatalogueClient client(server->baseUrl());
        // Stays empty until the callback has run, which tells "no answer yet" from an answer that
        // is an error. The callback writes to this local, so the wait below comes before anything
        // else.
        std::optional<Result<AppListPtr>> result;
        client.fetch(u"tarn"_qs, u"RC"_qs, std::nullopt, 1,
                     [&](const Result<AppListPtr> &r) { result = r; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        QVERIFY2(result->ok(), qPrintable(result->error()));
        QCOMPARE(result->value()->list.size(), size_t(1));
        QCOMPARE(*result->value()->list[0]->downloadUrl,
                 record.value(u"links"_qs).toObject().value(u"package"_qs).toString());

        // The same package again in that channel: 409 with the build it already is; in another
        // environment it is a build of its own.
        const HttpAnswer again =
            http.upload(server->baseUrl(), token, apk, {{"tab", "tarn"}, {"env", "RC"}});
        // 409 and not a second record: product line, channel and content are the same. The build
        // in the answer lets a CI job that repeats itself carry on with the id it already has.
        QCOMPARE(again.status, 409);
        QCOMPARE(again.json().value(u"build"_qs).toObject().value(u"id"_qs).toInteger(), id);
        QCOMPARE(folder.temporaryFiles(), QStringList());
        QCOMPARE(
            http.upload(server->baseUrl(), token, apk, {{"tab", "tarn"}, {"env", "Test"}}).status,
            201);
        checkConsistent(folder, *server);
    }

    void stableLinksAndTheLatest()
    {
        Folder folder;
        // The server reads this local through a reference, so it is declared before the server and
        // outlives it. Moving it by 1000 ms between the uploads makes the second build the newer
        // one by a known amount.
        qint64 now = 1'700'000'000'000;
        auto server = start(folder, [&](ServerConfig &c) { c.nowMs = [&] { return now; }; });
        const QByteArray token = addToken(*server, {u"tarn"_qs, u"mirel"_qs});
        HttpClient http;
        // Two variants of one package: different content, so both are accepted in the channel, but
        // the same version and build number, so only the id and the time tell them apart.
        const QByteArray first = variant(readAll(package("good.apk")), 1);
        const QByteArray second = variant(readAll(package("good.apk")), 2);
        const QJsonObject one =
            http.upload(server->baseUrl(), token, first, {{"tab", "tarn"}, {"env", "RC"}}).json();
        now += 1000;
        const QJsonObject two =
            http.upload(server->baseUrl(), token, second, {{"tab", "tarn"}, {"env", "RC"}}).json();
        const QUrl base = server->baseUrl();
        const QString id = QString::number(one.value(u"id"_qs).toInteger());

        QCOMPARE(http.get(base.resolved(QUrl(u"b/"_qs + id))).json(), one);
        QCOMPARE(http.get(base.resolved(QUrl(u"b/"_qs + id + u"/package"_qs))).body, first);
        // Three addresses lead to the same bytes: the fixed /package path, the download parameter,
        // and below them the link with a readable file name.
        QCOMPARE(http.get(base.resolved(QUrl(u"b/"_qs + id + u"?download=1"_qs))).body, first);
        const QString link = one.value(u"links"_qs).toObject().value(u"package"_qs).toString();
        // The file name is put together from the product line, the version and the build number. A
        // name that is not the build's own gives 404, so an address cannot show a false name for a
        // package.
        QVERIFY2(link.endsWith(u"/b/"_qs + id + u"/tarn-11.3.0-rc1-3120.apk"_qs), qPrintable(link));
        QCOMPARE(one.value(u"downloadUrl"_qs).toString(), link);
        QCOMPARE(http.get(QUrl(link)).body, first);
        QCOMPARE(http.get(base.resolved(QUrl(u"b/"_qs + id + u"/other.apk"_qs))).status, 404);
        QCOMPARE(http.get(base.resolved(QUrl(u"b/999"_qs))).status, 404);

        // The latest of a channel is a redirect to its newest build's package.
        HttpClient noRedirects(HttpClient::Redirects::Keep);
        const HttpAnswer latest = noRedirects.get(base.resolved(QUrl(u"l/tarn/RC/latest"_qs)));
        QCOMPARE(latest.status, 302);
        QCOMPARE(QString::fromUtf8(latest.headers.value("location")),
                 two.value(u"links"_qs).toObject().value(u"package"_qs).toString());
        QCOMPARE(http.get(base.resolved(QUrl(u"l/tarn/RC/latest"_qs))).body, second);
        // The channel is valid but has no build, so there is nothing to redirect to.
        QCOMPARE(http.get(base.resolved(QUrl(u"l/tarn/Test/latest"_qs))).status, 404);
        QCOMPARE(one.value(u"links"_qs).toObject().value(u"latest"_qs).toString(),
                 base.resolved(QUrl(u"l/tarn/RC/latest"_qs)).toString());
    }

    void anIpaHasAnInstallManifest()
    {
        Folder folder;
        auto server = start(folder);
        const QByteArray token = addToken(*server, {u"mirel"_qs});
        HttpClient http;
        const QJsonObject record =
            http.upload(server->baseUrl(), token, readAll(package("good-binary.ipa")),
                        {{"tab", "mirel"}, {"env", "Test"}}, "Mirel.ipa")
                .json();
        // The upload says nothing about the platform: the group comes from the kind of package,
        // "ios" here and "android" for an APK.
        QCOMPARE(record.value(u"groupName"_qs).toString(), u"ios"_qs);
        QCOMPARE(record.value(u"title"_qs).toString(), u"Mirel 测试"_qs);
        const QJsonObject links = record.value(u"links"_qs).toObject();
        // Plain HTTP: no install link, iOS would refuse it.
        QVERIFY(!links.contains(u"install"_qs));
        // The manifest's address is taken from the record and fetched as a client would.
        // plistValue finds its fields by key wherever they are nested.
        const HttpAnswer manifest = http.get(QUrl(links.value(u"manifest"_qs).toString()));
        QCOMPARE(manifest.status, 200);
        QCOMPARE(plistValue(manifest.body, u"bundle-identifier"_qs), u"com.orvo.mirel"_qs);
        QCOMPARE(plistValue(manifest.body, u"bundle-version"_qs), u"2.4.1"_qs);
        QCOMPARE(plistValue(manifest.body, u"title"_qs), u"Mirel 测试"_qs);
        // The device loads the package from the address inside the manifest, so that must be a
        // full link, equal to the one in the record.
        QCOMPARE(plistValue(manifest.body, u"url"_qs), links.value(u"package"_qs).toString());
        QCOMPARE(plistValue(manifest.body, u"kind"_qs), u"software-package"_qs);
        // An APK has none.
        const QByteArray tarn = addToken(*server, {u"tarn"_qs});
        const QJsonObject apk = http.upload(server->baseUrl(), tarn, readAll(package("good.apk")),
                                            {{"tab", "tarn"}, {"env", "RC"}})
                                    .json();
        QVERIFY(!apk.value(u"links"_qs).toObject().contains(u"manifest"_qs));
        // The address is formed by hand, as the record of an APK offers none. The build exists, so
        // the 404 is about the manifest and not about the id.
        QCOMPARE(http.get(server->baseUrl().resolved(
                              QUrl(u"b/%1/manifest.plist"_qs.arg(apk.value(u"id"_qs).toInteger()))))
                     .status,
                 404);
    }

    void buildsOfTwoChannelsShareOnePackage()
    {
        Folder folder;
        auto server = start(folder);
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        HttpClient http;
        const QByteArray apk = readAll(package("good.apk"));
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(apk, QCryptographicHash::Sha256).toHex());
        QList<qint64> ids;
        for (const char *env : {"RC", "Test"}) {
            const HttpAnswer answer =
                http.upload(server->baseUrl(), token, apk, {{"tab", "tarn"}, {"env", env}});
            QCOMPARE(answer.status, 201);
            ids.append(answer.json().value(u"id"_qs).toInteger());
        }
        // One file, named by its content, for both builds.
        QCOMPARE(folder.storedFiles(),
                 QStringList{u".orvo/store/%1/tarn-11.3.0-rc1-3120.apk"_qs.arg(sha)});
        QCOMPARE(server->folder().byId(ids[0])->packagePath,
                 server->folder().byId(ids[1])->packagePath);

        // Removing one build keeps the file the other still names.
        QCOMPARE(http.send("DELETE",
                           server->baseUrl().resolved(QUrl(u"api/v1/builds/%1"_qs.arg(ids[0]))),
                           token)
                     .status,
                 200);
        // The record goes with the DELETE, the file only when no other record names it. Here the
        // build in the Test channel still does.
        QCOMPARE(folder.storedFiles().size(), 1);
        // Worked out anew at each call, since the restart below gives the server another port and
        // a link kept from before would lead nowhere.
        const auto link = [&] {
            return QUrl(server->folder()
                            .record(*server->folder().byId(ids[1]), server->publicUrl())
                            .value(u"downloadUrl"_qs)
                            .toString());
        };
        QCOMPARE(http.get(link()).body, apk);
        checkConsistent(folder, *server);
        // A restart's clearing keeps it too.
        server.reset();
        server = start(folder);
        QCOMPARE(http.get(link()).body, apk);
        checkConsistent(folder, *server);
        // The last build gone, so is the file.
        QCOMPARE(http.send("DELETE",
                           server->baseUrl().resolved(QUrl(u"api/v1/builds/%1"_qs.arg(ids[1]))),
                           token)
                     .status,
                 200);
        QCOMPARE(folder.storedFiles(), QStringList());
    }

    void aStartingServerLeavesAnotherServersFilesAlone()
    {
        // Two servers on one folder and index: the second one's start clears what crashed
        // servers left, never the first one's upload in flight or the package it has renamed
        // into the store and is about to record.
        Folder folder;
        auto first = start(folder);
        const QByteArray apk = readAll(package("good.apk"));
        // Lies in the first server's own temporary folder, which that server keeps locked while it
        // runs. This is how another server can tell a file in use from one left behind.
        const QString inFlight = first->store().tempFolder() + u"/upload-inflight"_qs;
        writeFile(inFlight, apk.left(100));
        // A crashed server's folder and temporary file: its lock is free.
        writeFile(folder.root + u"/.orvo/tmp/0123456789abcdef/upload-dead"_qs, "half");

        QString error;
        // Held by this thread in the name of the first server, to stop the clock at the point
        // where a package is in the store but not yet in the index.
        auto storeLock = first->store().index().lock(BuildIndex::Lock::Store, true, &error);
        QVERIFY2(storeLock, qPrintable(error));
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(apk, QCryptographicHash::Sha256).toHex());
        const QString stored = u".orvo/store/%1/tarn-1.apk"_qs.arg(sha);
        // For a moment this is a file without a record, exactly what a starting server would
        // remove as left over from a crash. Only the lock keeps the two cases apart.
        writeFile(folder.root + u'/' + stored, apk);

        std::unique_ptr<CatalogueServer> second;
        std::atomic<bool> started = false;
        // Started on a thread of its own because start() blocks on the store lock, and the thread
        // that has to release the lock must stay free.
        std::thread starting([&] {
            second = start(folder);
            started = true;
        });
        // While the first holds the store lock the second cannot clear the store.
        QVERIFY(!QTest::qWaitFor([&] { return started.load(); }, 500));
        QVERIFY(QFileInfo::exists(folder.root + u'/' + stored));
        Build build;
        build.tab = u"tarn"_qs;
        build.env = u"RC"_qs;
        build.version = u"1"_qs;
        build.createTime = u"2026-12-17T22:00:00.000Z"_qs;
        build.packagePath = stored;
        build.stored = true;
        build.sha256 = sha;
        build.size = apk.size();
        // The record is written while the lock is held, as an upload does it. When the second
        // server gets its turn, file and record belong together and the file stays.
        const auto id = first->store().index().add(build, &error);
        QVERIFY2(id, qPrintable(error));
        // Has to come before the join: the other thread cannot finish as long as this lock is
        // held, and the two would wait for each other.
        storeLock.reset();
        starting.join();
        QVERIFY(second);
        QVERIFY(second->port() != 0);

        QVERIFY(QFileInfo::exists(inFlight));
        // The folder without a living owner is gone as a whole, while the file in flight in the
        // first server's folder is still there.
        QVERIFY(!QFileInfo::exists(folder.root + u"/.orvo/tmp/0123456789abcdef"_qs));
        QVERIFY(second->folder().byId(*id));
        QVERIFY(QFileInfo::exists(folder.root + u'/' + stored));
        // Its own temporary folder goes with a server that stops.
        const QString firstTemp = first->store().tempFolder();
        // The name is taken beforehand, as the server object is gone afterwards. Stopping one
        // server must leave the other one's folder in place.
        first.reset();
        QVERIFY(!QFileInfo::exists(firstTemp));
        QVERIFY(QFileInfo::exists(second->store().tempFolder()));
    }

    void anUploadOnOneServerIsInTheOthersNextAnswer()
    {
        if (!test::testingPg())
            QSKIP("servers sharing a SQLite index share its machine; what tells servers on "
                  "several machines is PostgreSQL's NOTIFY (the _pg run)");
        Folder folder;
        auto one = start(folder);
        auto two = start(folder);
        const QByteArray token = addToken(*one, {u"tarn"_qs});
        HttpClient http;
        // Asked once, so that two has the page in its cache.
        QCOMPARE(page(http, *two, u"tarn"_qs, u"RC"_qs).value(u"total"_qs).toInt(), 0);
        // Polled with a deadline on the steady clock: a bound for the test, not a measurement.
        const auto shows = [&](CatalogueServer &server, const QByteArray &sha, int withinMs) {
            // The list is asked for at least once, even with a deadline of 0, because the time is
            // looked at only after a try. Between tries the wait of 10 ms runs the event loop.
            QDeadlineTimer deadline(withinMs);
            do {
                const QJsonArray list =
                    page(http, server, u"tarn"_qs, u"RC"_qs).value(u"list"_qs).toArray();
                const bool found = std::any_of(list.begin(), list.end(), [&](const auto &item) {
                    return item.toObject().value(u"sha256"_qs).toString().toLatin1() == sha;
                });
                if (found == !sha.startsWith('-'))
                    return true;
                QTest::qWait(10);
            } while (!deadline.hasExpired());
            return false;
        };
        const QByteArray apk = readAll(package("good.apk"));
        const QByteArray sha = QCryptographicHash::hash(apk, QCryptographicHash::Sha256).toHex();
        const HttpAnswer created =
            http.upload(one->baseUrl(), token, apk, {{"tab", "tarn"}, {"env", "RC"}});
        QCOMPARE(created.status, 201);
        QVERIFY(shows(*two, sha, 1000));
        // Its package comes from the shared folder through either server.
        const qint64 id = created.json().value(u"id"_qs).toInteger();
        // The second server took no upload, so it finds the package by the record in the common
        // index and the file in the common folder.
        QCOMPARE(http.get(two->baseUrl().resolved(QUrl(u"b/%1/package"_qs.arg(id)))).body, apk);

        // A delete on the other one, the other way round ('-': no longer shown).
        QCOMPARE(http.send("DELETE", two->baseUrl().resolved(QUrl(u"api/v1/builds/%1"_qs.arg(id))),
                           token)
                     .status,
                 200);
        QVERIFY(shows(*one, '-' + sha, 1000));

        // The listeners' connections cut (a database restart, a network fault): they connect
        // again and read the catalogue then, so a change meanwhile is not missed.
        QString error;
        // Ends only the connections with the listener's own name, and only in this test's
        // database, so runs beside it are left alone. The database name is the path of its URL
        // without the leading slash.
        const auto cut = test::testCluster()->execute(
            u"SELECT pg_terminate_backend(pid)::text FROM pg_stat_activity WHERE "
            "application_name = 'orvo_catalogue_server listener' AND datname = '%1'"_qs.arg(
                QUrl(folder.database).path().mid(1)),
            &error);
        QVERIFY2(cut, qPrintable(error));
        // Two rows mean two connections ended: one listener for each server.
        QCOMPARE(cut->size(), 2);
        const QByteArray next = variant(apk, 1);
        QCOMPARE(http.upload(one->baseUrl(), token, next, {{"tab", "tarn"}, {"env", "RC"}}).status,
                 201);
        // Allowed 5 seconds and not 1, as the listener may first have to connect again. A
        // notification sent while it was away is lost, so the build can show only if the server
        // reads the catalogue after connecting.
        QVERIFY(
            shows(*two, QCryptographicHash::hash(next, QCryptographicHash::Sha256).toHex(), 5000));

        // Every connection of both servers cut: the next upload is still taken (the token
        // read and the lock asked for again on new connections).
        QVERIFY(test::testCluster()->execute(
            u"SELECT pg_terminate_backend(pid)::text FROM pg_stat_activity WHERE "
            "application_name LIKE 'orvo_catalogue_server%%' AND datname = '%1'"_qs.arg(
                QUrl(folder.database).path().mid(1)),
            &error));
        // The connections used for queries are gone now too, and the server may not have noticed.
        // The upload has to succeed at the first try, without the client repeating it.
        const QByteArray third = variant(apk, 2);
        const HttpAnswer again =
            http.upload(two->baseUrl(), token, third, {{"tab", "tarn"}, {"env", "RC"}});
        QCOMPARE(again.status, 201);
        QVERIFY(
            shows(*one, QCryptographicHash::hash(third, QCryptographicHash::Sha256).toHex(), 5000));
        checkConsistent(folder, *one);
    }

    void retentionRunsOnceAcrossServers()
    {
        Folder folder;
        QList<qint64> ids;
        {
            // This server has no retention rule and stops at the end of the block, so five builds
            // are in place before one with a rule starts.
            auto uploader = start(folder);
            const QByteArray token = addToken(*uploader, {u"tarn"_qs});
            HttpClient http;
            for (int i = 0; i < 5; ++i) {
                const HttpAnswer answer = http.upload(uploader->baseUrl(), token,
                                                      variant(readAll(package("good.apk")), i),
                                                      {{"tab", "tarn"}, {"env", "RC"}});
                QCOMPARE(answer.status, 201);
                ids.append(answer.json().value(u"id"_qs).toInteger());
            }
        }
        // While someone else holds the retention lock, servers starting with a rule remove
        // nothing.
        QString error;
        // Opened directly and not through a server, so the test decides how long the retention
        // lock is held.
        auto other = test::openIndex(
            folder.database.isEmpty() ? folder.root + u"/.orvo/index.sqlite"_qs : folder.database,
            &error);
        QVERIFY2(other, qPrintable(error));
        auto held = other->lock(BuildIndex::Lock::Retention, false, &error);
        QVERIFY2(held, qPrintable(error));
        const auto keepOne = [](ServerConfig &c) { c.retention.keepLast = 1; };
        auto one = start(folder, keepOne);
        auto two = start(folder, keepOne);
        QCOMPARE(one->folder().builds().size(), size_t(5));
        QCOMPARE(two->folder().builds().size(), size_t(5));
        // A lock held by someone else is not an error: prune() returns an empty list, which is why
        // the result can be read without a check. The servers' own runs at start ended the same
        // way.
        QCOMPARE(one->store().prune(false, &error)->size(), size_t(0));
        QCOMPARE(one->folder().builds().size(), size_t(5));
        held.reset();

        // Both prune at once: each build goes once, by one of them.
        std::vector<Build> removed[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            CatalogueServer *server = i == 0 ? one.get() : two.get();
            threads[i] = std::thread([server, &removed, i] {
                QString problem;
                removed[i] = server->store().prune(false, &problem).value_or(std::vector<Build>());
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QList<qint64> gone;
        for (const auto &list : removed) {
            for (const Build &build : list)
                gone.append(build.id);
        }
        // Which server removes which build is open, so the two lists are put together and sorted.
        // Ids rise with each upload, and the result must be the first four: one removed twice
        // would show as an extra entry.
        std::sort(gone.begin(), gone.end());
        QCOMPARE(gone, ids.mid(0, 4));
        for (auto *server : {one.get(), two.get()}) {
            // Each server has its own copy of the catalogue in memory and may not have heard of
            // the other one's removals yet, so it is read again before the count.
            QVERIFY(server->store().reload(&error));
            QCOMPARE(server->folder().builds().size(), size_t(1));
            QCOMPARE(server->folder().builds().at(0).id, ids[4]);
            checkConsistent(folder, *server);
        }
    }

    void aFolderWithoutItsStoreIsNotTakenForAnEmptyOne()
    {
        // The index outlives a folder that is not there (a shared mount not mounted): the
        // server refuses to start rather than drop every build as gone.
        Folder folder;
        qint64 id = 0;
        {
            auto server = start(folder);
            const QByteArray token = addToken(*server, {u"tarn"_qs});
            id = HttpClient()
                     .upload(server->baseUrl(), token, readAll(package("good.apk")),
                             {{"tab", "tarn"}, {"env", "RC"}})
                     .json()
                     .value(u"id"_qs)
                     .toInteger();
            QVERIFY(id > 0);
        }
        const QString store = folder.root + u"/.orvo/store"_qs;
        // A rename within one folder keeps the packages as they are and takes them out of the
        // server's sight, much like a mount that is missing.
        QVERIFY(QDir().rename(store, store + u"-away"_qs));
        ServerConfig config;
        config.root = folder.root;
        config.database = folder.database;
        config.port = 0;
        // Set up by hand and not with the start() helper, because the refusal and its text are
        // what is being tested here.
        CatalogueServer refused(config);
        QString error;
        QVERIFY(!refused.start(&error));
        QVERIFY2(error.contains(u"1 stored packages"_qs), qPrintable(error));
        QVERIFY(QDir().rename(store + u"-away"_qs, store));
        // The same folder with its store back in place: the build is still in the index, so the
        // refused start removed no record.
        auto server = start(folder);
        QVERIFY(server->folder().byId(id));
        checkConsistent(folder, *server);
    }

    void anUploadRecordsItsWebhooksWithIt()
    {
        Folder folder;
        auto server = start(folder);
        const QByteArray apk = readAll(package("good.apk"));
        // Placed in the server's own temporary folder, where an upload's bytes would be, as
        // addUpload takes over a file that is already written.
        const QString temp = server->store().tempFolder() + u"/upload-test"_qs;
        writeFile(temp, apk);
        Build build;
        build.tab = u"tarn"_qs;
        build.env = u"RC"_qs;
        build.version = u"11.3.0-rc1"_qs;
        build.sha256 =
            QString::fromLatin1(QCryptographicHash::hash(apk, QCryptographicHash::Sha256).toHex());
        build.size = apk.size();
        QString error;
        // Called directly and not over HTTP, so the test can supply the function that makes the
        // messages. It receives the build with its id, which ends up in the body.
        const auto added = server->store().addUpload(
            build, temp, u"tarn-11.3.0-rc1.apk"_qs, &error, [](const Build &b) {
                return std::vector<WebhookMessage>{{u"http://127.0.0.1:9/hook"_qs,
                                                    "application/json",
                                                    "{\"id\":" + QByteArray::number(b.id) + "}"}};
            });
        QVERIFY2(added, qPrintable(error));
        const auto outbox = server->store().index().outbox(&error);
        QVERIFY2(outbox, qPrintable(error));
        QCOMPARE(outbox->size(), size_t(1));
        QCOMPARE(outbox->at(0).entry.buildId, added->id);
        QCOMPARE(outbox->at(0).entry.message.body,
                 "{\"id\":" + QByteArray::number(added->id) + "}");
        // Pending: recording the message is part of adding the build, sending it is not. That the
        // build is also in the catalogue shows that both were written by the same call.
        QCOMPARE(outbox->at(0).state, u"pending"_qs);
        QVERIFY(server->folder().byId(added->id));
        checkConsistent(folder, *server);
    }

    void deleteAndPin()
    {
        Folder folder;
        auto server = start(folder);
        const QByteArray tarn = addToken(*server, {u"tarn"_qs});
        const QByteArray mirel = addToken(*server, {u"mirel"_qs});
        HttpClient http;
        const QJsonObject record =
            http.upload(server->baseUrl(), tarn, readAll(package("good.apk")),
                        {{"tab", "tarn"}, {"env", "RC"}})
                .json();
        const QUrl build = server->baseUrl().resolved(
            QUrl(u"api/v1/builds/%1"_qs.arg(record.value(u"id"_qs).toInteger())));
        QCOMPARE(http.send("DELETE", build, {}).status, 401);
        QCOMPARE(http.send("DELETE", build, mirel).status, 403);
        QCOMPARE(http.send("GET", build, tarn).status, 405);

        const HttpAnswer pinned = http.send("POST", QUrl(build.toString() + u"/pin"_qs), tarn);
        QCOMPARE(pinned.status, 200);
        QCOMPARE(pinned.json().value(u"pinned"_qs).toBool(), true);
        // Read from the catalogue in memory, so the pin is in force at once and not only after a
        // restart.
        QCOMPARE(server->folder().builds().at(0).pinned, true);
        const HttpAnswer unpinned = http.send("POST", QUrl(build.toString() + u"/unpin"_qs), tarn);
        QCOMPARE(unpinned.json().value(u"pinned"_qs).toBool(), false);

        QCOMPARE(folder.storedFiles().size(), 1);
        QCOMPARE(page(http, *server, u"tarn"_qs, u"RC"_qs).value(u"total"_qs).toInt(), 1);
        QCOMPARE(http.send("DELETE", build, tarn).status, 200);
        QCOMPARE(server->folder().builds().size(), size_t(0));
        QCOMPARE(folder.storedFiles(), QStringList());
        // The second DELETE of the same build finds nothing and says so, where a repeated success
        // would hide a wrong id.
        QCOMPARE(http.send("DELETE", build, tarn).status, 404);
        QCOMPARE(page(http, *server, u"tarn"_qs, u"RC"_qs).value(u"total"_qs).toInt(), 0);
    }

    void retentionKeepsPinnedAndNewest_data()
    {
        QTest::addColumn<int>("keepLast");
        QTest::addColumn<int>("maxAgeDays");
        QTest::addColumn<qint64>("freeFloor"); // bytes the disk must keep free; 0: none
        QTest::addColumn<QList<int>>("kept");  // of builds 0..4 (0 oldest), 1 pinned
        // After the uploads the builds are 5, 4, 3, 2 and 1 days old, from 0 to 4. The last two
        // are 3 and 4; build 1 stays only because it is pinned.
        QTest::newRow("keep the last two") << 2 << 0 << qint64(0) << QList<int>{1, 3, 4};
        // Build 3 is exactly two days old and stays, so the limit itself is still allowed. Builds
        // 0 and 2, at five and three days, go.
        QTest::newRow("at most two days old") << 0 << 2 << qint64(0) << QList<int>{1, 3, 4};
        QTest::newRow("older than everything") << 0 << 30 << qint64(0) << QList<int>{0, 1, 2, 3, 4};
        // 600 bytes are free and 1900 are asked for, so 1300 must be gained. The oldest goes
        // first: 0, then 2, as 1 is pinned, and with these two the floor is reached.
        QTest::newRow("the disk floor takes the oldest")
            << 0 << 0 << qint64(1900) << QList<int>{1, 3, 4};
        // 1 is a mark and not a size: the test turns it into 2^40 bytes. Whatever is removed, that
        // is not reached, so only the builds under protection remain.
        QTest::newRow("an unreachable floor leaves pinned and newest")
            << 0 << 0 << qint64(1) << QList<int>{1, 4};
    }
    void retentionKeepsPinnedAndNewest()
    {
        QFETCH(int, keepLast);
        QFETCH(int, maxAgeDays);
        QFETCH(qint64, freeFloor);
        QFETCH(QList<int>, kept);
        Folder folder;
        // Atomic, so the server may read the time from its own threads while the test moves it on.
        std::atomic<qint64> now = 1'700'000'000'000;
        // The disk "has" 600 bytes free plus what removals give back.
        auto server = start(folder, [&](ServerConfig &c) {
            c.nowMs = [&] { return now.load(); };
            c.freeBytes = [] { return qint64(600); };
        });
        const QByteArray token = addToken(*server, {u"tarn"_qs});
        HttpClient http;
        QList<qint64> ids;
        for (int i = 0; i < 5; ++i) {
            const HttpAnswer answer =
                http.upload(server->baseUrl(), token, variant(readAll(package("good.apk")), i),
                            {{"tab", "tarn"}, {"env", "RC"}});
            QCOMPARE(answer.status, 201);
            ids.append(answer.json().value(u"id"_qs).toInteger());
            // One day per upload, also after the last one, so build 4 is already a day old when
            // the rule is applied.
            now += kDayMs;
        }
        // Another channel's single build is that channel's newest: never removed.
        const QByteArray test = variant(readAll(package("good.apk")), 9);
        // Set back by 40 days for this one upload. The build is then older than the 30 days of the
        // mildest age rule, and still has to stay.
        now -= 40 * kDayMs;
        QCOMPARE(
            http.upload(server->baseUrl(), token, test, {{"tab", "tarn"}, {"env", "Test"}}).status,
            201);
        now += 40 * kDayMs;
        QCOMPARE(http.send("POST",
                           server->baseUrl().resolved(QUrl(u"api/v1/builds/%1/pin"_qs.arg(ids[1]))),
                           token)
                     .status,
                 200);

        // Now the rule: by the clock above (build 4 is a day old, build 0 five days).
        Retention rule;
        rule.keepLast = keepLast;
        rule.maxAgeS = qint64(maxAgeDays) * 86400;
        // The other values are used as they are, and 0 means no floor.
        rule.minFreeBytes = freeFloor == 1 ? qint64(1) << 40 : freeFloor;
        server.reset();
        // The rule is set only now, on a new server, and takes effect as it starts: no call to
        // prune() is needed before the builds are counted.
        auto again = start(folder, [&](ServerConfig &c) {
            c.nowMs = [&] { return now.load(); };
            c.freeBytes = [] { return qint64(600); };
            c.retention = rule;
        });
        QList<int> left;
        for (int i = 0; i < 5; ++i) {
            if (again->folder().byId(ids[i]))
                left.append(i);
        }
        // left holds positions and not ids, so the rows can speak of builds 0 to 4 whatever ids
        // the index gave them.
        QCOMPARE(left, kept);
        // The one more is the build of the Test channel, which each row must keep.
        QCOMPARE(again->folder().builds().size(), size_t(kept.size() + 1));
        checkConsistent(folder, *again);
    }

    void importsAFolderOnce()
    {
        Folder folder;
        // Lies in the served folder itself and not in the store. The bytes are no real package,
        // and the import takes its facts from the metadata file beside it.
        writeFile(folder.root + u"/tarn-1.apk"_qs, "PK stand-in");
        const auto meta = [](const char *version, const char *time) {
            return QJsonDocument(QJsonObject{{u"tab"_qs, u"tarn"_qs},
                                             {u"env"_qs, u"RC"_qs},
                                             {u"version"_qs, QLatin1String(version)},
                                             {u"createTime"_qs, QLatin1String(time)},
                                             {u"package"_qs, u"tarn-1.apk"_qs}})
                .toJson();
        };
        // Two metadata files name the same package, and each becomes a build of its own.
        writeFile(folder.root + u"/a.build.json"_qs, meta("1.0", "2024-01-01T00:00:00.000Z"));
        writeFile(folder.root + u"/b.build.json"_qs, meta("1.1", "2024-02-01T00:00:00.000Z"));
        QList<qint64> ids;
        {
            auto server = start(folder);
            QCOMPARE(server->folder().builds().size(), size_t(2));
            // The ids are kept in the catalogue's order, newest first, so ids[0] belongs to
            // version 1.1 and ids[1] to 1.0.
            for (const Build &build : server->folder().builds())
                ids.append(build.id);
            QCOMPARE(server->store().index().schemaVersion(), 2);
        }
        {
            // Again: nothing twice, the same ids.
            auto server = start(folder);
            QCOMPARE(server->folder().builds().size(), size_t(2));
            QCOMPARE(server->folder().builds().at(0).id, ids[0]);
            // A removed build stays removed, though its metadata file is still there.
            const QByteArray token = addToken(*server, {u"tarn"_qs});
            HttpClient http;
            // Removes version 1.1. The index has to remember this, as b.build.json is still in the
            // folder and would otherwise bring the build back at the next start.
            QCOMPARE(http.send("DELETE",
                               server->baseUrl().resolved(QUrl(u"api/v1/builds/%1"_qs.arg(ids[0]))),
                               token)
                         .status,
                     200);
            QVERIFY(QFileInfo::exists(folder.root + u"/tarn-1.apk"_qs)); // the folder's, not ours
        }
        // A new metadata file is imported at the next start.
        writeFile(folder.root + u"/c.build.json"_qs, meta("1.2", "2024-03-01T00:00:00.000Z"));
        auto server = start(folder);
        QStringList versions;
        for (const Build &build : server->folder().builds())
            versions.append(build.version);
        // Version 1.2 is new, 1.1 has not come back and 1.0 is still there, with the newest in
        // front.
        QCOMPARE(versions, (QStringList{u"1.2"_qs, u"1.0"_qs}));
    }

    void tokenCommands()
    {
        Folder folder;
        const QStringList root = QStringList{u"--root"_qs, folder.root} + folder.indexOptions();
        int code = -1;
        // The command prints the token on standard output and nothing else, so a script can take
        // it as it is; only the line break has to be trimmed.
        const QString token = cli(QStringList{u"token"_qs, u"add"_qs, u"--tab"_qs, u"tarn,mirel"_qs,
                                              u"--name"_qs, u"ci-tarn"_qs} +
                                      root,
                                  &code)
                                  .trimmed();
        QCOMPARE(code, 0);
        QVERIFY2(token.startsWith(u"orvo_"_qs) && token.size() > 40, qPrintable(token));
        const QString list = cli(QStringList{u"token"_qs, u"list"_qs} + root, &code);
        QCOMPARE(code, 0);
        QVERIFY2(list.contains(u"ci-tarn\ttarn,mirel"_qs), qPrintable(list));
        QVERIFY(!list.contains(token)); // shown once only
        // Comes before the search for the token, because an index that could not be read would be
        // empty and would pass that search as well.
        QVERIFY(!folder.indexBytes().isEmpty());
        QVERIFY(!folder.indexBytes().contains(token.toLatin1()));

        HttpClient http;
        {
            Program program;
            QVERIFY(run(program, folder.root, folder.indexOptions()));
            // The token was made for two product lines, and the second is used here, so the list
            // given to the command was split at the comma.
            QCOMPARE(http.upload(program.base(), token.toLatin1(), readAll(package("good.apk")),
                                 {{"tab", "mirel"}, {"env", "RC"}})
                         .status,
                     201);
            // The program is killed and not asked to stop, and the wait makes sure it is gone
            // before the next command opens the index.
            program.process.kill();
            program.process.waitForFinished();
        }
        QCOMPARE(cli(QStringList{u"token"_qs, u"revoke"_qs, u"ci-tarn"_qs} + root, &code).isEmpty(),
                 false);
        QCOMPARE(code, 0);
        Program program;
        QVERIFY(run(program, folder.root, folder.indexOptions()));
        // A variant, so the package is new to the channel. The same file again could be refused as
        // a duplicate, and the 401 must come from the revoked token.
        QCOMPARE(http.upload(program.base(), token.toLatin1(),
                             variant(readAll(package("good.apk")), 3),
                             {{"tab", "mirel"}, {"env", "RC"}})
                     .status,
                 401);
        program.process.kill();
        program.process.waitForFinished();

        // prune --dry-run lists and removes nothing.
        cli(QStringList{u"token"_qs, u"add"_qs, u"--tab"_qs, u"mirel"_qs} + root);
        const QString dry = cli(
            QStringList{u"prune"_qs, u"--dry-run"_qs, u"--max-age-days"_qs, u"1"_qs} + root, &code);
        QCOMPARE(code, 0);
        QVERIFY2(dry.isEmpty(), qPrintable(dry)); // the one build is its channel's newest
    }

    void theDatabaseComesFromTheCommandLineOrTheConfigFile()
    {
        Folder folder;
        const bool pg = !folder.database.isEmpty();
        const QString database =
            pg ? folder.database : folder.temp.path() + u"/elsewhere/index.sqlite"_qs;
        const QString conf = folder.temp.path() + u"/server.conf"_qs;
        // Root and database both come from the file, so the token command below needs nothing but
        // --config.
        writeFile(conf,
                  (u"root = "_qs + folder.root + u"\ndatabase = "_qs + database + u'\n').toUtf8());
        int code = -1;
        const QByteArray token =
            cli({u"token"_qs, u"add"_qs, u"--tab"_qs, u"tarn"_qs, u"--config"_qs, conf}, &code)
                .trimmed()
                .toLatin1();
        QCOMPARE(code, 0);
        HttpClient http;
        {
            Program program;
            // run() also gives the root on the command line, with the same value as the file. The
            // index is named only in the file, so an accepted token shows that program and token
            // command opened the same one.
            QVERIFY(run(program, folder.root, {u"--config"_qs, conf}));
            QCOMPARE(http.upload(program.base(), token, readAll(package("good.apk")),
                                 {{"tab", "tarn"}, {"env", "RC"}})
                         .status,
                     201);
            program.process.kill();
            program.process.waitForFinished();
        }
        // The index is where the file said, not under the folder.
        auto server = start(folder, [&](ServerConfig &c) {
            // For SQLite the in-process server is pointed at the same file. With PostgreSQL the
            // helper has already set the database.
            if (!pg)
                c.index = database;
        });
        QCOMPARE(server->folder().builds().size(), size_t(1));
        // No index file under the root, which rules out that the program used the usual place and
        // ignored the file.
        QVERIFY(pg || !QFileInfo::exists(folder.root + u"/.orvo/index.sqlite"_qs));
        // --index and --database name the same thing: one of them.
        QCOMPARE(cli({u"token"_qs, u"list"_qs, u"--root"_qs, folder.root, u"--index"_qs,
                      folder.temp.path() + u"/x.sqlite"_qs, u"--database"_qs, database},
                     &code),
                 QString());
        // Exit code 2 and no output: the two options are refused together, and neither quietly
        // wins.
        QCOMPARE(code, 2);
    }

    void aKilledServerLeavesNoHalfBuild_data()
    {
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<bool>("kept"); // the build is there after the restart
        // Up to the moment the record is written, a kill must leave nothing of the upload: first
        // while the package is still a temporary file, then when it is already in the store. From
        // the record on the build has to be there, although the client had no answer.
        QTest::newRow("package synced") << QByteArray("upload-synced") << false;
        QTest::newRow("before the rename") << QByteArray("upload-before-rename") << false;
        QTest::newRow("renamed, not recorded") << QByteArray("upload-before-record") << false;
        QTest::newRow("recorded") << QByteArray("upload-recorded") << true;
        // Record first, file second: a kill between the two leaves a file no one names, which the
        // next start can clear. The other order could leave a record without its package.
        QTest::newRow("delete: record gone, file not") << QByteArray("delete-before-file") << false;
        QTest::newRow("prune: record gone, file not") << QByteArray("prune-before-file") << false;
    }
    void aKilledServerLeavesNoHalfBuild()
    {
        QFETCH(QByteArray, point);
        QFETCH(bool, kept);
        Folder folder;
        int code = -1;
        const QByteArray token = cli(QStringList{u"token"_qs, u"add"_qs, u"--tab"_qs, u"tarn"_qs,
                                                 u"--root"_qs, folder.root} +
                                         folder.indexOptions(),
                                     &code)
                                     .trimmed()
                                     .toLatin1();
        QCOMPARE(code, 0);
        HttpClient http;
        const QByteArray apk = readAll(package("good.apk"));
        qint64 first = -1;
        if (point.startsWith("delete") || point.startsWith("prune")) {
            // Two builds in place, then the change that is cut.
            Program program;
            // Run without a crash point, as the two uploads must succeed. This program is ended by
            // hand, and a second one is started to die.
            QVERIFY(run(program, folder.root, folder.indexOptions()));
            first = http.upload(program.base(), token, variant(apk, 1),
                                {{"tab", "tarn"}, {"env", "RC"}})
                        .json()
                        .value(u"id"_qs)
                        .toInteger();
            QCOMPARE(http.upload(program.base(), token, variant(apk, 2),
                                 {{"tab", "tarn"}, {"env", "RC"}})
                         .status,
                     201);
            program.process.kill();
            program.process.waitForFinished();
        }
        Program program;
        if (point.startsWith("prune")) {
            // Retention runs at start and dies in it.
            program.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            (void)run(program, folder.root,
                      QStringList{u"--keep-last"_qs, u"1"_qs} + folder.indexOptions(), point);
        } else {
            // Here the server must come up, because the crash point lies inside the request sent
            // next. That request gets no proper answer, so its result is dropped.
            QVERIFY(run(program, folder.root, folder.indexOptions(), point));
            if (point.startsWith("delete"))
                (void)http.send("DELETE",
                                program.base().resolved(QUrl(u"api/v1/builds/%1"_qs.arg(first))),
                                token);
            else
                (void)http.upload(program.base(), token, apk, {{"tab", "tarn"}, {"env", "Test"}});
        }
        QVERIFY(program.process.state() == QProcess::NotRunning ||
                program.process.waitForFinished(20000));
        // Ended by a signal, not by an ordinary exit. A server that missed the point and ran on
        // would fail the wait above instead.
        QCOMPARE(program.process.exitStatus(), QProcess::CrashExit); // killed at the point

        // An ordinary start is all the repair there is: it clears what the killed process left,
        // and only then are files and records compared.
        auto server = start(folder);
        checkConsistent(folder, *server);
        if (point.startsWith("upload")) {
            QCOMPARE(server->folder().builds().size(), size_t(kept ? 1 : 0));
            if (kept)
                QCOMPARE(
                    HttpClient()
                        .get(QUrl(server->folder()
                                      .record(server->folder().builds().at(0), server->publicUrl())
                                      .value(u"downloadUrl"_qs)
                                      .toString()))
                        .body,
                    apk);
        } else {
            // For delete and prune the change was already recorded when the process died, so it
            // counts: the first build is gone and the second remains. The kept column is not read
            // for these rows.
            QCOMPARE(server->folder().builds().size(), size_t(1));
            QVERIFY(!server->folder().byId(first));
        }
    }

    void aKilledServerHoldsNoLock()
    {
        // A server killed between renaming a package into the shared store and recording it
        // (it holds the store lock there) leaves the lock with its death: the other server's
        // next upload is taken, and a start clears what the killed one left.
        Folder folder;
        // Runs through the whole test beside the program that is killed, on the same folder and
        // index, and so would be stuck if the lock outlived its holder.
        auto other = start(folder);
        const QByteArray token = addToken(*other, {u"tarn"_qs});
        Program program;
        QVERIFY(run(program, folder.root, folder.indexOptions(), "upload-before-record"));
        HttpClient http;
        const QByteArray apk = readAll(package("good.apk"));
        (void)http.upload(program.base(), token, apk, {{"tab", "tarn"}, {"env", "Test"}});
        QVERIFY(program.process.state() == QProcess::NotRunning ||
                program.process.waitForFinished(20000));
        QCOMPARE(program.process.exitStatus(), QProcess::CrashExit);
        // Checks that the program died where it was meant to: the package is in the store, and the
        // next start will find no record for it.
        QCOMPARE(folder.storedFiles().size(), 1); // renamed in, never recorded

        // Taking the store lock is part of storing an upload, so a 201 here means that the lock
        // was free again without anyone clearing it.
        const HttpAnswer answer =
            http.upload(other->baseUrl(), token, variant(apk, 1), {{"tab", "tarn"}, {"env", "RC"}});
        QCOMPARE(answer.status, 201);
        other.reset();
        auto server = start(folder);
        // One build, from the upload after the kill. The package the killed program had moved in
        // is gone, or checkConsistent would find a file without a record.
        QCOMPARE(server->folder().builds().size(), size_t(1));
        checkConsistent(folder, *server);
    }

    void servesHttpsWithItsCertificate()
    {
        // Both tools are looked up first, so a machine without them skips this test and does not
        // fail it.
        const QString openssl = QStandardPaths::findExecutable(u"openssl"_qs);
        const QString curl = QStandardPaths::findExecutable(u"curl"_qs);
        if (openssl.isEmpty() || curl.isEmpty())
            QSKIP("needs openssl and curl");
        Folder folder;
        const QString dir = folder.temp.path();
        // A throwaway CA and a certificate for 127.0.0.1 signed by it.
        const auto ssl = [&](const QStringList &arguments) {
            QProcess process;
            process.setWorkingDirectory(dir);
            process.start(openssl, arguments);
            return process.waitForFinished(60000) && process.exitCode() == 0;
        };
        // The server is reached by its address and not by a name. curl compares that with the
        // subjectAltName of the certificate, so the address has to be listed there as an IP entry.
        writeFile(dir + u"/ext.cnf"_qs, "subjectAltName=IP:127.0.0.1\n");
        QVERIFY(ssl({u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs,
                     u"-keyout"_qs, u"ca.key"_qs, u"-out"_qs, u"ca.pem"_qs, u"-days"_qs, u"2"_qs,
                     u"-subj"_qs, u"/CN=Orvo test CA"_qs}));
        QVERIFY(ssl({u"req"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-keyout"_qs,
                     u"server.key"_qs, u"-out"_qs, u"server.csr"_qs, u"-subj"_qs,
                     u"/CN=127.0.0.1"_qs}));
        QVERIFY(ssl({u"x509"_qs, u"-req"_qs, u"-in"_qs, u"server.csr"_qs, u"-CA"_qs, u"ca.pem"_qs,
                     u"-CAkey"_qs, u"ca.key"_qs, u"-CAcreateserial"_qs, u"-out"_qs,
                     u"server.pem"_qs, u"-days"_qs, u"2"_qs, u"-extfile"_qs, u"ext.cnf"_qs}));
        auto server = start(folder, [&](ServerConfig &c) {
            // Certificate and key are handed over as the contents of the files, not as their
            // paths. With them set, the server's own base address starts with https.
            c.tlsCert = readAll(dir + u"/server.pem"_qs);
            c.tlsKey = readAll(dir + u"/server.key"_qs);
        });
        QCOMPARE(server->baseUrl().scheme(), u"https"_qs);
        const QByteArray token = addToken(*server, {u"mirel"_qs});
        const QString base = server->baseUrl().toString();
        // Fetches through curl with the test's CA as its only extra, so each answer also shows
        // that an ordinary client accepts the certificate. Certificate errors give an empty
        // result, and the checks on the JSON then fail.
        const auto fetch = [&](const QStringList &arguments) {
            QProcess process;
            process.start(curl,
                          QStringList{u"-sS"_qs, u"--cacert"_qs, dir + u"/ca.pem"_qs} + arguments);
            process.waitForFinished(60000);
            return process.readAllStandardOutput();
        };
        const QJsonObject record =
            QJsonDocument::fromJson(
                fetch({u"-H"_qs, u"Authorization: Bearer "_qs + QString::fromLatin1(token),
                       u"-F"_qs, u"file=@"_qs + package("good-xml.ipa"), u"-F"_qs, u"tab=mirel"_qs,
                       u"-F"_qs, u"env=RC"_qs, base + u"api/v1/builds"_qs}))
                .object();
        QVERIFY2(record.contains(u"id"_qs), QJsonDocument(record).toJson().constData());
        const QJsonObject links = record.value(u"links"_qs).toObject();
        const QString manifest = links.value(u"manifest"_qs).toString();
        QVERIFY(manifest.startsWith(u"https://127.0.0.1:"_qs));
        // Over HTTPS the install link is offered. The manifest's address is a parameter inside
        // another address, so its colons and slashes have to be percent-encoded.
        QCOMPARE(links.value(u"install"_qs).toString(),
                 u"itms-services://?action=download-manifest&url="_qs +
                     QString::fromLatin1(QUrl::toPercentEncoding(manifest)));
        QVERIFY(fetch({manifest}).contains("com.orvo.mirel"));
        const QJsonObject page =
            QJsonDocument::fromJson(fetch({base + u"catalogue?tab=mirel&env=RC&page=1"_qs}))
                .object();
        QCOMPARE(page.value(u"total"_qs).toInt(), 1);
        // Without the CA, curl refuses the certificate.
        QProcess refused;
        // The same address as before, without --cacert. It shows that the requests above succeeded
        // because of the CA and not because curl skipped the check.
        refused.start(curl, {u"-sS"_qs, base + u"catalogue?tab=mirel&env=RC&page=1"_qs});
        refused.waitForFinished(60000);
        QVERIFY(refused.exitCode() != 0);
    }
};

QTEST_GUILESS_MAIN(TestServerUpload)
#include "tst_server_upload.moc"
