/*
 * Works out how an app tile looks and paints its rounded picture. AppIconState keeps a record, a
 * size and a frame flag, and computes its other values on request through the plain functions in
 * appIcon. RoundedPicture turns its source URL into a local path, takes the decoded image from a
 * shared cache, and at paint time draws a copy scaled to device pixels under a rounded clip, then
 * the frame. Both image caches are static and drop no entries, so decoded and scaled pictures stay
 * in memory until the program ends.
 */
#include "components/appIcon.h"

#include "components/textPrefix.h"
#include "util/var.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QScreen>
#include <cmath>

namespace orvo {

namespace appIcon {

double radius(double size)
{
    // A tile of 45 units gets corners of radius 10.
    return size / 4.5;
}

std::optional<QString> badge(const AppArguments &record)
{
    // The product check comes first: these two lines never show an environment.
    const QString key = record.bundleIdentifier.value_or(QString());
    if (key == QLatin1String("vantel") || key == QLatin1String("quorra"))
        return std::nullopt;
    const QString env = record.packageName.value_or(QString());
    // A record with no packageName reaches the last return as an empty string, which still counts
    // as a badge for hasBadge(); only the two keys above give nullopt.
    if (env == latestLabel())
        return QStringLiteral("New");
    return env;
}

double badgeFontSize(double size)
{
    return size / 5;
}

double badgeLift(double size)
{
    // One unit of lift for a tile of 180, about 0.27 for a tile of 48.
    return size / 180;
}

QSizeF fitDown(const QSizeF &natural, const QSizeF &box)
{
    // Guards the divisions below: isEmpty() holds as soon as either side is zero or less, as with
    // a picture that failed to load.
    if (natural.isEmpty() || box.isEmpty())
        return {0, 0};
    // The tighter side decides and 1.0 forbids enlarging: 180 x 90 in a 48 x 48 box scales by
    // 48/180 to 48 x 24, while 20 x 20 stays as it is.
    const double scale =
        std::min({1.0, box.width() / natural.width(), box.height() / natural.height()});
    return natural * scale;
}

QUrl logoUrl(const QString &bundleIdentifier)
{
    return QUrl(QStringLiteral("qrc:/assets/images/logo_") + bundleIdentifier +
                QStringLiteral(".png"));
}

} // namespace appIcon

void AppIconState::setRecord(const AppRecord &record)
{
    // An equal value must stay silent, because changed() makes QML read every property tied to it
    // again, not just the one that was set.
    if (record == m_record)
        return;
    m_record = record;
    Q_EMIT changed();
}

void AppIconState::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    Q_EMIT changed();
}

void AppIconState::setFramed(bool framed)
{
    if (framed == m_framed)
        return;
    m_framed = framed;
    Q_EMIT changed();
}

QUrl AppIconState::picture() const
{
    if (!m_record.valid())
        return {};
    return appIcon::logoUrl(m_record.bundleIdentifier());
}

bool AppIconState::hasBadge() const
{
    // The validity test has to come first, since the right-hand side dereferences the record.
    return m_record.valid() && appIcon::badge(*m_record.record()).has_value();
}

QString AppIconState::badgeText() const
{
    if (!m_record.valid())
        return {};
    // The environment comes from the catalogue: bounded before layout, elided in the tile.
    return textPrefix(appIcon::badge(*m_record.record()).value_or(QString()), kLineTextLimit);
}

double AppIconState::badgePointSize() const
{
    // Qt turns points into pixels with the screen's logical DPI; undo that so the badge is
    // exactly size/5 logical pixels high.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // For a tile of 45 the badge is 9 pixels high; at 96 DPI that is 9 * 72 / 96 = 6.75 points.
    // With no screen, 96 stands in so the division stays defined.
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return badgeFontSize() * 72.0 / dpi;
}

namespace {

QString localPath(const QUrl &url)
{
    // QImage opens resources by a ":/" path, not by a qrc URL: qrc:/assets/a.png becomes
    // :/assets/a.png. A URL that is neither a resource nor a local file gives an empty path, which
    // callers treat as no picture.
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return {};
}

// Logos are few and shown many times (every card of a long list): decode each file once.
QImage loadCached(const QString &path)
{
    static QHash<QString, QImage> cache;
    auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return *it;
    QImage image(path);
    if (!image.isNull())
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A failed decode is stored too, as a null image, so a missing file is not tried again on
    // later calls.
    cache.insert(path, image);
    return image;
}

// Area-averaged downscale once per pixel size: bilinear sampling from 180 px to 48 px
// would alias.
QImage scaledCached(const QString &path, const QImage &image, QSize pixels)
{
    static QHash<QString, QImage> cache;
    // The path and the pixel size identify a copy, as in ":/a.png@48x48". The path is enough to
    // stand for the image because loadCached() decodes each file once.
    const QString key = path + QLatin1Char('@') + QString::number(pixels.width()) +
                        QLatin1Char('x') + QString::number(pixels.height());
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // The aspect ratio can be ignored here: the caller has already fitted the size with fitDown(),
    // and keeping the ratio again could miss the requested size by a pixel.
    QImage scaled = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    cache.insert(key, scaled);
    return scaled;
}

} // namespace

RoundedPicture::RoundedPicture(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedPicture::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    // m_source and m_image have to change together, because paint() uses the path of m_source as
    // the cache key for scaled copies of m_image.
    const QString path = localPath(source);
    m_image = path.isEmpty() ? QImage() : loadCached(path);
    setImplicitSize(m_image.width(), m_image.height());
    Q_EMIT sourceChanged();
    Q_EMIT pictureChanged();
    update();
}

void RoundedPicture::preload(const QUrl &source)
{
    const QString path = localPath(source);
    if (!path.isEmpty())
        (void)loadCached(path);
}

void RoundedPicture::setRadius(double radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void RoundedPicture::setFrameWidth(double width)
{
    if (width == m_frameWidth)
        return;
    m_frameWidth = width;
    Q_EMIT frameChanged();
    update();
}

void RoundedPicture::setFrameColor(const QColor &color)
{
    if (color == m_frameColor)
        return;
    m_frameColor = color;
    Q_EMIT frameChanged();
    update();
}

QSizeF RoundedPicture::paintedSize() const
{
    return appIcon::fitDown(m_image.size(), size());
}

void RoundedPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // paintedSize depends on the item's size but not its position, so a mere move sends no signal.
    if (newGeometry.size() != oldGeometry.size())
        Q_EMIT pictureChanged();
}

void RoundedPicture::paint(QPainter *painter)
{
    if (width() <= 0 || height() <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    if (!m_image.isNull()) {
        const QSizeF shown = paintedSize();
        const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2,
                            shown.width(), shown.height());
        const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        // Logical size times device ratio: 48 units at 1.5 give 72 pixels. The floor of 1 keeps a
        // very thin picture from rounding to an empty image.
        const QSize pixels(std::max(1, int(std::lround(shown.width() * dpr))),
                           std::max(1, int(std::lround(shown.height() * dpr))));
        const QImage image =
            pixels == m_image.size() ? m_image : scaledCached(localPath(m_source), m_image, pixels);

        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        // The clip follows the item's edge, not the picture's, so a small centred picture may keep
        // its square corners.
        clip.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
        painter->setClipPath(clip);
        painter->drawImage(target, image);
        painter->restore();
    }
    if (m_frameWidth > 0) {
        // The stroke's middle runs half the width inside the edge, so the frame's outer edge
        // is the tile's.
        const double half = m_frameWidth / 2;
        // With a width of 0.5 and a radius of 10, the stroke's middle line is inset by 0.25 and
        // has radius 9.75, which keeps it parallel to the tile's edge.
        painter->setPen(QPen(m_frameColor, m_frameWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(
            QRectF(half, half, width() - m_frameWidth, height() - m_frameWidth),
            std::max(0.0, m_radius - half), std::max(0.0, m_radius - half));
    }
}

} // namespace orvo
