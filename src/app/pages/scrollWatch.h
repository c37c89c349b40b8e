#pragma once

#include "core/scheduler.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace orvo {

// A scroll offset as the console prints it: the shortest text that reads back as the same
// double, always with a digit after the point (0.0, 1634.5, -12.25).
QString offsetText(double value);

// Watches one ListView and turns its drag, movement and wheel signals into the moments at
// which the user's scroll direction changes: motion starts in a direction, the direction
// reverses, motion comes to rest. Qt reports none of these itself. Also tells when a drag is
// released while pulled down past the top (pull-to-refresh).
//
// The view hands in what this needs: its metrics bound into the properties below, its
// movementEnded/dragEnded signals and each turn of the wheel over it as calls, and each built
// row's place (rowPlaced/rowDropped, from the delegate). Moves go back out as
// contentYRequested(), which the view carries out. These metrics are the list's one copy:
// the keyboard side (ListKeys) reads them from here.
//
// The view stops its content at the edges (boundsMovement StopAtBounds) and reports the pull
// beyond them as verticalOvershoot: a ListView re-estimates its length whenever it builds or
// drops a delegate of another height, and Flickable snaps dragged content back inside the
// bounds on every such change, which would cut a pull short.
class ScrollWatch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by HomeListState")
    Q_PROPERTY(qreal contentY READ contentY WRITE setContentY NOTIFY metricsChanged)
    Q_PROPERTY(qreal verticalOvershoot READ verticalOvershoot WRITE setVerticalOvershoot NOTIFY
                   metricsChanged)
    Q_PROPERTY(qreal originY READ originY WRITE setOriginY NOTIFY metricsChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight WRITE setContentHeight NOTIFY metricsChanged)
    Q_PROPERTY(qreal viewHeight READ viewHeight WRITE setViewHeight NOTIFY metricsChanged)
    Q_PROPERTY(qreal topMargin MEMBER m_topMargin NOTIFY metricsChanged)
    Q_PROPERTY(qreal bottomMargin MEMBER m_bottomMargin NOTIFY metricsChanged)
    Q_PROPERTY(qreal spacing MEMBER m_spacing NOTIFY metricsChanged)
    Q_PROPERTY(int count MEMBER m_count NOTIFY metricsChanged)
    Q_PROPERTY(bool dragging MEMBER m_dragging NOTIFY metricsChanged)
    Q_PROPERTY(bool moving MEMBER m_moving NOTIFY metricsChanged)

public:
    // Pull past the top, in logical pixels, that counts as a refresh at release.
    static constexpr double kPullThreshold = 60.0;
    // Quiet time after the last wheel-driven change that counts as rest (wheel scrolling
    // ends without movementEnded).
    static constexpr int kWheelSettleMs = 150;

    // Wheel steps settle on `clock`.
    explicit ScrollWatch(std::shared_ptr<Scheduler> clock, QObject *parent = nullptr);
    ~ScrollWatch() override;

    qreal contentY() const { return m_contentY; }
    void setContentY(qreal value);
    qreal verticalOvershoot() const { return m_overshoot; }
    void setVerticalOvershoot(qreal value);
    qreal originY() const { return m_originY; }
    void setOriginY(qreal value);
    qreal contentHeight() const { return m_contentHeight; }
    void setContentHeight(qreal value);
    qreal viewHeight() const { return m_viewHeight; }
    void setViewHeight(qreal value);
    qreal topMargin() const { return m_topMargin; }
    qreal bottomMargin() const { return m_bottomMargin; }

    // A key for one delegate's reports of its place.
    Q_INVOKABLE int newRowKey() { return ++m_lastRowKey; }
    // The delegate `key` shows row `index` at `y` (content coordinates), `height` high.
    Q_INVOKABLE void rowPlaced(int key, int index, qreal y, qreal height);
    Q_INVOKABLE void rowDropped(int key);
    // Whether row `index` is built and at least half of it lies inside the view.
    bool rowInView(int index) const;
    // The view's movementEnded() and dragEnded().
    Q_INVOKABLE void movementEnded();
    Q_INVOKABLE void dragEnded();
    // The wheel turned over the view (which scrolls by it itself).
    Q_INVOKABLE void wheelTurned();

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
    void metricsChanged();
    // The view is to scroll to this contentY.
    void contentYRequested(qreal contentY);
    // A built row was placed or dropped.
    void rowsMoved();

private:
    struct Row
    {
        int index = -1;
        qreal y = 0;
        qreal height = 0;
    };

    void onContentYChanged();
    void rest();
    void armSettle();
    void cancelSettle();
    double motionPosition() const;
    const Row *rowAtIndex(int index) const;
    int rowAt(double y) const;

    QHash<int, Row> m_rows;
    int m_lastRowKey = 0;
    qreal m_contentY = 0;
    qreal m_overshoot = 0;
    qreal m_originY = 0;
    qreal m_contentHeight = 0;
    qreal m_viewHeight = 0;
    qreal m_topMargin = 0;
    qreal m_bottomMargin = 0;
    qreal m_spacing = 0;
    int m_count = 0;
    bool m_dragging = false;
    bool m_moving = false;
    double m_lastMotion = 0;
    std::function<double()> m_lastRowExtent;
    int m_lastSign = 0; // 0: idle; 1 towards the end; -1 towards the top
    bool m_wheel = false;
    bool m_programmatic = false;
    Scheduler::TimerId m_settle = 0;
    std::shared_ptr<Scheduler> m_clock; // the one m_settle runs on
};

} // namespace orvo
