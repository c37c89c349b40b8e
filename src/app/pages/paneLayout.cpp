/*
 * Derives the list's width from the window's.
 */
#include "pages/paneLayout.h"

#include <algorithm>
#include <cmath>

namespace orvo {

void PaneLayout::setWidth(qreal width)
{
    if (width == m_width)
        return;
    m_width = width;
    Q_EMIT changed();
}

qreal PaneLayout::listWidth() const
{
    // 1201 gives 480; 1400 gives 560, cut to 520.
    return std::clamp(std::floor(m_width * 0.4), kListMin, kListMax);
}

} // namespace orvo
