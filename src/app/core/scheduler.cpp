#include "core/scheduler.h"

#include <QElapsedTimer>
#include <QTimer>
#include <limits>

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
    const bool hasContext = context != nullptr;
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, hasContext, fn] {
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

Scheduler::TimerId ManualScheduler::singleShot(int ms, QObject *context, std::function<void()> fn)
{
    Entry e;
    e.due = m_now + ms;
    e.context = context;
    e.hasContext = context != nullptr;
    e.once = std::move(fn);
    const TimerId id = m_next++;
    m_timers.emplace(id, std::move(e));
    return id;
}

Scheduler::TimerId ManualScheduler::periodic(int ms, QObject *context, TickHandler fn)
{
    Entry e;
    e.due = m_now + ms;
    e.period = std::max(ms, 1);
    e.start = m_now;
    e.context = context;
    e.hasContext = context != nullptr;
    e.tick = std::move(fn);
    const TimerId id = m_next++;
    m_timers.emplace(id, std::move(e));
    return id;
}

void ManualScheduler::cancel(TimerId id)
{
    m_timers.erase(id);
}

void ManualScheduler::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    for (;;) {
        // Earliest due timer; ties go to the one started first.
        TimerId best = 0;
        qint64 bestDue = std::numeric_limits<qint64>::max();
        for (const auto &[id, e] : m_timers) {
            if (e.due < bestDue) {
                bestDue = e.due;
                best = id;
            }
        }
        if (best == 0 || bestDue > target)
            break;
        m_now = bestDue;
        Entry &e = m_timers.at(best);
        if (e.hasContext && !e.context) {
            m_timers.erase(best);
            continue;
        }
        if (e.period == 0) {
            auto fn = std::move(e.once);
            m_timers.erase(best);
            fn();
        } else {
            const qint64 tick = (m_now - e.start) / e.period;
            e.due += e.period;
            auto fn = e.tick; // the handler may cancel its own timer
            if (!fn(tick))
                m_timers.erase(best);
        }
    }
    m_now = target;
}

} // namespace orvo
