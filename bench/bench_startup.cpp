// Time from process start to the first frame and to the first ten cards shown, for the app's
// own start sequence and, in the same run, for a minimal Qt Quick Controls window whose ten
// rows appear after the same 300 ms wait as the mock catalogue's. Each sample is a fresh child
// process of this program; the parent clocks from QProcess::start() to each line the child
// prints ("frame", then "cards").
#include "core/milestones.h"
#include "runner.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

namespace {

void say(const char *what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

// Prints "cards" after the frame that follows the next synchronisation has been presented.
void sayCardsAfterNextFrame(QQuickWindow *window)
{
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [window] {
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [] {
                    say("cards");
                    QCoreApplication::exit(0);
                },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    window->update();
}

void sayFirstFrame(QQuickWindow *window)
{
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { say("frame"); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

class Marker : public QObject
{
    Q_OBJECT
public:
    QQuickWindow *window = nullptr;
    Q_INVOKABLE void rowsReady() { sayCardsAfterNextFrame(window); }
};

int childApp(QGuiApplication &app)
{
    // Connected after the start: the cards cannot show before the event loop runs.
    const auto root = orvo::runner::startApp();
    QObject::connect(&root->objects().milestones(), &orvo::StartupMilestones::firstListShown, &app,
                     [] {
                         say("cards");
                         QCoreApplication::exit(0);
                     });
    sayFirstFrame(root->window());
    return app.exec();
}

int childMinimal(QGuiApplication &app)
{
    QQmlApplicationEngine engine;
    Marker marker;
    engine.rootContext()->setContextProperty(QStringLiteral("marker"), &marker);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 420; height: 780; visible: true
    property int rows: 0
    ListView {
        anchors.fill: parent
        model: rows
        delegate: ItemDelegate { width: ListView.view.width; height: 150; text: "Build " + index }
    }
    Timer { interval: 300; running: true; onTriggered: rows = 10 }
    onRowsChanged: marker.rowsReady()
}
)");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    marker.window = window;
    sayFirstFrame(window);
    return app.exec();
}

char *g_self = nullptr;

void startup(benchmark::State &state, const char *mode)
{
    double frameTotal = 0, cardsTotal = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Material"));
        child.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        child.start(QString::fromLocal8Bit(g_self),
                    {QStringLiteral("--child"), QString::fromLatin1(mode)});
        double frame = -1, cards = -1;
        QByteArray buffer;
        while (cards < 0 && child.waitForReadyRead(30000)) {
            const double now = clock.nsecsElapsed() / 1e6;
            buffer += child.readAllStandardOutput();
            if (frame < 0 && buffer.contains("frame\n"))
                frame = now;
            if (buffer.contains("cards\n"))
                cards = now;
        }
        child.waitForFinished(10000);
        if (frame < 0 || cards < 0) {
            state.SkipWithError("child did not report");
            return;
        }
        state.SetIterationTime(cards / 1000.0);
        frameTotal += frame;
        cardsTotal += cards;
    }
    state.counters["first_frame_ms"] = frameTotal / double(state.iterations());
    state.counters["ten_cards_ms"] = cardsTotal / double(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(startup, minimal_window, "minimal")
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, orvo_store, "app")
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        QGuiApplication app(argc, argv);
        return std::strcmp(argv[2], "app") == 0 ? childApp(app) : childMinimal(app);
    }
    g_self = argv[0];
    QCoreApplication app(argc, argv); // for QProcess
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_startup.moc"
