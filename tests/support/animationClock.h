#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>
#include <functional>

namespace orvo::test {

// Qt Quick's animation clock, moved only by the test while this object lives: a page that
// fades in or a stack that slides finishes when the test steps the clock, not after its real
// duration. The app's own timers run on ManualScheduler; this is the same idea for the views.
class AnimationClock : public QAnimationDriver
{
public:
    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }

    qint64 elapsed() const override { return m_now; }

    // One frame of `ms` animation time.
    void step(int ms = 16)
    {
        m_now += ms;
        advance();
        QCoreApplication::processEvents();
    }
    // Frame by frame until `done` holds; false if it still does not after `limitMs` of
    // animation time.
    bool runUntil(const std::function<bool()> &done, int limitMs = 5000)
    {
        QCoreApplication::processEvents();
        for (int t = 0; !done(); t += 16) {
            if (t > limitMs)
                return false;
            step();
        }
        return true;
    }

private:
    qint64 m_now = 0;
};

} // namespace orvo::test
