/*
 * Runs a real HttpDownloadManager with a real DBusNotifier against a fake notification service on
 * the session bus and checks what the user would see and could click. A test usually claims the
 * service name with serve(), starts a download from a local HTTP server, polls until the manager
 * reports a final status, then reads the recorded Notify calls. Clicks travel the other way, as
 * ActionInvoked signals sent from the fake's connection, and end in a FakeOpener that records
 * requests. The bus connection and the fake are shared by the tests, so cleanup() resets them
 * after each one.
 */
#include "core/console.h"
#include "downloads/httpDownloadManager.h"
#include "platform/downloadNotifier.h"
#include "routes/index.h"
#include "support/fakenotifications.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/faultserver.h"
#include "support/loopbackserver.h"
#include "support/zipmaker.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {
// The same string is the bus name in serve() and the interface name of the signal in
// invokeAction().
const QString kService = kNotificationsService;
const QString kPath = kNotificationsPath;
} // namespace

// The file manager of a desktop: records what it was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry for each ShowItems call, holding the URIs of that call, so the size tells how
    // often the file manager was asked.
    QList<QStringList> shown;

public Q_SLOTS:
    // The second string is unused but has to stay in the signature: D-Bus matches a call to an
    // exported slot by its argument types too.
    void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }
};

class TestDownloadNotify : public QObject
{
    Q_OBJECT

    std::unique_ptr<QDBusConnection> m_fakeBus;
    FakeNotifications m_fake;

    // Puts the fake notification service on the bus. The object is registered before the name, so
    // a caller that can see the service also finds the object behind it. If the object can't be
    // registered, the name isn't claimed and the result is false.
    bool serve()
    {
        return m_fakeBus->registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots) &&
               m_fakeBus->registerService(kService);
    }

    // Plays the user's click by broadcasting ActionInvoked from the fake's connection. The id has
    // to be the one the fake gave the notification, 41 in these tests. A failed QVERIFY in here
    // marks the test as failed but returns from this helper only.
    void invokeAction(uint id, const QString &action = QStringLiteral("default"))
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        // The id must go in as an unsigned integer, followed by the string: the receiver's
        // signature depends on these types.
        signal << id << action;
        QVERIFY(m_fakeBus->send(signal));
    }

    // A manager with notifications on the fake service, fetching from `server`.
    struct Rig
    {
        TestServices services;
        QTemporaryDir dir;
        LoopbackServer loopback;
        FaultServer faults; // for an answer held half-way
        HttpServer *server = &loopback;
        std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
        // Declared after the folder, the servers and the opener, so it is destroyed before them:
        // members go in reverse order.
        std::unique_ptr<HttpDownloadManager> manager;
        // Stays 0 until a status of 3 or more is reported. The tests wait for 3 with a completed
        // notice, 4 with a failed one and 5 with a canceled one.
        int final = 0;
        // Starts the chosen server and builds the manager around the fake opener and a notifier of
        // its own. The status callback captures `this`, so a Rig has to stay where it was built.
        explicit Rig(HttpServer::Handler handler, bool faulty = false,
                     HttpDownloadManager::Options options = {})
        {
            // Both servers exist, but only the one `server` points to listens. The fault server is
            // chosen when a test has to stop an answer midway.
            if (faulty)
                server = &faults;
            server->listen();
            server->setHandler(std::move(handler));
            options.opener = opener;
            options.notifier = std::make_shared<DBusNotifier>(MyAppSettings::applicationTitle());
            manager = std::make_unique<HttpDownloadManager>(options);
            manager->registerCallback([this](const QString &, int status, int) {
                if (status >= 3)
                    final = status;
            });
        }
        // Queues the standard package with both notification flags on and returns its task id. The
        // callback has to run before enqueue() returns: it writes to a local by reference, and
        // describe() needs the id on the next statement.
        QString fetch(const QString &path)
        {
            QString id;
            manager->enqueue(server->url(path).toString(), dir.path(),
                             QStringLiteral("tarn-11.3.0.apk"), true, true,
                             [&](const auto &r) { id = *r.value(); });
            // Follows enqueue() with no event loop in between, since completeWithBothActions()
            // expects this text in each notification, the first included.
            manager->describe(id, QStringLiteral("Tarn股票 RC 11.3.0"));
            return id;
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase() skips the whole test class, so without a bus nothing below
        // touches m_fakeBus.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        // A named connection is separate from the shared sessionBus(), so calls made there reach
        // the fakes through the bus, as they would reach another program.
        m_fakeBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake")));
        QVERIFY(m_fakeBus->isConnected());
        // completeWithBothActions() reads this icon back from the notification and expects its 32
        // by 32 size.
        QPixmap icon(32, 32);
        icon.fill(Qt::blue);
        QGuiApplication::setWindowIcon(QIcon(icon));
    }
    // Runs after each test function and each data row, also when a check has failed.
    // noServiceIsNotAnError() relies on the service name being gone by then.
    void cleanup()
    {
        m_fakeBus->unregisterService(kService);
        m_fakeBus->unregisterObject(kPath);
        m_fake.calls.clear();
        // The checks and invokeAction() use 41 literally as the notification's id, so the fake has
        // to start from it in each test.
        m_fake.next = 41;
        m_fake.markup = false;
    }

    // Both values of the second flag are covered while notifications are on. With `show` false the
    // test returns before that flag is checked, so one row covers the case.
    void notifiesAndOpensFromTheNotification_data()
    {
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("openFromNotification");
        QTest::newRow("notify, open from it") << true << true;
        QTest::newRow("notify only") << true << false;
        QTest::newRow("no notification") << false << true;
    }
    void notifiesAndOpensFromTheNotification()
    {
        QFETCH(bool, show);
        QFETCH(bool, openFromNotification);
        QVERIFY(serve());
        TestServices services;
        QTemporaryDir dir;
        LoopbackServer server;
        QVERIFY(server.listen());
        server.setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, paddedApk(2 * 1024 * 1024),
                                              "application/octet-stream");
        });
        auto opener = std::make_shared<FakeOpener>();
        HttpDownloadManager::Options options;
        options.opener = opener;
        options.notifier = std::make_shared<DBusNotifier>(MyAppSettings::applicationTitle());
        HttpDownloadManager manager(options);
        bool complete = false;
        // Latches: once status 3 has been seen, a later report can't turn `complete` back to
        // false.
        manager.registerCallback(
            [&](const QString &, int status, int) { complete = complete || status == 3; });
        manager.enqueue(server.url(QStringLiteral("/app.apk")).toString(), dir.path(),
                        QStringLiteral("app.apk"), show, openFromNotification, [](const auto &) {});
        QTRY_VERIFY(complete);
        if (!show) {
            QTest::qWait(50); // a stray asynchronous call would have arrived by now
            QVERIFY(m_fake.calls.isEmpty());
            return;
        }
        // The manager's callback and the Notify call arrive separately, so a completed download
        // doesn't mean that the last notification is already recorded.
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().body.startsWith(QStringLiteral("下载完成")));
        // One notification, replaced as the task moves on.
        QCOMPARE(m_fake.calls.first().replaces, 0u);
        // The first call replaces 0, which creates a notification; the later ones must name id 41,
        // or the user would see a pile of them.
        for (qsizetype i = 1; i < m_fake.calls.size(); ++i)
            QCOMPARE(m_fake.calls[i].replaces, 41u);
        QCOMPARE(m_fake.calls.first().summary, QStringLiteral("app.apk"));
        // The notification comes from the program by the name its window carries.
        QCOMPARE(m_fake.calls.first().appName, MyAppSettings().title());
        // Stops before the last call, which is the completed notice with other actions. Actions
        // are a flat list of key and label pairs.
        for (qsizetype i = 0; i + 1 < m_fake.calls.size(); ++i) {
            // Nothing to open yet; it can be stopped.
            QCOMPARE(m_fake.calls[i].actions,
                     (QStringList{QStringLiteral("cancel"), QStringLiteral("取消")}));
        }
        QCOMPARE(m_fake.calls.last().actions.contains(QStringLiteral("default")),
                 openFromNotification);

        // Sent even in the row where the action wasn't offered, to check that a stray click opens
        // nothing there.
        invokeAction(41);
        if (openFromNotification) {
            // The desktop is asked for an .apk handler; it has none, so nothing opens (no
            // folder window instead).
            QTRY_COMPARE(opener->asked.size(), 1);
            // An absence can't be polled for, so the event loop runs a little longer to give an
            // unwanted open the time to show up.
            QTest::qWait(50);
            QVERIFY(opener->opened.isEmpty());
        } else {
            QTest::qWait(50);
            QVERIFY(opener->opened.isEmpty());
        }
    }

    // Running, then complete: one notification that names the file and the build, shows the
    // percent while it runs, carries the window icon, and ends with both actions.
    void completeWithBothActions()
    {
        QVERIFY(serve());
        const QByteArray body = paddedApk(100 * 1024);
        Rig rig(
            [body](const HttpServer::Request &) {
                HttpServer::Response r;
                // The header announces the whole body but only the first 40 KiB follow. With a
                // body of 100 KiB that is 40 / 100 = 40 %, and the download can't complete until
                // the rest is sent.
                r.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                        "\r\n\r\n" + body.left(40 * 1024);
                r.hold = true;
                return r;
            },
            /*faulty=*/true);
        const QString id = rig.fetch(QStringLiteral("/tarn/tarn-11.3.0.apk"));
        // The rest is released only after the 40 % notice has been seen; sent earlier, the
        // download could finish without ever showing it.
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().body.startsWith(QStringLiteral("下载中 40%")));
        // Continues at the offset where the first part ended, so the two parts add up to the
        // announced length.
        rig.faults.sendHeld(body.mid(40 * 1024));
        QTRY_COMPARE(rig.final, 3);
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().body.startsWith(QStringLiteral("下载完成")));
        for (qsizetype i = 0; i < m_fake.calls.size(); ++i) {
            const auto &call = m_fake.calls[i];
            QCOMPARE(call.replaces, i == 0 ? 0u : 41u);
            QCOMPARE(call.summary, QStringLiteral("tarn-11.3.0.apk"));
            QVERIFY2(call.body.contains(QStringLiteral("\nTarn股票 RC 11.3.0")),
                     qPrintable(call.body));
            QVERIFY(call.hints.contains(QStringLiteral("image-data")));
            // The program's icon and desktop entry, whatever the desktop reads.
            QCOMPARE(call.appIcon, QStringLiteral("org.orvo.Store"));
            QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
                     QStringLiteral("org.orvo.Store"));
            // No "等待下载" notice that the first running report replaces at once.
            QVERIFY2(!call.body.startsWith(QStringLiteral("等待下载")), qPrintable(call.body));
        }
        // Guards the loop below: without it the checks on running notices would pass even if there
        // were none.
        bool running = false;
        for (const auto &call : std::as_const(m_fake.calls)) {
            if (call.body.startsWith(QStringLiteral("下载中 "))) {
                running = true;
                QCOMPARE(call.hints.value(QStringLiteral("category")).toString(),
                         QStringLiteral("transfer"));
                QVERIFY(call.hints.contains(QStringLiteral("value")));
            }
        }
        QVERIFY(running);
        const auto &last = m_fake.calls.last();
        // Compared in full, not by its start: a completed notice has these two lines and nothing
        // after them.
        QCOMPARE(last.body, QStringLiteral("下载完成\nTarn股票 RC 11.3.0"));
        QCOMPARE(last.actions,
                 (QStringList{QStringLiteral("default"), QStringLiteral("打开"),
                              QStringLiteral("show-in-folder"), QStringLiteral("在文件夹中显示")}));
        // The icon is the window's (32 pixels square; larger ones are scaled to 64).
        const QDBusArgument image =
            last.hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray pixels;
        // The structure is read in sequence, so the order and the types of the variables must
        // match what the notifier wrote.
        image.beginStructure();
        image >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
        image.endStructure();
        QCOMPARE(width, 32);
        QCOMPARE(height, 32);
        QVERIFY(alpha && bits == 8 && channels == 4);
        // Ties the three values together: 32 pixels of 4 bytes make an unpadded row of 128 bytes,
        // so 32 rows take 4096. The cast gives both sides of the comparison the same type.
        QCOMPARE(pixels.size(), qsizetype(stride) * height);

        invokeAction(41, QStringLiteral("show-in-folder"));
        QTRY_COMPARE(rig.opener->shown, QStringList{rig.manager->filePath(id)});
        QVERIFY(rig.opener->opened.isEmpty());
        // 打开 with no application for .apk on this desktop: the desktop was asked, and nothing
        // opens (not its folder either).
        invokeAction(41);
        QTRY_COMPARE(rig.opener->asked.size(), 1);
        QTest::qWait(50);
        QVERIFY(rig.opener->opened.isEmpty());
    }

    // "取消" on a running download's notification stops it: its temporary file goes, an
    // earlier file of the same build stays as it was, and the notice says it was canceled.
    void cancelFromTheNotification()
    {
        QVERIFY(serve());
        Rig rig(
            [](const HttpServer::Request &) {
                HttpServer::Response r;
                // 30000 of 100000 announced bytes are sent and the connection is held, so the task
                // can't end by itself before the cancel arrives.
                r.raw =
                    "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(30000, 'x');
                r.hold = true;
                return r;
            },
            /*faulty=*/true);
        // Has the very name the download asks for, so a download that wrote straight to its target
        // would damage it.
        const QString earlier = QDir(rig.dir.path()).filePath(QStringLiteral("tarn-11.3.0.apk"));
        {
            // The inner scope closes the file, so its content is on disk before the download
            // starts.
            QFile file(earlier);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's own file");
        }
        rig.fetch(QStringLiteral("/tarn/tarn-11.3.0.apk"));
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().actions.contains(QStringLiteral("cancel")));
        invokeAction(41, QStringLiteral("cancel"));
        QTRY_COMPARE(rig.final, 5);
        QTRY_VERIFY(m_fake.calls.last().body.startsWith(QStringLiteral("下载已取消")));
        QVERIFY(m_fake.calls.last().actions.isEmpty());
        // Only the earlier file is left in the folder: no temporary file.
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("tarn-11.3.0.apk")});
        // The listing above shows only the name; reading the content shows that the file wasn't
        // replaced.
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the user's own file"));
    }

    // A file that is no package (its name came from the catalogue) is never handed to the
    // desktop: its notification offers its folder only, and opening it shows the folder.
    void aFileThatIsNoPackageIsOnlyShown()
    {
        QVERIFY(serve());
        Rig rig([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, "#!/bin/sh\necho hi\n",
                                              "application/octet-stream");
        });
        QString id;
        // Asks for opening from the notification, yet the check below finds no "default" action:
        // the kind of file overrides the flag.
        rig.manager->enqueue(rig.server->url(QStringLiteral("/tool.desktop")).toString(),
                             rig.dir.path(), QStringLiteral("tool.desktop"), true, true,
                             [&](const auto &r) { id = *r.value(); });
        QTRY_COMPARE(rig.final, 3);
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().body.startsWith(QStringLiteral("下载完成")));
        QCOMPARE(m_fake.calls.last().actions,
                 (QStringList{QStringLiteral("show-in-folder"), QStringLiteral("在文件夹中显示")}));
        // Opening it opens nothing: not the file, nor its folder.
        std::optional<Result<bool>> opened;
        // The optional separates "not answered yet" from "answered false". A refusal comes back as
        // a successful result holding false, not as an error.
        rig.manager->open(id, [&](const Result<bool> &r) { opened = r; });
        QTRY_VERIFY(opened);
        QVERIFY(opened->ok() && !opened->value());
        QVERIFY(rig.opener->opened.isEmpty());
    }

    // A failed download's notice has three lines, the headline, the build and the reason, and
    // offers no action. The error category replaces the plain "transfer" of a running one.
    void failedWithTheReason()
    {
        QVERIFY(serve());
        Rig rig([](const HttpServer::Request &) {
            HttpServer::Response r;
            // 204 is a success code with no content, so the failure comes from the missing package
            // and not from an HTTP error status.
            r.status = 204;
            return r;
        });
        rig.fetch(QStringLiteral("/tarn/tarn-11.3.0.apk"));
        QTRY_COMPARE(rig.final, 4);
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().body.startsWith(QStringLiteral("下载失败")));
        const auto &last = m_fake.calls.last();
        const QStringList lines = last.body.split(QLatin1Char('\n'));
        // Checked before the lines are indexed; it also means that the reason fits on one line.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("下载失败"));
        QCOMPARE(lines[1], QStringLiteral("Tarn股票 RC 11.3.0"));
        // The window's Chinese line; the English detail is the terminal's.
        QCOMPARE(lines[2], QStringLiteral("服务器返回的不是安装包"));
        QVERIFY(last.actions.isEmpty());
        QCOMPARE(last.hints.value(QStringLiteral("category")).toString(),
                 QStringLiteral("transfer.error"));
        for (const auto &call : std::as_const(m_fake.calls))
            QCOMPARE(call.summary, QStringLiteral("tarn-11.3.0.apk"));
    }

    // A name or reason from the server is plain text even for a server that reads markup.
    void markupIsEscaped()
    {
        QVERIFY(serve());
        // Set before the Rig is built, because the notifier created there asks for the server's
        // capabilities.
        m_fake.markup = true;
        Rig rig([](const HttpServer::Request &) { return HttpServer::Response::text(500, "x"); });
        QTest::qWait(50); // the capabilities have come back
        QString id;
        rig.manager->enqueue(rig.server->url(QStringLiteral("/x")).toString(), rig.dir.path(),
                             QStringLiteral("a<b>.apk"), true, true,
                             [&](const auto &r) { id = *r.value(); });
        rig.manager->describe(id, QStringLiteral("<i>Tarn</i> & co"));
        QTRY_COMPARE(rig.final, 4);
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().body.startsWith(QStringLiteral("下载失败")));
        // Picks the second line, the description. "<i>Tarn</i> & co" must arrive with its angle
        // brackets and ampersand as entities, so that it is shown literally and not in italics.
        QCOMPARE(m_fake.calls.last().body.section(QLatin1Char('\n'), 1, 1),
                 QStringLiteral("&lt;i&gt;Tarn&lt;/i&gt; &amp; co"));
    }

    // The file manager's ShowItems, and the folder when there is no file manager.
    void showItemsOrTheFolder()
    {
        FakeFileManager manager;
        const QString path = QStringLiteral("/tmp/some dir/tarn 11.apk");
        int fallbacks = 0;
        QObject context;
        SystemOpener::showItems(QDBusConnection::sessionBus(), path, &context,
                                [&] { ++fallbacks; });
        QTRY_COMPARE(fallbacks, 1); // nobody serves FileManager1 yet

        QVERIFY(m_fakeBus->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(m_fakeBus->registerService(QStringLiteral("org.freedesktop.FileManager1")));
        SystemOpener::showItems(QDBusConnection::sessionBus(), path, &context,
                                [&] { ++fallbacks; });
        QTRY_COMPARE(manager.shown.size(), 1);
        // The path goes out as a file URI with its spaces encoded: "some dir" becomes
        // "some%20dir". The test never creates the file, so showItems() must not depend on its
        // existence.
        QCOMPARE(manager.shown[0],
                 QStringList{QStringLiteral("file:///tmp/some%20dir/tarn%2011.apk")});
        QTest::qWait(20);
        // Still 1 from the first call: when the file manager answers, the fallback must not run as
        // well.
        QCOMPARE(fallbacks, 1);
        // cleanup() takes back the notification service alone, so this test gives up its own name
        // and path while `manager` still exists.
        m_fakeBus->unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_fakeBus->unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    // serve() is deliberately not called, so the Notify calls find no owner for the name. The
    // download must still reach status 3, with no error lines on the console.
    void noServiceIsNotAnError()
    {
        TestServices services;
        QTemporaryDir dir;
        LoopbackServer server;
        QVERIFY(server.listen());
        server.setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, minimalApk(), "application/octet-stream");
        });
        HttpDownloadManager::Options options;
        options.opener = std::make_shared<FakeOpener>();
        options.notifier = std::make_shared<DBusNotifier>(MyAppSettings::applicationTitle());
        HttpDownloadManager manager(options);
        int final = 0;
        manager.registerCallback([&](const QString &, int status, int) {
            if (status >= 3)
                final = status;
        });
        // Set up before the download starts, so that it covers the errors of the whole run.
        console::Capture capture;
        manager.enqueue(server.url(QStringLiteral("/app.apk")).toString(), dir.path(),
                        QStringLiteral("app.apk"), true, true, [](const auto &) {});
        QTRY_COMPARE(final, 3);
        QTest::qWait(50); // the failed calls come back
        QCOMPARE(capture.errors(), QStringList());

        // And without any bus at all.
        DBusNotifier offline(MyAppSettings::applicationTitle(),
                             QDBusConnection(QStringLiteral("not connected")));
        DownloadNotifier::State state;
        state.taskId = QStringLiteral("t");
        state.fileName = QStringLiteral("app.apk");
        state.status = 2;
        state.progress = 10;
        // Nothing is compared here; the test passes if show() returns normally on a connection
        // that was never opened.
        offline.show(state);
    }
};

// The icon set in initTestCase() needs a QGuiApplication, which this macro creates in a build with
// Qt Gui. The moc output is included below because the Q_OBJECT classes are defined in a source
// file.
QTEST_MAIN(TestDownloadNotify)
#include "tst_download_notify.moc"
