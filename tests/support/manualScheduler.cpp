/*
 * Timers sit in a map until advance() runs them on the caller's stack, so firing needs no event
 * loop. singleShot() and periodic() stamp each entry with a due time relative to m_now, and
 * cancel() and advance() take entries out by id.
 */
#include "support/manualScheduler.h"

#include <algorithm>
#include <limits>

namespace orvo {

Scheduler::TimerId ManualScheduler::singleShot(int ms, QObject *context, std::function<void()> fn)
{
    Entry e;
    e.due = m_now + ms;
    e.context = context;
    // A QPointer is null both for no context and for a destroyed one; only the latter may drop the
    // timer.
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
            // Moved out and erased before the call, since the callback may itself add or cancel
            // timers.
            auto fn = std::move(e.once);
            m_timers.erase(best);
            fn();
        } else {
            // Started at 100 with period 50, the firing at 150 is tick 1. The due time moves
            // before the call because the handler may erase e.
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
