#include "scrollWatch.h"

#include "platform/services.h"

#include <QEvent>
#include <QQuickItem>
#include <QVariant>
#include <charconv>
#include <cmath>

namespace orvo {

QString offsetText(double value)
{
    if (value == 0)
        value = 0; // no "-0.0"
    char buf[400]; // enough for any double in fixed notation
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

ScrollWatch::ScrollWatch(QObject *parent) : QObject(parent) {}

ScrollWatch::~ScrollWatch()
{
    cancelSettle();
}

void ScrollWatch::setView(QQuickItem *view)
{
    if (m_view == view)
        return;
    if (m_view) {
        m_view->removeEventFilter(this);
        disconnect(m_view, nullptr, this, nullptr);
    }
    m_view = view;
    if (!m_view)
        return;
    // Flickable's signals are not public C++ API; connect by name.
    connect(m_view, SIGNAL(movementEnded()), this, SLOT(onMovementEnded()));
    connect(m_view, SIGNAL(dragEnded()), this, SLOT(onDragEnded()));
    connect(m_view, SIGNAL(contentYChanged()), this, SLOT(onContentYChanged()));
    connect(m_view, SIGNAL(verticalOvershootChanged()), this, SLOT(onContentYChanged()));
    connect(m_view, SIGNAL(originYChanged()), this, SLOT(onOriginYChanged()));
    connect(m_view, SIGNAL(contentHeightChanged()), this, SLOT(onExtentChanged()));
    connect(m_view, &QQuickItem::heightChanged, this, &ScrollWatch::onExtentChanged);
    m_view->installEventFilter(this);
    m_lastMotion = motionPosition();
}

QQuickItem *ScrollWatch::view() const
{
    return m_view;
}

double ScrollWatch::viewNumber(const char *name) const
{
    return m_view ? m_view->property(name).toDouble() : 0.0;
}

double ScrollWatch::offset() const
{
    return viewNumber("contentY") - viewNumber("originY") + viewNumber("verticalOvershoot");
}

double ScrollWatch::motionPosition() const
{
    // Without originY: the ListView moves its estimated start whenever it re-estimates the
    // length of what is not built, while the content on screen stays where it is.
    return viewNumber("contentY") + viewNumber("verticalOvershoot");
}

double ScrollWatch::maxOffset() const
{
    double extent = viewNumber("contentHeight") + viewNumber("topMargin") +
                    viewNumber("bottomMargin") - viewNumber("height");
    const int count = m_view ? m_view->property("count").toInt() : 0;
    const double lastRow = m_lastRowExtent ? m_lastRowExtent() : -1;
    if (lastRow >= 0 && count >= 2 && !itemAt(count - 1)) {
        // The view counts the rows it has not built at the average height of those it has,
        // a short end row (the empty view after the last card) at a whole card's: the end
        // would seem a card further away than it is until the user reaches it. Estimate the
        // rows below the view the same way, but with the end row at its own height.
        const double x = viewNumber("contentX") + viewNumber("width") / 2;
        const double top = viewNumber("contentY");
        int first = rowAt(x, top);
        int last = rowAt(x, top + viewNumber("height") - 1);
        if (first >= 0 && last >= first) {
            while (last + 1 < count - 1 && itemAt(last + 1))
                ++last; // built beyond the edge
            QQuickItem *firstItem = itemAt(first);
            QQuickItem *lastItem = itemAt(last);
            if (firstItem && lastItem) {
                const double spacing = viewNumber("spacing");
                const double builtEnd = lastItem->y() + lastItem->height() + spacing;
                const double pitch = (builtEnd - firstItem->y()) / (last - first + 1);
                const double end = builtEnd + pitch * (count - 2 - last) + lastRow;
                extent += end - (viewNumber("originY") + viewNumber("contentHeight"));
            }
        }
    }
    return extent > 0 ? extent : 0.0;
}

int ScrollWatch::rowAt(double x, double y) const
{
    int index = -1;
    if (m_view)
        QMetaObject::invokeMethod(m_view, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, x),
                                  Q_ARG(qreal, y));
    return index;
}

QQuickItem *ScrollWatch::itemAt(int index) const
{
    QQuickItem *item = nullptr;
    if (m_view)
        QMetaObject::invokeMethod(m_view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                                  Q_ARG(int, index));
    return item;
}

void ScrollWatch::setOffset(double offset)
{
    if (!m_view)
        return;
    m_programmatic = true;
    m_view->setProperty("contentY", viewNumber("originY") + offset);
    m_programmatic = false;
    m_lastMotion = motionPosition();
}

bool ScrollWatch::eventFilter(QObject *watched, QEvent *event)
{
    // Only watch: the view still scrolls by the wheel itself.
    if (watched == m_view && event->type() == QEvent::Wheel) {
        m_wheel = true;
        armSettle();
    }
    return false;
}

void ScrollWatch::onDragEnded()
{
    if (pullDistance() >= kPullThreshold)
        Q_EMIT pullReleased();
}

void ScrollWatch::onMovementEnded()
{
    // A wheel step that started a flick ends with the flick: one rest, whichever comes first.
    rest();
}

void ScrollWatch::onContentYChanged()
{
    const double now = motionPosition();
    const double delta = now - m_lastMotion;
    m_lastMotion = now;
    // Only the user's own motion has a direction: a flick running on after release, a
    // rebound from the edge or a restored position keep the direction they had.
    if (!m_programmatic && delta != 0)
        Q_EMIT movedElsewhere();
    const bool userMotion = m_wheel || (m_view && m_view->property("dragging").toBool());
    if (!m_programmatic && userMotion && delta != 0) {
        const int sign = delta > 0 ? 1 : -1;
        if (sign != m_lastSign) {
            m_lastSign = sign;
            Q_EMIT directionChanged();
        }
        if (m_wheel)
            armSettle();
    }
    Q_EMIT offsetChanged();
}

void ScrollWatch::onOriginYChanged()
{
    // A new estimate of the content above the view, not a motion.
    Q_EMIT offsetChanged();
    Q_EMIT extentChanged();
}

void ScrollWatch::onExtentChanged()
{
    Q_EMIT extentChanged();
}

void ScrollWatch::rest()
{
    cancelSettle();
    m_wheel = false;
    if (m_lastSign == 0)
        return; // no direction was reported, so there is none to leave
    m_lastSign = 0;
    Q_EMIT directionChanged();
}

void ScrollWatch::armSettle()
{
    cancelSettle();
    m_settle = Services::scheduler().singleShot(kWheelSettleMs, this, [this] {
        m_settle = 0;
        // A wheel step that started a flick rests when the flick ends.
        if (m_view && m_view->property("moving").toBool())
            return;
        rest();
    });
}

void ScrollWatch::cancelSettle()
{
    if (m_settle) {
        Services::scheduler().cancel(m_settle);
        m_settle = 0;
    }
}

} // namespace orvo
