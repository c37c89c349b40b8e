/*
 * Tests the desktop side of opening links, finding documents and downloading, on real files below
 * a temporary folder. Before each test init() empties the XDG folders and points the environment
 * at them, so a test sees only the settings files it writes itself. It then puts a question to the
 * launcher, the opener or the path provider. Launcher and opener answer through a callback, so
 * those tests keep the answer in an optional and run the event loop until it is filled. The last
 * test joins path provider, download manager and a loopback HTTP server in one download.
 */
#include "core/console.h"
#include "core/scheduler.h"
#include "downloads/httpDownloadManager.h"
#include "platform/desktopOpener.h"
#include "platform/desktopPlatform.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/loopbackserver.h"
#include "support/zipmaker.h"
#include "util/lib.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;

namespace {
// Replaces the file's content, making parent folders first because opening a QFile for writing
// does not create them. A failed QVERIFY returns from this helper only: the test is marked as
// failed, but the calling function runs on.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
} // namespace

// One temporary folder serves all tests of the object. init() clears just its config, data, etc
// and share folders, so whatever is put elsewhere, such as bin/xdg-mime, stays for the following
// rows.
class TestDownloadPlatform : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString config() const { return m_home.filePath(QStringLiteral("config")); }
    QString data() const { return m_home.filePath(QStringLiteral("data")); }

private Q_SLOTS:
    // Every XDG directory points into the test's own folder.
    void init()
    {
        QVERIFY(m_home.isValid());
        // Removes what the previous test or data row left behind. The folders are not made again
        // here; writeFile() creates the ones a test needs.
        for (const char *dir : {"config", "data", "etc", "share"})
            QDir(m_home.filePath(QLatin1String(dir))).removeRecursively();
        qputenv("XDG_CONFIG_HOME", config().toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_home.filePath(QStringLiteral("etc")).toUtf8());
        qputenv("XDG_DATA_HOME", data().toUtf8());
        qputenv("XDG_DATA_DIRS", m_home.filePath(QStringLiteral("share")).toUtf8());
        // The desktop's name also selects a settings file: in lower case it is the prefix of
        // test-mimeapps.list, which a row of mimeFiles() relies on.
        qputenv("XDG_CURRENT_DESKTOP", "Test");
    }

    // "handlers" is what the fake opener is given as known types, "asked" the types it must have
    // been asked about. The four ordinary schemes are launchable without a question, the install
    // link depends on the answer, and text without a scheme is refused without asking.
    void canLaunch_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("handlers");
        QTest::addColumn<bool>("can");
        QTest::addColumn<QStringList>("asked");
        // The raw space and the fragment make this a link that strict URL parsing could reject;
        // its scheme must be recognised all the same.
        const QString link =
            QStringLiteral("itms-services://?action=download-manifest&url=http://b/x y.ipa#1");
        const QString itms = QStringLiteral("x-scheme-handler/itms-services");
        QTest::newRow("http") << "http://a/x" << QStringList() << true << QStringList();
        // Schemes are case-insensitive, so upper case must give the same answer as "http".
        QTest::newRow("HTTPS") << "HTTPS://a/x" << QStringList() << true << QStringList();
        QTest::newRow("file") << "file:///tmp/x" << QStringList() << true << QStringList();
        QTest::newRow("mailto") << "mailto:qa@orvo.test" << QStringList() << true << QStringList();
        QTest::newRow("install link, handler")
            << link << QStringList{itms} << true << QStringList{itms};
        QTest::newRow("install link, none") << link << QStringList() << false << QStringList{itms};
        QTest::newRow("no scheme") << "tarn.ipa" << QStringList() << false << QStringList();
        QTest::newRow("empty") << "" << QStringList() << false << QStringList();
    }
    void canLaunch()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, handlers);
        QFETCH(bool, can);
        QFETCH(QStringList, asked);
        auto opener = std::make_shared<FakeOpener>();
        opener->handlers = handlers;
        DesktopUrlLauncher launcher(opener);
        // The optional keeps "no answer yet" apart from the answer false, which the check right
        // after the call depends on.
        std::optional<Result<bool>> answer;
        launcher.canLaunch(url, [&](const Result<bool> &r) { answer = r; });
        QVERIFY(!answer); // asynchronous
        QTRY_VERIFY(answer);
        QVERIFY(answer->ok());
        QCOMPARE(answer->value(), can);
        QCOMPARE(opener->asked, asked);
        // Asking whether a link can be launched must not launch it.
        QVERIFY(opener->opened.isEmpty());
    }

    // Comparing the whole list proves that the opener got exactly one URL, equal to the link with
    // its query intact.
    void launchHandsOverTheUrlOnly()
    {
        auto opener = std::make_shared<FakeOpener>();
        DesktopUrlLauncher launcher(opener);
        const QString link =
            QStringLiteral("itms-services://?action=download-manifest&url=http://b/t.ipa");
        std::optional<Result<bool>> answer;
        launcher.launch(link, [&](const Result<bool> &r) { answer = r; });
        QTRY_VERIFY(answer);
        QVERIFY(answer->ok() && answer->value());
        QCOMPARE(opener->opened, QList<QUrl>{QUrl(link)});
    }

    void mimeFiles_data()
    {
        QTest::addColumn<QString>("file"); // relative to the test folder
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("found");
        const QByteArray mime = "x-scheme-handler/itms-services";
        // mimeFiles() writes a file in every row, so the case without settings uses a name that
        // means nothing to the lookup.
        QTest::newRow("nothing") << "config/unrelated" << QByteArray() << false;
        QTest::newRow("user default")
            << "config/mimeapps.list"
            << "[Default Applications]\ntext/plain=ed.desktop\n" + mime + "=ota.desktop;\n"
            << true;
        QTest::newRow("desktop-specific list") << "config/test-mimeapps.list"
                                               << "[Added Associations]\n" + mime + "=ota.desktop\n"
                                               << true;
        // The key is there but names no desktop file, so finding the key alone is not enough.
        QTest::newRow("empty entry") << "config/mimeapps.list"
                                     << "[Default Applications]\n" + mime + "=\n"
                                     << false;
        // A removed association names a program too, yet must not count as a handler: the section
        // matters as well as the key.
        QTest::newRow("other section only") << "config/mimeapps.list"
                                            << "[Removed Associations]\n" + mime + "=ota.desktop\n"
                                            << false;
        // This file lies below XDG_DATA_DIRS, the system-wide folders, not below the user's own
        // XDG_DATA_HOME.
        QTest::newRow("system cache") << "share/applications/mimeinfo.cache"
                                      << "[MIME Cache]\n" + mime + "=ota.desktop;\n"
                                      << true;
        // The type listed here is a leading part of the one asked for, so a lookup that matched by
        // prefix would wrongly find a handler.
        QTest::newRow("other type only") << "data/applications/mimeapps.list"
                                         << QByteArray("[Default Applications]\n"
                                                       "x-scheme-handler/itms=ota.desktop\n")
                                         << false;
    }
    void mimeFiles()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, found);
        writeFile(m_home.filePath(file), text);
        SystemOpener opener(std::make_shared<QtScheduler>(),
                            QString{}); // the files, not the program
        std::optional<Result<bool>> answer;
        opener.hasHandler(QStringLiteral("x-scheme-handler/itms-services"),
                          [&](const Result<bool> &r) { answer = r; });
        QTRY_VERIFY(answer);
        QCOMPARE(answer->value(), found);
    }

    // xdg-mime answers when it can; when it fails, the files answer instead.
    void xdgMimeProgram_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: no such program
        // In the first two rows the files say the opposite of the program, so the result shows
        // which of them answered. "names none" prints a blank line and exits with 0: that is a
        // valid no, and the files, which do know a handler, must not overrule it. "fails" exits
        // with 3, so there the files decide.
        QTest::addColumn<bool>("filesKnow");
        QTest::addColumn<bool>("found");
        QTest::newRow("names a handler") << QByteArray("echo ota.desktop") << false << true;
        QTest::newRow("names none") << QByteArray("echo") << true << false;
        QTest::newRow("fails") << QByteArray("exit 3") << true << true;
        QTest::newRow("missing") << QByteArray() << true << true;
    }
    void xdgMimeProgram()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, filesKnow);
        QFETCH(bool, found);
        if (filesKnow)
            writeFile(config() + QStringLiteral("/mimeapps.list"),
                      "[Default Applications]\nx-scheme-handler/itms-services=ota.desktop\n");
        const QString program = m_home.filePath(QStringLiteral("bin/xdg-mime"));
        // init() does not clear the bin folder, so without this the "missing" row would still find
        // the script of the row before.
        QFile::remove(program);
        if (!script.isEmpty()) {
            // The script exits with 9 unless it is called with exactly these three arguments. A
            // wrong call would then fall back to the files and turn the expected result of the
            // first two rows round.
            writeFile(program, "#!/bin/sh\n[ \"$1 $2 $3\" = \"query default "
                               "x-scheme-handler/itms-services\" ] || exit 9\n" +
                                   script + "\n");
            // A newly written file is not executable, and the program could not be started without
            // the owner's execute permission.
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        SystemOpener opener(std::make_shared<QtScheduler>(), program);
        std::optional<Result<bool>> answer;
        opener.hasHandler(QStringLiteral("x-scheme-handler/itms-services"),
                          [&](const Result<bool> &r) { answer = r; });
        // A script needs a shell process to start, so the limit is 10 s instead of the 5 s that
        // QTRY_VERIFY allows.
        QTRY_VERIFY_WITH_TIMEOUT(answer, 10000);
        QCOMPARE(answer->value(), found);
    }

    void pathProvider()
    {
        // The space in the name checks that the quoted value is read as a whole.
        const QString docs = m_home.filePath(QStringLiteral("my docs"));
        writeFile(config() + QStringLiteral("/user-dirs.dirs"),
                  "XDG_DOCUMENTS_DIR=\"" + docs.toUtf8() + "\"\n");
        DesktopPathProvider paths;
        // The inner optional is the value itself: having no external storage is a successful
        // answer with nothing in it, not an error.
        const std::optional<Result<std::optional<QString>>> external =
            paths.externalStorageDirectory();
        const std::optional<Result<QString>> documents = paths.applicationDocumentsDirectory();
        QVERIFY(external->ok() && !external->value()); // absent off Android
        QVERIFY(documents->ok());
        QCOMPARE(documents->value(), docs);
        // Nothing in the test creates this folder, so it exists only if asking for the path made
        // it.
        QVERIFY(QFileInfo(docs).isDir());
    }

    // Without HOME (unset or empty) the documents folder is under the account's home from the
    // password database, as user-dirs.dirs names it; never at the file system's root.
    void documentsWithoutHome_data()
    {
        QTest::addColumn<bool>("unset");
        QTest::addColumn<QByteArray>("userDirs"); // the line of user-dirs.dirs; empty: no file
        QTest::addColumn<QString>("under");       // relative to the account's home
        // This folder is made in the account's real home, outside the temporary one. The process
        // id keeps its name apart from existing folders and from parallel runs.
        const QByteArray own = "orvo-test-documents-" + QByteArray::number(::getpid());
        QTest::newRow("unset") << true << QByteArray() << QStringLiteral("Documents");
        QTest::newRow("empty") << false << QByteArray() << QStringLiteral("Documents");
        // $HOME inside the file must stand for the account's home although the variable is not
        // set.
        QTest::newRow("unset, user-dirs.dirs")
            << true << "XDG_DOCUMENTS_DIR=\"$HOME/" + own + "\"\n"
            << QString::fromLatin1(own);
    }
    void documentsWithoutHome()
    {
        QFETCH(bool, unset);
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, under);
        // getpwuid() returns storage that a later call may overwrite, so the path is copied into a
        // QString at once.
        const passwd *entry = ::getpwuid(::getuid());
        const QString account =
            entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
        // With the root as home, the expected folder and the one that must not appear would be the
        // same path.
        if (account.isEmpty() || QDir(account).isRoot())
            QSKIP("this account has no home of its own in the password database");
        if (!userDirs.isEmpty())
            writeFile(config() + QStringLiteral("/user-dirs.dirs"), userDirs);
        const QString expected = QDir::cleanPath(account + u'/' + under);
        // Has to be read before the provider runs, since afterwards the folder exists in either
        // case and cleanup could not tell whose it is.
        const bool existed = QFileInfo::exists(expected);
        const bool hadHome = qEnvironmentVariableIsSet("HOME");
        const QByteArray home = qgetenv("HOME");
        // HOME belongs to the whole process, and a failing check returns early, so a scope guard
        // puts it back on every way out. rmdir() removes empty folders only.
        const auto restore = qScopeGuard([&] {
            if (hadHome)
                qputenv("HOME", home);
            else
                qunsetenv("HOME");
            if (!existed)
                QDir().rmdir(expected); // only the empty folder this test made
        });
        if (unset)
            qunsetenv("HOME");
        else
            qputenv("HOME", "");
        DesktopPathProvider paths;
        const std::optional<Result<QString>> documents = paths.applicationDocumentsDirectory();
        QVERIFY2(documents->ok(), qPrintable(documents->error()));
        QCOMPARE(documents->value(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // An empty home joined with "/Documents" would give a folder at the root; this rules that
        // out.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/") + under));
    }

    // The desktop route end to end: the documents directory, under the name the URL gives.
    void desktopDownloadLandsInDocuments()
    {
        const QString docs = m_home.filePath(QStringLiteral("Documents"));
        writeFile(config() + QStringLiteral("/user-dirs.dirs"),
                  "XDG_DOCUMENTS_DIR=\"" + docs.toUtf8() + "\"\n");
        TestServices services;
        HttpDownloadManager::Options options;
        options.opener = std::make_shared<FakeOpener>();
        auto manager = std::make_shared<HttpDownloadManager>(options);
        services.rebuild([manager](DesktopServices &s) {
            s.paths = std::make_shared<DesktopPathProvider>();
            s.downloads = manager;
        });
        LoopbackServer server;
        QVERIFY(server.listen());
        const QByteArray body = minimalIpa();
        // Every request gets the same bytes, whatever its path.
        server.setHandler([body](const HttpServer::Request &) {
            return HttpServer::Response::text(200, body, "application/octet-stream");
        });
        bool complete = false;
        // The flag latches: once status 3 has been seen, a later callback cannot clear it.
        manager->registerCallback(
            [&](const QString &, int status, int) { complete = complete || status == 3; });
        auto record = std::make_shared<AppArguments>();
        record->downloadUrl = server.url(QStringLiteral("/event/tarn_pcbanner.ipa")).toString();
        console::Capture capture;
        QObject card;
        QString taskId;
        downloadAction(services.desktop(), record, &card,
                       {nullptr, [&](const auto &id) { taskId = *id; }, true, nullptr});
        QTRY_VERIFY(complete);
        // Exactly two lines are printed, the documents folder first and then the id that the
        // callback received.
        QCOMPARE(capture.lines(), (QStringList{docs, taskId}));
        // Hidden files are listed too, so a partial file left under a dot name would fail the
        // comparison.
        QCOMPARE(QDir(docs).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("tarn_pcbanner.ipa")});
        QFile saved(docs + QStringLiteral("/tarn_pcbanner.ipa"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), body);
    }
};

// A core application without a GUI is enough: the tests need only its event loop. The moc output
// is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestDownloadPlatform)
#include "tst_download_platform.moc"
