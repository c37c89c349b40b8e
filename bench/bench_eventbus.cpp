// Cost of one bus event delivered to 1, 10 and 100 subscribers, against the same delivery done
// by a plain Qt queued signal. Items processed = deliveries, so the rates compare per event.
#include "eventBus/home.h"
#include "util/args.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

// Each round sends 100 events and then drains the posted events once, through the bus or through a
// queued signal. Both receivers only add up an int, which leaves the delivery itself as the
// difference.
constexpr int kEventsPerRound = 100;

class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void tabChanged(int tab);
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    int sum = 0;
public Q_SLOTS:
    void onTab(int tab) { sum += tab; }
};

void busDelivery(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    orvo::EventBus bus;
    int sum = 0;
    // Keeps the subscriptions for the whole run; declared last, they go before the bus and the sum
    // that the handlers refer to.
    std::vector<orvo::Subscription> subs;
    for (int i = 0; i < subscribers; ++i)
        subs.push_back(bus.on<orvo::TabChange>([&sum](const orvo::TabChange &e) { sum += e.tab; }));
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerRound; ++i)
            bus.fire(orvo::TabChange{1});
        QCoreApplication::sendPostedEvents();
    }
    benchmark::DoNotOptimize(sum);
    // With 10 subscribers, one iteration counts 100 x 10 = 1,000 deliveries.
    state.SetItemsProcessed(state.iterations() * kEventsPerRound * subscribers);
}

void queuedSignalDelivery(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    Emitter emitter;
    // Held by pointer because a QObject cannot be copied or moved when the vector grows.
    std::vector<std::unique_ptr<Receiver>> receivers;
    for (int i = 0; i < subscribers; ++i) {
        receivers.push_back(std::make_unique<Receiver>());
        // Queued explicitly: within one thread the default connection would call the slot
        // directly.
        QObject::connect(&emitter, &Emitter::tabChanged, receivers.back().get(), &Receiver::onTab,
                         Qt::QueuedConnection);
    }
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerRound; ++i)
            Q_EMIT emitter.tabChanged(1);
        // Delivers inside the timed loop; otherwise only the posting would be measured and the
        // queue would keep growing.
        QCoreApplication::sendPostedEvents();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerRound * subscribers);
}

} // namespace

BENCHMARK(busDelivery)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(queuedSignalDelivery)->Arg(1)->Arg(10)->Arg(100);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_eventbus.moc"
