// Build list under load: CPU time per frame while a list of 10,000 records is scrolled from
// top to bottom on the offscreen platform, and heap bytes per additional record.
// Frames there are paced by a timer, so the figure is CPU time per frame, not intervals.
#include "api/get.h"
#include "benchContext.h"
#include "core/scheduler.h"
#include "pages/homeList.h"
#include "platform/services.h"
#include "routes/index.h"
#include "support/manualScheduler.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

using namespace orvo;

namespace {

constexpr int kRecords = 10000;

// Answers with `count` distinct records built like the mock's, sharing its constant texts.
class BigSource final : public CatalogueSource
{
public:
    explicit BigSource(int count) : m_count(count) {}
    void fetch(const QString &tab, const QString &env, const OptText &, qint64,
               Callback<AppListPtr> done) override
    {
        const AppArgumentsPtr model = mockPage(tab, env)->list.front();
        auto page = std::make_shared<AppList>();
        page->total = m_count;
        page->list.reserve(size_t(m_count));
        for (int i = 0; i < m_count; ++i) {
            auto r = std::make_shared<AppArguments>(*model);
            r->id = i;
            r->version = QStringLiteral("11.%1 %2 %3").arg(i).arg(tab, env);
            r->buildName = r->version;
            page->list.push_back(std::move(r));
        }
        done(Result<AppListPtr>::success(page));
    }

private:
    int m_count;
};

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Heap held by a loaded list state of `count` records (no view).
size_t listHeap(AppContext &context, int count)
{
    context.setCatalogue(std::make_shared<BigSource>(count));
    const size_t before = heapInUse();
    auto *state = new HomeListState;
    state->setTab(QStringLiteral("tarn"));
    state->setEnv(QStringLiteral("RC"));
    state->componentComplete();
    QCoreApplication::processEvents();
    const size_t after = heapInUse();
    if (state->count() != count)
        qFatal("list holds %d, expected %d", state->count(), count);
    delete state;
    return after - before;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Material");
    QGuiApplication app(argc, argv);
    auto clock = std::make_shared<ManualScheduler>(); // loads answer at once, no timers
    const std::unique_ptr<AppContext> context = bench::makeContext(clock);

    const size_t empty = listHeap(*context, 0);
    const size_t full = listHeap(*context, kRecords);
    std::printf("memory: %.1f bytes per additional record (%zu bytes for %d records)\n",
                double(full - empty) / kRecords, full - empty, kRecords);

    context->setCatalogue(std::make_shared<BigSource>(kRecords));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(400, 800);
    QQmlComponent component(&engine, qmlUrl(QStringLiteral("pages/HomeList.qml")));
    auto *list = qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("tab"), QStringLiteral("tarn")},
                                               {QStringLiteral("env"), QStringLiteral("RC")}}));
    if (!list)
        qFatal("%s", qPrintable(component.errorString()));
    list->setParentItem(window.contentItem());
    list->setSize(QSizeF(400, 800));
    QQuickItem *view = list->property("listView").value<QQuickItem *>();
    // ORVO_BENCH_REUSE=0: every card is created anew as it comes into view and destroyed as it
    // leaves (as before cards were reused), for a comparison in the same build and run.
    if (qEnvironmentVariableIsSet("ORVO_BENCH_REUSE"))
        view->setProperty("reuseItems", qEnvironmentVariableIntValue("ORVO_BENCH_REUSE") != 0);

    // Scroll speed per frame; 600 px is a hard flick (36,000 px/s), about four cards a frame.
    const double step = qEnvironmentVariableIsSet("ORVO_BENCH_STEP")
                            ? qEnvironmentVariable("ORVO_BENCH_STEP").toDouble()
                            : 600.0;
    std::vector<double> frames;
    double last = 0;
    bool started = false;
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [&] {
            const double now = cpuMs();
            if (started)
                frames.push_back(now - last);
            last = now;
            if (view->property("atYEnd").toBool() && started) {
                app.quit();
                return;
            }
            started = true;
            view->setProperty("contentY", view->property("contentY").toDouble() + step);
        },
        Qt::QueuedConnection);
    window.show();
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    app.exec();

    std::printf("reuse %s; ", view->property("reuseItems").toBool() ? "on" : "off");
    std::printf("frames: %zu, step %.0f px; CPU per frame: p50 %.3f ms, p95 %.3f ms, max %.3f ms\n",
                frames.size(), step, percentile(frames, 0.5), percentile(frames, 0.95),
                percentile(frames, 1.0));
    delete list;
    return 0;
}
