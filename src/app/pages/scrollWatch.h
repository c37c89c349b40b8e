#pragma once

#include "core/scheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QQuickItem;

namespace orvo {

// A scroll offset as the console prints it: the shortest text that reads back as the same
// double, always with a digit after the point (0.0, 1634.5, -12.25).
QString offsetText(double value);

// Watches one ListView and turns its drag, movement and wheel signals into the moments at
// which the user's scroll direction changes: motion starts in a direction, the direction
// reverses, motion comes to rest. Qt reports none of these itself. Also tells when a drag is
// released while pulled down past the top (pull-to-refresh).
//
// The view stops its content at the edges (boundsMovement StopAtBounds) and reports the pull
// beyond them as verticalOvershoot: a ListView re-estimates its length whenever it builds or
// drops a delegate of another height, and Flickable snaps dragged content back inside the
// bounds on every such change, which would cut a pull short.
class ScrollWatch : public QObject
{
    Q_OBJECT

public:
    // Pull past the top, in logical pixels, that counts as a refresh at release.
    static constexpr double kPullThreshold = 60.0;
    // Quiet time after the last wheel-driven change that counts as rest (wheel scrolling
    // ends without movementEnded).
    static constexpr int kWheelSettleMs = 150;

    explicit ScrollWatch(QObject *parent = nullptr);
    ~ScrollWatch() override;

    void setView(QQuickItem *view);
    QQuickItem *view() const;

    // Pixels scrolled from the top of the content (negative while pulled down past it,
    // beyond the largest offset while pulled up past the end).
    double offset() const;
    // Largest offset at which the view rests. The view estimates the length of the rows it
    // has not built from the average of those it has; when the last row is not built and its
    // height is known (see setLastRowExtent), that row is counted at its own height.
    double maxOffset() const;
    // Tells the height of the view's last row when it is known without building it
    // (negative: unknown).
    void setLastRowExtent(std::function<double()> extent) { m_lastRowExtent = std::move(extent); }
    // Scroll to an offset (not a user motion: no moment is reported).
    void setOffset(double offset);
    // How far the view is pulled down past its top right now.
    double pullDistance() const { return offset() < 0 ? -offset() : 0.0; }
    // A direction has been reported and motion has not come to rest yet.
    bool inMotion() const { return m_lastSign != 0; }

Q_SIGNALS:
    void directionChanged();
    void pullReleased();
    void offsetChanged();
    // The content was moved, by the user or by a program, other than through setOffset.
    void movedElsewhere();
    // The length of the content, its estimated start or the view's height changed.
    void extentChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onMovementEnded();
    void onDragEnded();
    void onContentYChanged();
    void onOriginYChanged();
    void onExtentChanged();

private:
    void rest();
    void armSettle();
    void cancelSettle();
    double viewNumber(const char *name) const;
    double motionPosition() const;
    QQuickItem *itemAt(int index) const;
    int rowAt(double x, double y) const;

    QPointer<QQuickItem> m_view;
    double m_lastMotion = 0;
    std::function<double()> m_lastRowExtent;
    int m_lastSign = 0; // 0: idle; 1 towards the end; -1 towards the top
    bool m_wheel = false;
    bool m_programmatic = false;
    Scheduler::TimerId m_settle = 0;
};

} // namespace orvo
