#pragma once

#include <QObject>

namespace orvo {

// Moments of a start that the program outside the views waits for (the runner's --screenshot,
// the start-up benchmark). The home screen reports its first list's load; the object that
// owns the window (the runner's MainWindow) reports the frame that shows it. Nothing in the
// app listens. The app's context owns the one of a run.
class StartupMilestones : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // The first list of a home screen has completed its first load with this many cards.
    void firstListLoaded(int cards);
    // The first list of a home screen has completed its first load and a frame showing its
    // cards (normally ten) has been presented.
    void firstListShown(int cards);
};

} // namespace orvo
