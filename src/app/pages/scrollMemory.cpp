#include "pages/scrollMemory.h"

#include "pages/scrollWatch.h"

#include <QHash>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Offsets closer than this are one place (contentY and originY are summed and subtracted).
constexpr double kSamePlace = 0.01;

// Scroll positions of lists that were discarded, for the next list of the same key.
QHash<QString, double> &table()
{
    static QHash<QString, double> memory;
    return memory;
}

} // namespace

ScrollMemory::ScrollMemory(ScrollWatch &watch, QObject *parent) : QObject(parent), m_watch(watch) {}

std::optional<double> ScrollMemory::remembered(const QString &key)
{
    const auto it = table().constFind(key);
    if (it == table().constEnd())
        return std::nullopt;
    return *it;
}

void ScrollMemory::remember(const QString &key, double offset)
{
    table().insert(key, std::max(0.0, offset));
}

void ScrollMemory::forgetAll()
{
    table().clear();
}

bool ScrollMemory::restore(std::optional<double> target)
{
    setTarget(target);
    return apply();
}

void ScrollMemory::setTarget(std::optional<double> target)
{
    m_target = target;
    disconnect(m_frameWatch);
    if (m_target)
        endAtNextFrame();
}

void ScrollMemory::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    m_window = window;
    if (m_target) // the first page came before the view was put in a window
        endAtNextFrame();
}

void ScrollMemory::endAtNextFrame()
{
    // Until the first frame with the records is drawn, delegates may still settle their
    // heights (in the polish pass before it) and the view its estimates: keep the offset
    // until then, or until someone else moves the list. After that any change of length is
    // the user's doing (a card unfolded) and must not move the list.
    disconnect(m_frameWatch);
    if (m_window)
        m_frameWatch = connect(
            m_window, &QQuickWindow::frameSwapped, this, [this] { setTarget({}); },
            Qt::SingleShotConnection);
}

bool ScrollMemory::apply()
{
    if (!m_target || m_applying)
        return false;
    m_applying = true;
    // Moving builds the delegates that come into view, and the view re-estimates its length
    // and start from them: go again until the offset holds (a few passes at most).
    for (int pass = 0; pass < 4; ++pass) {
        Q_EMIT layoutRequested();
        const double want = std::min(*m_target, m_watch.maxOffset());
        if (std::abs(m_watch.offset() - want) < kSamePlace)
            break;
        m_watch.setOffset(want);
    }
    m_applying = false;
    return true;
}

} // namespace orvo
