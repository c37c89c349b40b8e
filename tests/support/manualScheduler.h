#pragma once

#include "core/scheduler.h"

#include <QPointer>
#include <map>

namespace orvo {

// A clock that only moves when told to: advance() fires every timer that falls due, in
// time order, before it returns. For tests and benchmarks (bench/ builds this file too);
// the program itself only ever runs on real time.
class ManualScheduler final : public Scheduler
{
public:
    TimerId singleShot(int ms, QObject *context, std::function<void()> fn) override;
    TimerId periodic(int ms, QObject *context, TickHandler fn) override;
    void cancel(TimerId id) override;
    qint64 now() const override { return m_now; }

    void advance(qint64 ms);
    int pendingCount() const { return int(m_timers.size()); }

private:
    struct Entry
    {
        qint64 due = 0;
        int period = 0; // 0: one shot
        qint64 start = 0;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> once;
        TickHandler tick;
    };
    qint64 m_now = 0;
    TimerId m_next = 1;
    std::map<TimerId, Entry> m_timers;
};

} // namespace orvo
