#pragma once

#include "util/qrEncode.h"

#include <QFuture>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// Where the modules go inside a square of `side` logical units with a quiet margin. The
// symbol fills what the margin leaves (130 of 150 units) and every module edge falls on a
// device pixel, so that the symbol stays sharp (and readable by a phone) at any device pixel
// ratio: modules are whole pixels wide, some one pixel wider than others (2 or 3 px for 49
// modules in 130 px), the wider ones spread evenly.
struct QrLayout
{
    int modules = 0;
    bool snapped = false; // false: too many modules for whole pixels, edges fall anywhere
    int originPixels = 0; // device pixels from the square's corner to the first edge
    int extentPixels = 0; // device pixels from the first edge to the last
    double ratio = 1;     // device pixels per logical unit
    double origin = 0;    // logical offset of the first edge from the square's corner
    double extent = 0;    // logical size of the whole symbol

    // Logical offset from the square's corner of module edge k, 0 to modules.
    double edge(int k) const;
    // Device pixels from the first edge to edge k (snapped layouts only).
    int edgePixels(int k) const;
};
QrLayout layoutQr(int modules, double side, double margin, double devicePixelRatio);

// Paints the dark modules of `matrix` in black into the square of `side` units at `topLeft`,
// snapped for `devicePixelRatio`; nothing else is painted.
void paintQr(QPainter *painter, const QrMatrix &matrix, QPointF topLeft, double side, double margin,
             double devicePixelRatio);

// A QR code of `text`: black modules only, nothing painted behind them, so the screen shows
// through. An empty text, or one that fits no symbol, shows an empty square.
class QrCode : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(double margin READ margin WRITE setMargin NOTIFY marginChanged)
    Q_PROPERTY(int symbolVersion READ symbolVersion NOTIFY symbolChanged)
    Q_PROPERTY(int symbolSize READ symbolSize NOTIFY symbolChanged)

public:
    explicit QrCode(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int version() const { return m_version; }
    void setVersion(int version);
    double margin() const { return m_margin; }
    void setMargin(double margin);

    // The symbol actually drawn: its version and modules per side (0 when empty).
    int symbolVersion() const { return matrix().version; }
    int symbolSize() const { return matrix().size; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void versionChanged();
    void marginChanged();
    void symbolChanged();

private:
    void reencode();
    // The symbol of the current text, waiting for its encoding when it is still under way.
    const QrMatrix &matrix() const;

    QString m_text;
    int m_version = 8;
    double m_margin = 10;
    mutable QFuture<QrMatrix> m_encoding;
    mutable QrMatrix m_matrix;
};

} // namespace orvo
