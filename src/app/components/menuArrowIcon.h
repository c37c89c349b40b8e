#pragma once

#include <QColor>
#include <QLineF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <array>

namespace orvo {

// The three strokes of the menu-to-back-arrow symbol in a 24 × 24 box for a progress from 0
// (three bars: the menu) to 1 (a back arrow pointing left); in between every end point moves
// in a straight line, so the bars fold into the arrow while the search page opens.
std::array<QLineF, 3> menuArrowStrokes(double progress);

// The leading symbol of the search page, drawn here because Qt has no animated icon of its kind.
class MenuArrowIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit MenuArrowIcon(QQuickItem *parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void progressChanged();
    void colorChanged();

private:
    double m_progress = 0;
    QColor m_color = QColor(0x75, 0x75, 0x75);
};

} // namespace orvo
