// What one build card costs the list that creates it while the user flicks: CPU time to
// create a card (state, bindings, items) and lay it out in a window, and heap per live card.
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen ./bench_appcard
#include "benchContext.h"
#include "routes/index.h"
#include "util/args.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <memory>
#include <vector>

using namespace orvo;

namespace {

struct Fixture
{
    Fixture()
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(400, 800);
        view.setSource(QUrl(QStringLiteral("data:text/plain,import QtQuick%0AItem {}")));
        if (!view.rootObject())
            view.setContent({}, nullptr, new QQuickItem);
        component = std::make_unique<QQmlComponent>(
            view.engine(), qmlUrl(QStringLiteral("components/AppCard.qml")));
        view.show();
        for (int i = 0; i < 64; ++i) {
            auto r = std::make_shared<AppArguments>();
            r->packageType = r->bundleIdentifier = QStringLiteral("tarn");
            r->packageName = QStringLiteral("RC");
            r->version = QStringLiteral("6.12.%1").arg(i);
            r->createTime = QStringLiteral("2019-08-02 14:43:12");
            r->updateInfo = QStringLiteral("修复若干问题，优化启动速度。").repeated(1 + i % 6);
            records.append(QVariant::fromValue(AppRecord(r)));
        }
    }

    QQuickItem *create(int i, bool iconCard)
    {
        auto *card = qobject_cast<QQuickItem *>(component->createWithInitialProperties(
            {{QStringLiteral("appInfo"), records[i % records.size()]},
             {QStringLiteral("iconCard"), iconCard},
             {QStringLiteral("width"), 400}}));
        card->setParentItem(view.contentItem());
        return card;
    }

    QQuickView view;
    std::unique_ptr<QQmlComponent> component;
    QVariantList records;
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Create, lay out and destroy one card: what a list pays for every card that scrolls in.
void BM_CreateCard(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool iconCard = state.range(0) != 0;
    int i = 0;
    for (auto _ : state) {
        QQuickItem *card = f.create(i++, iconCard);
        // Layout happens at polish time, before a frame is drawn.
        card->polish();
        card->ensurePolished();
        benchmark::DoNotOptimize(card->implicitHeight());
        delete card;
    }
    state.SetLabel(iconCard ? "latest list (header + logo)" : "other lists");
}
BENCHMARK(BM_CreateCard)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Heap held by each live card.
void BM_HeapPerCard(benchmark::State &state)
{
    Fixture &f = fixture();
    const int n = 500;
    for (auto _ : state) {
        state.PauseTiming();
        QCoreApplication::processEvents();
        const size_t before = mallinfo2().uordblks;
        std::vector<QQuickItem *> cards;
        for (int i = 0; i < n; ++i)
            cards.push_back(f.create(i, state.range(0) != 0));
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_card"] = double(after - before) / n;
        for (QQuickItem *c : cards)
            delete c;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HeapPerCard)->Arg(0)->Arg(1)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Lives until the process ends, like the views the benchmark keeps.
    [[maybe_unused]] static orvo::AppContext *context = orvo::bench::makeContext().release();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
