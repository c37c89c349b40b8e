/*
 * Keeps each pending timer in a map under its id. A single shot leaves the map as it fires; a
 * periodic timer stays until its handler returns false, its context is found destroyed or it is
 * canceled. Ids count up, so canceling one that has finished does nothing.
 */
#include "core/scheduler.h"

#include <QElapsedTimer>
#include <QTimer>
#include <map>

namespace orvo {

struct QtScheduler::Impl
{
    QElapsedTimer clock;
    TimerId next = 1;
    std::map<TimerId, QPointer<QTimer>> timers;
};

QtScheduler::QtScheduler() : d(std::make_unique<Impl>())
{
    d->clock.start();
}

// The timers' callbacks use d, so the timers are deleted at once, while it still exists.
QtScheduler::~QtScheduler()
{
    for (auto &[id, timer] : d->timers)
        delete timer.data();
}

Scheduler::TimerId QtScheduler::singleShot(int ms, QObject *context, std::function<void()> fn)
{
    const TimerId id = d->next++;
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    QPointer<QObject> guard(context);
    // The guard is null both for no owner and for a destroyed one; this flag tells them apart.
    const bool hasContext = context != nullptr;
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, hasContext, fn] {
        // The entry goes before fn runs, so fn may cancel its own id harmlessly. The timer is
        // still emitting, hence deleteLater.
        d->timers.erase(id);
        timer->deleteLater();
        if (hasContext && !guard)
            return;
        fn();
    });
    d->timers.emplace(id, timer);
    timer->start(ms);
    return id;
}

// ms must be positive, as the elapsed time is divided by it.
Scheduler::TimerId QtScheduler::periodic(int ms, QObject *context, TickHandler fn)
{
    const TimerId id = d->next++;
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    const qint64 start = d->clock.elapsed();
    auto last = std::make_shared<qint64>(0);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [this, id, timer, guard, hasContext, fn, start, ms, last] {
                         if (hasContext && !guard) {
                             cancel(id);
                             return;
                         }
                         // The tick count is the number of whole periods elapsed, so a late
                         // timer may skip counts but never repeats one.
                         const qint64 elapsed = d->clock.elapsed() - start;
                         *last = std::max(*last + 1, elapsed / ms);
                         // With ms 100, a second tick at 350 ms gets count 3, while one at 199 ms
                         // still gets 2.
                         if (!fn(*last))
                             cancel(id);
                     });
    d->timers.emplace(id, timer);
    timer->start(ms);
    return id;
}

void QtScheduler::cancel(TimerId id)
{
    auto it = d->timers.find(id);
    if (it == d->timers.end())
        return;
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    d->timers.erase(it);
}

qint64 QtScheduler::now() const
{
    return d->clock.elapsed();
}

} // namespace orvo
