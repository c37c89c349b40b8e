#include "appDelegate.h"
#include "core/keyboard.h"
#include "mainWindow.h"
#include "singleInstance.h"
#include "support/fakes.h"
#include "windowPlace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace orvo;
using namespace orvo::runner;
using namespace Qt::StringLiterals;

namespace {

// A 1280x1024 screen, where the described frame fits.
QString bigScreen()
{
    return QString::fromUtf8("offscreen:configfile=" ORVO_TEST_SUPPORT_DIR
                             "/screen-1280x1024.json");
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), bigScreen());
    return env;
}

struct Run
{
    int exitCode = -1;
    QString out, err;
};

Run runProgram(const QStringList &args, const QProcessEnvironment &env = offscreen())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVO_STORE_BINARY), args);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("help") << "--help"
                              << QStringList{u"--file-server-host"_s, u"--build-server-host"_s,
                                             u"--catalogue-server"_s, u"--screenshot"_s,
                                             u"--version"_s};
        // Every key of the program is listed in the help.
        QStringList keys{u"Keyboard:"_s};
        for (const Keyboard::Binding &b : Keyboard::bindings()) {
            for (QString s : b.sequences) {
                if (s == u"Back"_s)
                    continue; // the mouse's back button and the Back key: "mouse back button"
                s.replace(u"PgDown"_s, u"Page Down"_s).replace(u"PgUp"_s, u"Page Up"_s);
                if (s == u"Ctrl+2"_s || s == u"Ctrl+3"_s || s == u"Ctrl+4"_s)
                    continue; // "Ctrl+1 ... Ctrl+5"
                keys << s;
            }
        }
        keys << u"Tab, Shift+Tab"_s << u"Enter, Space"_s << u"mouse back button"_s;
        QTest::newRow("help lists the keys") << "--help" << keys;
        QTest::newRow("version") << "--version" << QStringList{u"orvo_store 1.0.0"_s};
    }
    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QStringList, expected);
        const Run r = runProgram({option});
        QCOMPARE(r.exitCode, 0);
        for (const QString &e : expected)
            QVERIFY2(r.out.contains(e), qPrintable(r.out));
    }

    // Without any display: answered before a GUI object exists, so no abort.
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help") << "--help" << u"--catalogue-server"_s;
        QTest::newRow("-h") << "-h" << u"--catalogue-server"_s;
        QTest::newRow("version") << "--version" << u"orvo_store 1.0.0"_s;
    }
    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        const Run r = runProgram({option}, env);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(expected), qPrintable(r.out + r.err));
    }

    void frameWithinTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("frame");
        // The first window shows the list and the pane (880 wide or more) where the screen
        // has the room, and fits the screen where it has not.
        QTest::newRow("fits") << QRect(0, 0, 1280, 1024) << QRect(120, 60, 1040, 780);
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QRect(120, 60, 1040, 780);
        QTest::newRow("scale 2 on 1280x1024") << QRect(0, 0, 640, 512) << QRect(0, 0, 640, 512);
        QTest::newRow("800x600") << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
        QTest::newRow("1024x768") << QRect(0, 0, 1024, 768) << QRect(0, 0, 1024, 768);
        QTest::newRow("panel at the top") << QRect(0, 32, 1280, 992) << QRect(120, 60, 1040, 780);
        QTest::newRow("narrow") << QRect(0, 0, 300, 400) << QRect(0, 0, 300, 400);
        QTest::newRow("second screen") << QRect(1280, 0, 1024, 768) << QRect(1280, 0, 1024, 768);
        QTest::newRow("none") << QRect() << QRect(120, 60, 1040, 780);
    }
    void frameWithinTheAvailableArea()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, frame);
        const WindowDescription d = WindowDescription::load(WindowDescription::builtInPath());
        QCOMPARE(d.frameWithin(available), frame);
    }

    // The real program at a scale factor of 2 on a 1280x1024 screen: the window is no wider
    // than the screen's 640 logical pixels and no taller than its 512.
    void theWindowFitsTheScreen()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("home.png"));
        QProcessEnvironment env = offscreen();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        const Run r = runProgram({QStringLiteral("--screenshot"), file}, env);
        QCOMPARE(r.exitCode, 0);
        QImage image(file);
        QVERIFY(!image.isNull());
        // A PNG keeps no pixel ratio: 640x512 logical pixels are 1280x1024 pixels.
        QCOMPARE(image.size(), QSize(640, 512) * 2);
    }

    void theWindowCarriesTheProgramIcon()
    {
        const QIcon icon = MainWindow::programIcon();
        QVERIFY(!icon.isNull());
        for (int size : {16, 32, 48, 256})
            QCOMPARE(icon.pixmap(size).size(), QSize(size, size));
    }

    void unknownOptionFails()
    {
        const Run r = runProgram({QStringLiteral("--no-such-option")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("no-such-option")));
    }

    // A value the program cannot use ends it at once with status 2 and one line on standard
    // error that names where the value came from, before any window opens.
    void aBadValueEndsTheProgram_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("variable"); // set to `value` in the environment, if any
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message"); // how the line starts
        QTest::addColumn<QString>("reason");  // and something it says
        const QString none;
        QTest::newRow("catalogue port out of range")
            << QStringList{u"--catalogue-server"_s, u"http://127.0.0.1:99999/"_s} << none << none
            << u"--catalogue-server: \"http://127.0.0.1:99999/\""_s << u"port"_s;
        QTest::newRow("catalogue not a URL")
            << QStringList{u"--catalogue-server"_s, u"not a url"_s} << none << none
            << u"--catalogue-server: \"not a url\""_s << u"not a usable URL"_s;
        QTest::newRow("catalogue over ftp")
            << QStringList{u"--catalogue-server=ftp://127.0.0.1/"_s} << none << none
            << u"--catalogue-server: "_s << u"http or https"_s;
        QTest::newRow("screenshot without a file")
            << QStringList{u"--screenshot"_s, u""_s} << none << none << u"--screenshot: "_s
            << u"no file name"_s;
        QTest::newRow("screenshot=") << QStringList{u"--screenshot="_s} << none << none
                                     << u"--screenshot: "_s << u"no file name"_s;
        QTest::newRow("size not WxH") << QStringList{u"--size"_s, u"big"_s} << none << none
                                      << u"--size: "_s << u"WIDTHxHEIGHT"_s;
        QTest::newRow("file host with a scheme")
            << QStringList{u"--file-server-host"_s, u"http://files.test"_s} << none << none
            << u"--file-server-host: \"http://files.test\""_s << u"host"_s;
        QTest::newRow("build host empty") << QStringList{u"--build-server-host"_s, u""_s} << none
                                          << none << u"--build-server-host: "_s << u"no host"_s;
        QTest::newRow("catalogue from the environment")
            << QStringList{} << u"ORVO_CATALOGUE_SERVER"_s << u"http://127.0.0.1:99999/"_s
            << u"ORVO_CATALOGUE_SERVER: \"http://127.0.0.1:99999/\""_s << u"port"_s;
        QTest::newRow("file host from the environment")
            << QStringList{} << u"ORVO_FILE_SERVER_HOST"_s << u"files.test/x"_s
            << u"ORVO_FILE_SERVER_HOST: \"files.test/x\""_s << u"host"_s;
    }
    void aBadValueEndsTheProgram()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QProcessEnvironment env = offscreen();
        for (const char *name :
             {"ORVO_CATALOGUE_SERVER", "ORVO_FILE_SERVER_HOST", "ORVO_BUILD_SERVER_HOST"})
            env.remove(QString::fromLatin1(name));
        if (!variable.isEmpty())
            env.insert(variable, value);
        // Else Qt's own note about a missing runtime folder would be a second line.
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        const Run r = runProgram(args, env);
        QCOMPARE(r.exitCode, 2);
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(message), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
        // No window, no home screen: nothing on standard output.
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    }

    // The whole program on the offscreen platform: starts, waits for the first list's cards,
    // writes the window as it is and exits 0.
    void screenshot()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("home.png"));
        const Run r = runProgram({QStringLiteral("--screenshot"), file});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("init"), QStringLiteral("didChangeDependencies"),
                              QStringLiteral("10")}));
        QImage image(file);
        QVERIFY(!image.isNull());
        const WindowDescription d = WindowDescription::load(WindowDescription::builtInPath());
        QCOMPARE(image.size() / image.devicePixelRatio(), d.frame.size());
    }

    void screenshotIntoAMissingFolderFails()
    {
        QTemporaryDir dir;
        const Run r = runProgram(
            {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("no/such/home.png"))});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("could not write the screenshot")));
    }

    void descriptionFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<bool>("ok");
        QTest::newRow("frame") << QByteArray(R"({"x": 10, "y": 20, "width": 500, "height": 600})")
                               << QRect(10, 20, 500, 600) << true;
        QTest::newRow("no size") << QByteArray(R"({"x": 10})") << QRect(120, 60, 1040, 780) << false;
        QTest::newRow("not json") << QByteArray("window") << QRect(120, 60, 1040, 780) << false;
    }
    void descriptionFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(QRect, frame);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("window.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
        f.close();
        QString error;
        const WindowDescription d = WindowDescription::load(f.fileName(), &error);
        QCOMPARE(d.frame, frame);
        QCOMPARE(error.isEmpty(), ok);
    }

    // Installing the app's views leaves the frame as described, and closing the only window
    // ends the event loop.
    void windowKeepsItsFrameAndClosingEndsTheProgram()
    {
        test::TestServices services;
        AppDelegate delegate(*qGuiApp);
        QString error;
        WindowDescription d = WindowDescription::load(WindowDescription::builtInPath(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(d.title, QStringLiteral("Tarn应用广场"));
        // A frame the test screen holds whole: the described one is wider than its 800 px.
        d.frame = QRect(120, 60, 420, 780);
        MainWindow window(d, test::context().milestones());
        window.installApp();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.geometry(), d.frame);
        QCOMPARE(window.title(), QStringLiteral("Tarn应用广场"));
        QVERIFY(window.rootObject());
        QCOMPARE(window.rootObject()->size(), QSizeF(d.frame.size()));

        QTimer::singleShot(0, &window, [&window] { window.close(); });
        // A guard, not a wait: fails the test instead of hanging if closing does not quit.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        guard.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!window.isVisible());
    }

    // A frame fitted into an area whose device pixels it must not pass: at 1.5 a 1024 px high
    // screen is reported as 683 units, and 683 units would be 1025 px.
    void fitFrameKeepsToTheDevicePixels_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("1.5 on 1280x1024")
            << QRect(120, 60, 420, 780) << QRect(0, 0, 853, 683) << 1.5 << QRect(120, 0, 420, 682);
        QTest::newRow("1 on 1280x1024") << QRect(120, 60, 420, 780) << QRect(0, 0, 1280, 1024)
                                        << 1.0 << QRect(120, 60, 420, 780);
        QTest::newRow("2, whole pixels")
            << QRect(120, 60, 420, 780) << QRect(0, 0, 640, 512) << 2.0 << QRect(120, 0, 420, 512);
        QTest::newRow("remembered on a larger screen")
            << QRect(1500, 900, 1800, 1100) << QRect(0, 0, 1280, 1024) << 1.0
            << QRect(0, 0, 1280, 1024);
        QTest::newRow("remembered off to the right")
            << QRect(1000, 800, 600, 400) << QRect(0, 0, 1280, 1024) << 1.0
            << QRect(680, 624, 600, 400);
    }
    void fitFrameKeepsToTheDevicePixels()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(double, ratio);
        QFETCH(QRect, fitted);
        const QRect r = fitFrame(frame, available, ratio);
        QCOMPARE(r, fitted);
    }

    // The real program at a scale factor of 1.5 on a 1280x1024 screen is no taller than the
    // screen's 1024 pixels, and no wider than its 1280: 852 logical pixels (853.33 would pass
    // the last device pixel).
    void theWindowFitsAtAFractionalScale()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("home.png"));
        QProcessEnvironment env = offscreen();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        const Run r = runProgram({QStringLiteral("--screenshot"), file}, env);
        QCOMPARE(r.exitCode, 0);
        const QImage image(file);
        QVERIFY(!image.isNull());
        QVERIFY2(image.height() <= 1024, qPrintable(QString::number(image.height())));
        QCOMPARE(image.width(), 1278);
    }

    // --size gives the window's size for a screenshot, also one larger than the screen.
    void screenshotAtAGivenSize()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("wide.png"));
        const Run r = runProgram({QStringLiteral("--screenshot"), file, QStringLiteral("--size"),
                                  QStringLiteral("1400x1100")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QImage(file).size(), QSize(1400, 1100));
    }

    // The place of the last run comes back fitted into the screen (here 1280x1024), maximised
    // if it was; closing remembers the frame of the normal window.
    void thePlaceIsRememberedAndFitted_data()
    {
        QTest::addColumn<QRect>("remembered");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("as it was")
            << QRect(300, 100, 700, 800) << false << QRect(300, 100, 700, 800);
        QTest::newRow("from a larger screen")
            << QRect(1500, 900, 1800, 1100) << false << QRect(0, 0, 1280, 1024);
        QTest::newRow("partly off the screen")
            << QRect(1000, 800, 600, 400) << false << QRect(680, 624, 600, 400);
        QTest::newRow("maximised")
            << QRect(300, 100, 700, 800) << true << QRect(300, 100, 700, 800);
    }
    void thePlaceIsRememberedAndFitted()
    {
        QFETCH(QRect, remembered);
        QFETCH(bool, maximized);
        QFETCH(QRect, frame);
        test::TestServices services;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("config/window.ini"));
        QVERIFY((WindowPlace{remembered, maximized}.save(file)));
        WindowDescription d = WindowDescription::load(WindowDescription::builtInPath());
        d.placeFile = file;
        bool stillMaximized = false;
        {
            MainWindow window(d, test::context().milestones());
            QCOMPARE(window.normalFrame(), frame);
            QCOMPARE(window.windowStates().testFlag(Qt::WindowMaximized), maximized);
            if (!maximized)
                QCOMPARE(window.geometry(), frame);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            if (!maximized) {
                window.setGeometry(QRect(200, 150, 640, 700));
                QTRY_COMPARE(window.normalFrame(), QRect(200, 150, 640, 700));
            }
            // What the platform made of the state (a bare offscreen screen may not keep it).
            stillMaximized = window.windowStates().testFlag(Qt::WindowMaximized);
            window.close();
        }
        const std::optional<WindowPlace> saved = WindowPlace::load(file);
        QVERIFY(saved);
        QCOMPARE(saved->maximized, stillMaximized);
        QCOMPARE(saved->frame, maximized ? frame : QRect(200, 150, 640, 700));
    }

    // A file that holds no usable frame is no place: the described frame is used.
    void anUnusablePlaceIsIgnored()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("window.ini"));
        QVERIFY(!WindowPlace::load(file));
        {
            QSettings s(file, QSettings::IniFormat);
            s.setValue(u"window/frame"_s, QRect(0, 0, 2000000, 10));
        }
        QVERIFY(!WindowPlace::load(file));
        QCOMPARE(parseSize(u"1200x800"_s), QSize(1200, 800));
        QVERIFY(!parseSize(u"1200"_s).isValid());
        QVERIFY(!parseSize(u"0x800"_s).isValid());
        QVERIFY(!parseSize(u"99999x800"_s).isValid());
    }

    // A second start on the same session bus raises the first one's window and does not run;
    // the first start owns org.orvo.Store.
    void aSecondStartRaisesTheFirst()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (the test runner gives this test a private one)");
        test::TestServices services;
        MainWindow window(WindowDescription::load(WindowDescription::builtInPath()),
                          test::context().milestones());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setWindowStates(Qt::WindowMinimized);
        SingleInstance first(bus);
        QVERIFY(first.claim());
        first.setWindow(&window);
        QVERIFY(bus.interface()->isServiceRegistered(SingleInstance::serviceName()));
        QSignalSpy raised(&first, &SingleInstance::activated);

        QDBusConnection other =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"second start"_s);
        QVERIFY(other.isConnected());
        {
            SingleInstance second(other);
            QVERIFY(!second.claim());
        }
        QCOMPARE(raised.size(), 1);
        QVERIFY(!window.windowStates().testFlag(Qt::WindowMinimized));
        QDBusConnection::disconnectFromBus(u"second start"_s);
    }

    // The built program: a second start ends at once, leaving the first running.
    void theProgramRunsOnce()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (the test runner gives this test a private one)");
        QTemporaryDir config;
        QProcessEnvironment env = offscreen();
        env.insert(u"XDG_CONFIG_HOME"_s, config.path());
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(ORVO_STORE_BINARY), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     SingleInstance::serviceName()),
                                 30000);
        const Run second = runProgram({}, env);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        if (!first.waitForFinished(10000))
            first.kill();
        first.waitForFinished();
    }
};

QTEST_MAIN(TestRunner)
#include "tst_runner.moc"
