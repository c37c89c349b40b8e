// Time from process start to the first frame and to the first ten cards shown, for the app's
// own start sequence (in English: with its translation loaded) and, in the same run, for a
// minimal Qt Quick Controls window whose ten rows appear after the same 300 ms wait as the mock
// catalogue's. Each sample is a fresh child process of this program; the parent clocks from
// QProcess::start() to each line the child prints ("frame", then "cards"). Both windows say
// "cards" at the frame that shows their rows. The start-up CPU is the whole child's (all its
// threads, from its start to its exit after the cards), read from the children's resource use.
//
//   bench_startup [--rounds N] [--compare OTHER_BENCH_STARTUP]
//   bench_startup --child app-frame|minimal-frame|minimal-material-frame
//                                        one child that ends at its first frame (for a profiler)
//
// The minimal window also runs in the app's Material style ("minimal window, Material"), the
// floor that the style itself sets. One round starts each program once, in an order that turns
// from round to round, so that a loaded machine weighs on all of them alike. --compare adds the
// app child of another build's bench_startup (an earlier build of the app) to every round.
#include "core/milestones.h"
#include "routes/language.h"
#include "runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/resource.h>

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

// With exit set (the "app-frame" child, for a profiler) the child ends at its first frame.
void sayFirstFrame(QQuickWindow *window, bool exit = false)
{
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [exit] {
            say("frame");
            if (exit)
                QCoreApplication::exit(0);
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

class Marker : public QObject
{
    Q_OBJECT
public:
    QQuickWindow *window = nullptr;
    Q_INVOKABLE void rowsReady() { sayCardsAfterNextFrame(window); }
};

int childApp(QGuiApplication &app, bool exitAtFirstFrame)
{
    // The program's texts in English, as a user with an English desktop gets them.
    if (!orvo::language::use(orvo::language::Language::English))
        return 1;
    // Connected after the start: the cards cannot show before the event loop runs.
    const auto root = orvo::runner::startApp();
    QObject::connect(&root->context().milestones(), &orvo::StartupMilestones::firstListShown, &app,
                     [] {
                         say("cards");
                         QCoreApplication::exit(0);
                     });
    sayFirstFrame(root->window(), exitAtFirstFrame);
    return app.exec();
}

int childMinimal(QGuiApplication &app, bool exitAtFirstFrame)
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
    sayFirstFrame(window, exitAtFirstFrame);
    return app.exec();
}

struct Program
{
    const char *name;
    QString path;
    QString mode;
    std::vector<double> frame, cards, cpu;
};

// User and system CPU of every child reaped so far.
double childrenCpuMs()
{
    rusage use{};
    getrusage(RUSAGE_CHILDREN, &use);
    const auto ms = [](const timeval &t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(use.ru_utime) + ms(use.ru_stime);
}

// One sample: false when the child did not report.
bool sample(Program &program)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Material"));
    child.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    child.start(program.path, {QStringLiteral("--child"), program.mode});
    const double cpuBefore = childrenCpuMs();
    double frame = -1, cards = -1;
    QByteArray buffer;
    while (cards < 0 && child.waitForReadyRead(30000)) {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        buffer += child.readAllStandardOutput();
        if (frame < 0 && buffer.contains("frame\n"))
            frame = now;
        if (buffer.contains("cards\n"))
            cards = now;
    }
    if (!child.waitForFinished(10000))
        child.kill();
    if (frame < 0 || cards < 0)
        return false;
    const double cpu = childrenCpuMs() - cpuBefore;
    program.frame.push_back(frame);
    program.cpu.push_back(cpu);
    program.cards.push_back(cards);
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray("?");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        QGuiApplication app(argc, argv);
        // "<child>" or "<child>-frame" (ends at the first frame).
        std::string_view child = argv[2];
        const bool exitAtFirstFrame = child.ends_with("-frame");
        if (exitAtFirstFrame)
            child.remove_suffix(std::string_view("-frame").size());
        if (child == "app")
            return childApp(app, exitAtFirstFrame);
        // The same window in the app's style: the floor that the style itself sets.
        if (child == "minimal-material")
            QQuickStyle::setStyle(QStringLiteral("Material"));
        return childMinimal(app, exitAtFirstFrame);
    }
    QCoreApplication app(argc, argv); // for QProcess
    const QString self = QCoreApplication::applicationFilePath();
    int rounds = 8;
    std::vector<Program> programs{
        {"minimal window", self, QStringLiteral("minimal"), {}, {}, {}},
        {"minimal window, Material", self, QStringLiteral("minimal-material"), {}, {}, {}},
        {"orvo_store", self, QStringLiteral("app"), {}, {}, {}}};
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--compare"))
            programs.push_back(
                {"orvo_store, compared build", args[i + 1], QStringLiteral("app"), {}, {}, {}});
    }
    std::printf("load average before: %s\n", loadAverage().constData());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            Program &p = programs[(k + size_t(round)) % programs.size()];
            if (!sample(p)) {
                std::fprintf(stderr, "%s did not report\n", p.name);
                return 1;
            }
        }
    }
    std::printf("load average after: %s\n", loadAverage().constData());
    std::printf("%d rounds, medians (min-max):\n", rounds);
    const double floorFrame = median(programs[0].frame);
    const double floorCpu = median(programs[0].cpu);
    const double floorCards = median(programs[0].cards);
    for (const Program &p : programs) {
        const auto [fMin, fMax] = std::minmax_element(p.frame.begin(), p.frame.end());
        const auto [cMin, cMax] = std::minmax_element(p.cards.begin(), p.cards.end());
        std::printf("  %-28s first frame %6.1f ms (%.0f-%.0f), x%.2f; CPU %6.1f ms, x%.2f; "
                    "ten cards %6.1f ms (%.0f-%.0f), %+.1f ms\n",
                    p.name, median(p.frame), *fMin, *fMax, median(p.frame) / floorFrame,
                    median(p.cpu), median(p.cpu) / floorCpu, median(p.cards), *cMin, *cMax,
                    median(p.cards) - floorCards);
    }
    return 0;
}

#include "bench_startup.moc"
