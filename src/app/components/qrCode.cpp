#include "qrCode.h"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>
#include <qrencode.h>

namespace orvo {

QrMatrix encodeQr(const QString &text, int minVersion)
{
    QrMatrix matrix;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.contains('\0'))
        return matrix;
    // libqrencode takes the version as a minimum and grows it when the text needs more room;
    // it gives null (not a crash) when no version holds the text.
    QRcode *code = QRcode_encodeString(bytes.constData(), qBound(1, minVersion, 40), QR_ECLEVEL_L,
                                       QR_MODE_8, 1);
    if (!code)
        return matrix;
    matrix.version = code->version;
    matrix.size = code->width;
    matrix.dark.resize(size_t(code->width) * size_t(code->width));
    for (size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return matrix;
}

QrLayout layoutQr(int modules, double side, double margin, double devicePixelRatio)
{
    QrLayout layout;
    if (modules <= 0)
        return layout;
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const double inner = std::max(0.0, side - 2 * margin);
    const double devicePixels = std::floor(inner * dpr);
    const double perModule = std::floor(devicePixels / modules);
    if (perModule >= 1) {
        const double used = perModule * modules;
        layout.module = perModule / dpr;
        layout.origin = std::round((side * dpr - used) / 2) / dpr;
    } else {
        // Too many modules for whole pixels: keep the symbol inside the margin, unsnapped.
        layout.module = inner / modules;
        layout.origin = margin;
    }
    return layout;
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
    m_matrix = encodeQr(m_text, m_version);
    Q_EMIT symbolChanged();
    update();
}

void paintQr(QPainter *painter, const QrMatrix &matrix, QPointF topLeft, double side, double margin,
             double devicePixelRatio)
{
    if (matrix.isEmpty())
        return;
    const QrLayout layout = layoutQr(matrix.size, side, margin, devicePixelRatio);
    const double left = topLeft.x() + layout.origin;
    const double top = topLeft.y() + layout.origin;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    // One rectangle per horizontal run of dark modules.
    for (int y = 0; y < matrix.size; ++y) {
        int x = 0;
        while (x < matrix.size) {
            if (!matrix.at(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < matrix.size && matrix.at(end, y))
                ++end;
            painter->drawRect(QRectF(left + x * layout.module, top + y * layout.module,
                                     (end - x) * layout.module, layout.module));
            x = end;
        }
    }
    painter->restore();
}

void QrCode::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    paintQr(painter, m_matrix, QPointF((width() - side) / 2, (height() - side) / 2), side, m_margin,
            dpr);
}

} // namespace orvo
