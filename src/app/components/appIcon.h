#pragma once

#include "util/args.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace orvo {

// The tile's rules, as plain functions so that every owner (card, detail, header) agrees.
namespace appIcon {
// Corner radius of a tile of edge `size`: the corners grow with the tile.
double radius(double size);
// The badge text, or none: quorra and vantel never get one; "最新" reads "New".
std::optional<QString> badge(const AppArguments &record);
// Badge font size in logical pixels, and how far it sits above the tile's bottom edge.
double badgeFontSize(double size);
double badgeLift(double size);
// A picture of `natural` size shown in a `box`: centred, scaled down to fit, never enlarged.
QSizeF fitDown(const QSizeF &natural, const QSizeF &box);
// "qrc:/assets/images/logo_<key>.png"
QUrl logoUrl(const QString &bundleIdentifier);
} // namespace appIcon

// What AppIcon.qml shows for one record, size and frame choice. Stateless: every value is
// derived from the three inputs.
class AppIconState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant record READ recordVariant WRITE setRecordVariant NOTIFY changed)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(bool framed READ framed WRITE setFramed NOTIFY changed)
    Q_PROPERTY(double radius READ radius NOTIFY changed)
    Q_PROPERTY(QUrl picture READ picture NOTIFY changed)
    Q_PROPERTY(double frameWidth READ frameWidth NOTIFY changed)
    Q_PROPERTY(QColor frameColor READ frameColor CONSTANT)
    Q_PROPERTY(bool hasBadge READ hasBadge NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(double badgeFontSize READ badgeFontSize NOTIFY changed)
    Q_PROPERTY(double badgePointSize READ badgePointSize NOTIFY changed)
    Q_PROPERTY(double badgeLift READ badgeLift NOTIFY changed)

public:
    using QObject::QObject;

    AppRecord record() const { return m_record; }
    void setRecord(const AppRecord &record);
    // QML hands over a record handle, or undefined before the owner has set one.
    QVariant recordVariant() const { return QVariant::fromValue(m_record); }
    void setRecordVariant(const QVariant &record) { setRecord(record.value<AppRecord>()); }
    double size() const { return m_size; }
    void setSize(double size);
    bool framed() const { return m_framed; }
    void setFramed(bool framed);

    double radius() const { return appIcon::radius(m_size); }
    QUrl picture() const;
    double frameWidth() const { return m_framed ? 0.5 : 0.0; }
    QColor frameColor() const { return QColor::fromRgba(0xffd8d8d8); }
    bool hasBadge() const;
    QString badgeText() const;
    double badgeFontSize() const { return appIcon::badgeFontSize(m_size); }
    // QML fonts take fractional sizes only in points; this is badgeFontSize in points.
    double badgePointSize() const;
    double badgeLift() const { return appIcon::badgeLift(m_size); }

Q_SIGNALS:
    void changed();

private:
    AppRecord m_record;
    double m_size = 0;
    bool m_framed = false;
};

// A picture clipped to a rounded square: Qt Quick 6.4 clips only to rectangles. The picture is
// centred and only ever scaled down (appIcon::fitDown); the item's implicit size is the
// picture's, as an Image's is. A frame of `frameWidth` (none at 0) is
// drawn inside the edge over the picture, as a bordered Rectangle would draw it; painted here,
// it costs no item and no corner pixmaps of its own.
class RoundedPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(double frameWidth READ frameWidth WRITE setFrameWidth NOTIFY frameChanged)
    Q_PROPERTY(QColor frameColor READ frameColor WRITE setFrameColor NOTIFY frameChanged)
    Q_PROPERTY(QSizeF pictureSize READ pictureSize NOTIFY pictureChanged)
    Q_PROPERTY(QSizeF paintedSize READ paintedSize NOTIFY pictureChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY pictureChanged)

public:
    explicit RoundedPicture(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    double frameWidth() const { return m_frameWidth; }
    void setFrameWidth(double width);
    QColor frameColor() const { return m_frameColor; }
    void setFrameColor(const QColor &color);
    // The image's own size, and the size it is painted at in this item.
    QSizeF pictureSize() const { return m_image.size(); }
    QSizeF paintedSize() const;
    bool ready() const { return !m_image.isNull(); }
    // Decodes a picture into the pictures' cache ahead of its first use; like every
    // RoundedPicture, on the user-interface thread only.
    static void preload(const QUrl &source);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();
    void frameChanged();
    void pictureChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QUrl m_source;
    double m_radius = 0;
    double m_frameWidth = 0;
    QColor m_frameColor;
    QImage m_image;
};

} // namespace orvo
