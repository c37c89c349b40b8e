#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QQuickWindow;

namespace orvo {

class ScrollWatch;

// Where lists stood: the offsets of the lists that went, per list key (product line and
// environment, "tarnRC"), for the next list of that key, and the putting back of one into a
// new list's view. The view's length is an estimate that changes as it builds delegates, so
// the offset is applied again as the length changes, until the first frame that shows the
// records is drawn or someone else moves the list.
class ScrollMemory : public QObject
{
    Q_OBJECT

public:
    // Moves the view through `watch`, which outlives it.
    explicit ScrollMemory(ScrollWatch &watch, QObject *parent = nullptr);

    // The offsets of the run's lists, by key.
    static std::optional<double> remembered(const QString &key);
    static void remember(const QString &key, double offset);
    static void forgetAll();

    // Puts the view at `target` (none: stops) and keeps it there while the view settles.
    // Returns whether it moved the view (or found it in place).
    bool restore(std::optional<double> target);
    // Someone else moved the list: it is theirs now.
    void stop() { setTarget({}); }
    // The view's window, whose next frame ends a restore.
    void setWindow(QQuickWindow *window);
    // The view's length changed: the target again, if one is being kept. Returns whether it
    // moved the view (or found it in place).
    bool apply();

Q_SIGNALS:
    // The view is to lay out its rows now (ListView.forceLayout()), so that its length and
    // start are measured from the rows a move has just built.
    void layoutRequested();

private:
    void setTarget(std::optional<double> target);
    void endAtNextFrame();

    ScrollWatch &m_watch;
    std::optional<double> m_target;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameWatch;
    bool m_applying = false;
};

} // namespace orvo
