#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace orvo {

// Timers of the app, behind one interface so that tests drive time by hand instead of
// sleeping. Callbacks run on the user-interface thread. A timer whose context object is
// destroyed never fires again; a null context means "no owner".
class Scheduler
{
public:
    using TimerId = quint64;
    // Receives the tick count (whole periods since start, 1 at the first tick); returns
    // false to stop the timer.
    using TickHandler = std::function<bool(qint64 tick)>;

    virtual ~Scheduler() = default;
    virtual TimerId singleShot(int ms, QObject *context, std::function<void()> fn) = 0;
    virtual TimerId periodic(int ms, QObject *context, TickHandler fn) = 0;
    virtual void cancel(TimerId id) = 0;
    // Milliseconds on this scheduler's clock.
    virtual qint64 now() const = 0;
};

// Real time: Qt's precise timers (the default coarse timer may fire up to 5% early).
class QtScheduler final : public Scheduler
{
public:
    QtScheduler();
    ~QtScheduler() override;
    TimerId singleShot(int ms, QObject *context, std::function<void()> fn) override;
    TimerId periodic(int ms, QObject *context, TickHandler fn) override;
    void cancel(TimerId id) override;
    qint64 now() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvo
