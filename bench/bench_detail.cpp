// Opening the detail screen of a card (push, first frame rendered with the QR code drawn),
// against pushing a plain page with one label in the same window and run. Both pushes are
// immediate, so the figures hold the work of building and drawing, not the slide animation.
#include "api/get.h"
#include "benchContext.h"
#include "routes/index.h"
#include "util/args.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

struct Window
{
    QQuickView view;
    QQuickItem *stack = nullptr;
    QQmlContext *context = nullptr;
    QQmlComponent *plain = nullptr;

    Window()
    {
        orvo::main(view);
        view.resize(420, 820);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the window was not exposed");
        stack = view.rootObject()->property("stack").value<QQuickItem *>();
        context = new QQmlContext(qmlContext(stack), stack);
        plain = new QQmlComponent(view.engine(), stack);
        plain->setData("import QtQuick\nimport QtQuick.Controls\n"
                       "Page { Label { anchors.centerIn: parent; text: \"plain\" } }",
                       QUrl(QStringLiteral("qrc:/bench/Plain.qml")));
        const orvo::AppListPtr page = orvo::mockPage(QStringLiteral("tarn"), QStringLiteral("RC"));
        context->setContextProperty(QStringLiteral("benchRecord"),
                                    QVariant::fromValue(orvo::AppRecord(page->list[0])));
        context->setContextProperty(QStringLiteral("benchPlain"), plain);
        context->setContextProperty(QStringLiteral("benchDetail"),
                                    orvo::qmlUrl(QStringLiteral("pages/AppDetail.qml")).toString());
        view.grabWindow(); // the home screen's first frame is not part of either figure
    }

    void run(const char *js)
    {
        QQmlExpression e(context, stack, QString::fromLatin1(js));
        e.evaluate();
        if (e.hasError())
            qFatal("%s", qPrintable(e.error().toString()));
    }
    // StackView.Immediate is 0.
    void pushDetail()
    {
        run("push(benchDetail, {routeName: '/app-detail', routeArgument: benchRecord}, 0)");
    }
    void pushPlain() { run("push(benchPlain, {}, 0)"); }
    void pop()
    {
        run("pop(null, 0)");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

Window &window()
{
    static Window *w = new Window; // lives until the process ends, like the program's window
    return *w;
}

// Whether the QR code of the detail screen on top shows dark modules in the frame.
bool qrDrawn(Window &w, const QImage &frame)
{
    auto *qr = w.stack->property("currentItem")
                   .value<QQuickItem *>()
                   ->findChild<QQuickItem *>(QStringLiteral("qrCode"));
    if (!qr)
        return false;
    const QRectF area = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height()));
    const QImage part = frame.copy(area.toAlignedRect());
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            if (qGray(part.pixel(x, y)) < 64)
                return true;
    return false;
}

// One timed open, a function of its own so that a profiler can collect just this part of a
// fixed number of opens (`--opens N`, or `--plain-opens N` for the plain page, after one
// untimed open):
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*openTimed*'
//            bench_detail --opens 10
[[gnu::noinline]] void openTimed(Window &w, bool detail)
{
    if (detail)
        w.pushDetail();
    else
        w.pushPlain();
    benchmark::DoNotOptimize(w.view.grabWindow());
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The CPU column is the benchmark thread's, the user-interface thread; `process_ms` adds the
// work handed to other threads (the QR code's encoding), per open.
void openRepeatedly(benchmark::State &state, bool detail)
{
    Window &w = window();
    double process = 0;
    for (auto _ : state) {
        const double start = processCpuMs();
        openTimed(w, detail);
        process += processCpuMs() - start;
        state.PauseTiming();
        w.pop();
        state.ResumeTiming();
    }
    state.counters["process_ms"] = benchmark::Counter(process, benchmark::Counter::kAvgIterations);
}

void openDetail(benchmark::State &state)
{
    Window &w = window();
    w.pushDetail();
    const QImage first = w.view.grabWindow();
    if (qEnvironmentVariableIsSet("ORVO_BENCH_FRAME"))
        first.save(qEnvironmentVariable("ORVO_BENCH_FRAME"));
    if (!qrDrawn(w, first)) {
        state.SkipWithError("the QR code was not drawn");
        return;
    }
    w.pop();
    openRepeatedly(state, true);
}

void openPlainPage(benchmark::State &state)
{
    openRepeatedly(state, false);
}

} // namespace

BENCHMARK(openDetail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(openPlainPage)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Lives until the process ends, like the views the benchmark keeps.
    [[maybe_unused]] static orvo::AppContext *context = orvo::bench::makeContext().release();
    const bool plain = argc == 3 && qstrcmp(argv[1], "--plain-opens") == 0;
    if (argc == 3 && (plain || qstrcmp(argv[1], "--opens") == 0)) {
        Window &w = window();
        for (int i = -1, n = atoi(argv[2]); i < n; ++i) {
            if (i < 0) {
                plain ? w.pushPlain() : w.pushDetail();
                w.view.grabWindow();
            } else {
                openTimed(w, !plain);
            }
            w.pop();
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
