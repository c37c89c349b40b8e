#include "pages/scrollWatch.h"

#include <algorithm>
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

ScrollWatch::ScrollWatch(std::shared_ptr<Scheduler> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock))
{
}

ScrollWatch::~ScrollWatch()
{
    cancelSettle();
}

void ScrollWatch::setContentY(qreal value)
{
    if (value == m_contentY)
        return;
    m_contentY = value;
    Q_EMIT metricsChanged();
    onContentYChanged();
}

void ScrollWatch::setVerticalOvershoot(qreal value)
{
    if (value == m_overshoot)
        return;
    m_overshoot = value;
    Q_EMIT metricsChanged();
    onContentYChanged();
}

void ScrollWatch::setOriginY(qreal value)
{
    if (value == m_originY)
        return;
    m_originY = value;
    Q_EMIT metricsChanged();
    // A new estimate of the content above the view, not a motion.
    Q_EMIT offsetChanged();
    Q_EMIT extentChanged();
}

void ScrollWatch::setContentHeight(qreal value)
{
    if (value == m_contentHeight)
        return;
    m_contentHeight = value;
    Q_EMIT metricsChanged();
    Q_EMIT extentChanged();
}

void ScrollWatch::setViewHeight(qreal value)
{
    if (value == m_viewHeight)
        return;
    m_viewHeight = value;
    Q_EMIT metricsChanged();
    Q_EMIT extentChanged();
}

void ScrollWatch::rowPlaced(int key, int index, qreal y, qreal height)
{
    const Row row{index, y, height};
    const auto it = m_rows.constFind(key);
    if (it != m_rows.cend() && it->index == index && it->y == y && it->height == height)
        return;
    m_rows.insert(key, row);
    Q_EMIT rowsMoved();
}

bool ScrollWatch::rowInView(int index) const
{
    const Row *row = rowAtIndex(index);
    if (!row || row->height <= 0 || m_viewHeight <= 0)
        return false;
    const double top = std::max<double>(row->y, m_contentY);
    const double bottom = std::min<double>(row->y + row->height, m_contentY + m_viewHeight);
    return bottom - top >= row->height / 2;
}

void ScrollWatch::rowDropped(int key)
{
    if (m_rows.remove(key))
        Q_EMIT rowsMoved();
}

double ScrollWatch::offset() const
{
    return m_contentY - m_originY + m_overshoot;
}

double ScrollWatch::motionPosition() const
{
    // Without originY: the ListView moves its estimated start whenever it re-estimates the
    // length of what is not built, while the content on screen stays where it is.
    return m_contentY + m_overshoot;
}

double ScrollWatch::maxOffset() const
{
    double extent = m_contentHeight + m_topMargin + m_bottomMargin - m_viewHeight;
    const int count = m_count;
    const double lastRow = m_lastRowExtent ? m_lastRowExtent() : -1;
    if (lastRow >= 0 && count >= 2 && !rowAtIndex(count - 1)) {
        // The view counts the rows it has not built at the average height of those it has,
        // a short end row (the empty view after the last card) at a whole card's: the end
        // would seem a card further away than it is until the user reaches it. Estimate the
        // rows below the view the same way, but with the end row at its own height.
        const double top = m_contentY;
        int first = rowAt(top);
        int last = rowAt(top + m_viewHeight - 1);
        if (first >= 0 && last >= first) {
            while (last + 1 < count - 1 && rowAtIndex(last + 1))
                ++last; // built beyond the edge
            const Row *firstRow = rowAtIndex(first);
            const Row *lastRowBuilt = rowAtIndex(last);
            if (firstRow && lastRowBuilt) {
                const double builtEnd = lastRowBuilt->y + lastRowBuilt->height + m_spacing;
                const double pitch = (builtEnd - firstRow->y) / (last - first + 1);
                const double end = builtEnd + pitch * (count - 2 - last) + lastRow;
                extent += end - (m_originY + m_contentHeight);
            }
        }
    }
    return extent > 0 ? extent : 0.0;
}

int ScrollWatch::rowAt(double y) const
{
    // As ListView.indexAt(): the built row that covers y.
    for (const Row &row : m_rows)
        if (row.index >= 0 && y >= row.y && y < row.y + row.height)
            return row.index;
    return -1;
}

const ScrollWatch::Row *ScrollWatch::rowAtIndex(int index) const
{
    for (const Row &row : m_rows)
        if (row.index == index)
            return &row;
    return nullptr;
}

void ScrollWatch::setOffset(double offset)
{
    m_programmatic = true;
    Q_EMIT contentYRequested(m_originY + offset);
    m_programmatic = false;
    m_lastMotion = motionPosition();
}

void ScrollWatch::wheelTurned()
{
    m_wheel = true;
    armSettle();
}

void ScrollWatch::dragEnded()
{
    if (pullDistance() >= kPullThreshold)
        Q_EMIT pullReleased();
}

void ScrollWatch::movementEnded()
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
    const bool userMotion = m_wheel || m_dragging;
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
    m_settle = m_clock->singleShot(kWheelSettleMs, this, [this] {
        m_settle = 0;
        // A wheel step that started a flick rests when the flick ends.
        if (m_moving)
            return;
        rest();
    });
}

void ScrollWatch::cancelSettle()
{
    if (m_settle) {
        m_clock->cancel(m_settle);
        m_settle = 0;
    }
}

} // namespace orvo
