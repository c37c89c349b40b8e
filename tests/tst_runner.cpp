#include "appDelegate.h"
#include "mainWindow.h"
#include "support/fakes.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace orvo;
using namespace orvo::runner;
using namespace Qt::StringLiterals;

namespace {

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

struct Run
{
    int exitCode = -1;
    QString out, err;
};

Run runProgram(const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(offscreen());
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

    void unknownOptionFails()
    {
        const Run r = runProgram({QStringLiteral("--no-such-option")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("no-such-option")));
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
        QTest::newRow("no size") << QByteArray(R"({"x": 10})") << QRect(120, 60, 420, 780) << false;
        QTest::newRow("not json") << QByteArray("window") << QRect(120, 60, 420, 780) << false;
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
        const WindowDescription d =
            WindowDescription::load(WindowDescription::builtInPath(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(d.title, QStringLiteral("Tarn应用广场"));
        MainWindow window(d);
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
};

QTEST_MAIN(TestRunner)
#include "tst_runner.moc"
