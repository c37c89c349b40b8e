#include "components/qrCode.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace orvo {

QrLayout layoutQr(int modules, double side, double margin, double devicePixelRatio)
{
    QrLayout layout;
    if (modules <= 0)
        return layout;
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    layout.modules = modules;
    layout.ratio = dpr;
    // Both ends of the symbol on pixel edges, as close to the margin as the pixels allow.
    const double inner = std::max(0.0, side - 2 * margin);
    layout.originPixels = int(std::lround(margin * dpr));
    layout.extentPixels = int(std::lround((margin + inner) * dpr)) - layout.originPixels;
    if (layout.extentPixels >= modules) {
        layout.snapped = true;
        layout.origin = layout.originPixels / dpr;
        layout.extent = layout.extentPixels / dpr;
    } else {
        // Fewer pixels than modules: keep the symbol inside the margin, unsnapped.
        layout.origin = margin;
        layout.extent = inner;
    }
    return layout;
}

int QrLayout::edgePixels(int k) const
{
    // Rounded to the nearest pixel: widths differ by at most one pixel and the wider modules
    // are spread over the symbol rather than gathered at one end.
    return int((qint64(k) * extentPixels * 2 + modules) / (qint64(modules) * 2));
}

double QrLayout::edge(int k) const
{
    if (!snapped)
        return modules > 0 ? origin + extent * k / modules : origin;
    return (originPixels + edgePixels(k)) / ratio;
}

QrCode::QrCode(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(150, 150);
    setAntialiasing(false);
    setSmooth(false);
    connect(this, &QQuickItem::windowChanged, this, [this](QQuickWindow *w) {
        if (w)
            connect(w, &QQuickWindow::screenChanged, this, [this] { update(); });
        update();
    });
}

void QrCode::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    reencode();
}

void QrCode::setVersion(int version)
{
    if (version == m_version)
        return;
    m_version = version;
    Q_EMIT versionChanged();
    reencode();
}

void QrCode::setMargin(double margin)
{
    if (margin == m_margin)
        return;
    m_margin = margin;
    Q_EMIT marginChanged();
    update();
}

void QrCode::reencode()
{
    // Choosing the mask is the largest single piece of opening the detail screen: it runs on
    // the pool while the rest of the screen is built, and the first paint takes the result
    // (a task that has not started yet runs on the waiting thread, so the wait is bounded).
    m_encoding = QtConcurrent::run(encodeQr, m_text, m_version);
    Q_EMIT symbolChanged();
    update();
}

const QrMatrix &QrCode::matrix() const
{
    if (m_encoding.isValid()) {
        m_matrix = m_encoding.result();
        m_encoding = {};
    }
    return m_matrix;
}

void paintQr(QPainter *painter, const QrMatrix &matrix, QPointF topLeft, double side, double margin,
             double devicePixelRatio)
{
    if (matrix.isEmpty())
        return;
    const QrLayout layout = layoutQr(matrix.size, side, margin, devicePixelRatio);
    if (layout.snapped) {
        // Whole-pixel modules: write the symbol's pixels and blit them once, which costs a
        // fraction of a rectangle per run of dark modules.
        const int n = layout.extentPixels;
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        std::vector<int> at(size_t(matrix.size) + 1);
        for (int k = 0; k <= matrix.size; ++k)
            at[size_t(k)] = layout.edgePixels(k);
        for (int y = 0; y < matrix.size; ++y) {
            auto *first = reinterpret_cast<QRgb *>(image.scanLine(at[size_t(y)]));
            for (int x = 0; x < matrix.size; ++x) {
                if (matrix.at(x, y))
                    std::fill(first + at[size_t(x)], first + at[size_t(x) + 1], qRgb(0, 0, 0));
            }
            for (int row = at[size_t(y)] + 1; row < at[size_t(y) + 1]; ++row)
                std::copy(first, first + n, reinterpret_cast<QRgb *>(image.scanLine(row)));
        }
        image.setDevicePixelRatio(layout.ratio);
        painter->drawImage(QPointF(topLeft.x() + layout.origin, topLeft.y() + layout.origin),
                           image);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    // Too many modules for whole pixels: one rectangle per horizontal run of dark modules.
    for (int y = 0; y < matrix.size; ++y) {
        const double top = topLeft.y() + layout.edge(y);
        const double bottom = topLeft.y() + layout.edge(y + 1);
        int x = 0;
        while (x < matrix.size) {
            if (!matrix.at(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < matrix.size && matrix.at(end, y))
                ++end;
            const double left = topLeft.x() + layout.edge(x);
            painter->drawRect(
                QRectF(left, top, topLeft.x() + layout.edge(end) - left, bottom - top));
            x = end;
        }
    }
    painter->restore();
}

void QrCode::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    paintQr(painter, matrix(), QPointF((width() - side) / 2, (height() - side) / 2), side, m_margin,
            dpr);
}

} // namespace orvo
