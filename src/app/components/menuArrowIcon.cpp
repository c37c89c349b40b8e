/*
 * Draws a symbol that changes from three menu bars into a back arrow as progress goes from 0 to 1.
 * Each paint blends the end points of two fixed stroke tables and scales the result from a 24-unit
 * box to the item's size.
 */
#include "components/menuArrowIcon.h"

#include <QPainter>
#include <algorithm>

namespace orvo {

namespace {
// Menu: three bars of equal length. Arrow: the shaft and the two halves of the head, all
// starting at the tip on the left.
constexpr std::array<std::array<QPointF, 2>, 3> kMenu = {{
    {QPointF(3, 6), QPointF(21, 6)},
    {QPointF(3, 12), QPointF(21, 12)},
    {QPointF(3, 18), QPointF(21, 18)},
}};
// Entry i is where bar i of kMenu ends up, so both tables must keep the same order of strokes and
// of end points.
constexpr std::array<std::array<QPointF, 2>, 3> kArrow = {{
    {QPointF(4, 12), QPointF(12, 4)},
    {QPointF(4, 12), QPointF(20, 12)},
    {QPointF(4, 12), QPointF(12, 20)},
}};

QPointF mix(QPointF a, QPointF b, double t)
{
    return a + (b - a) * t;
}
} // namespace

std::array<QLineF, 3> menuArrowStrokes(double progress)
{
    // The setter stores progress as given, so an overshooting value is limited here. At 0.5 the
    // top bar runs from (3.5, 9) to (16.5, 5).
    const double t = std::clamp(progress, 0.0, 1.0);
    std::array<QLineF, 3> strokes;
    for (size_t i = 0; i < strokes.size(); ++i)
        strokes[i] = QLineF(mix(kMenu[i][0], kArrow[i][0], t), mix(kMenu[i][1], kArrow[i][1], t));
    return strokes;
}

MenuArrowIcon::MenuArrowIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(24, 24);
    setAntialiasing(true);
}

void MenuArrowIcon::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
    update();
}

void MenuArrowIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void MenuArrowIcon::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The pen is scaled along with the points, so the stroke of 2 keeps its proportion to the
    // symbol at other item sizes.
    painter->scale(width() / 24.0, height() / 24.0);
    painter->setPen(QPen(m_color, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const auto strokes = menuArrowStrokes(m_progress);
    painter->drawLines(strokes.data(), int(strokes.size()));
}

} // namespace orvo
