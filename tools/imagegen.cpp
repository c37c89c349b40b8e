// Draws every image the app ships under assets/images/ (logos, bar icons, header bands, the
// empty-state picture). Run it after changing a drawing and commit the PNGs it writes:
//   cmake --build <build dir> --target orvo_images
// or: orvo_imagegen <output dir>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

struct Line
{
    QString key;  // product-line key
    QString name; // short name for the wordmark
    QColor color; // the product line's colour
    QColor tint;  // second gradient stop, so lines that share a colour still look apart
};

const std::vector<Line> &lines()
{
    static const std::vector<Line> l{
        {QStringLiteral("tarn"), QStringLiteral("Tarn"), QColor(0xff0e5de6), QColor(0xff3aa0ff)},
        {QStringLiteral("mirel"), QStringLiteral("Mirel"), QColor(0xffff7c00), QColor(0xffffb13d)},
        {QStringLiteral("pellow"), QStringLiteral("Pellow"), QColor(0xff1254ac),
         QColor(0xff2f86d6)},
        {QStringLiteral("quorra"), QStringLiteral("Quorra"), QColor(0xff0e5de6),
         QColor(0xff6a5cf0)},
        {QStringLiteral("vantel"), QStringLiteral("Vantel"), QColor(0xff0e5de6),
         QColor(0xff17b3c9)},
    };
    return l;
}

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void setup(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QPen roundPen(const QColor &c, qreal w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Each product line's mark, drawn in one colour inside `box` (a square).
// tarn: a rising chart; mirel: a pie; pellow: rising bars;
// quorra: a planet and its orbit; vantel: a faceted V.
void drawMark(QPainter &p, const QString &key, const QRectF &box, const QColor &c)
{
    const qreal s = box.width();
    const auto pt = [&](qreal x, qreal y) { return QPointF(box.x() + x * s, box.y() + y * s); };
    p.save();
    if (key == QLatin1String("tarn")) {
        QPainterPath path;
        path.moveTo(pt(0.10, 0.78));
        path.lineTo(pt(0.36, 0.50));
        path.lineTo(pt(0.54, 0.64));
        path.lineTo(pt(0.84, 0.28));
        p.setPen(roundPen(c, s * 0.11));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        QPainterPath head;
        head.moveTo(pt(0.93, 0.14));
        head.lineTo(pt(0.92, 0.46));
        head.lineTo(pt(0.64, 0.20));
        head.closeSubpath();
        p.setPen(roundPen(c, s * 0.04));
        p.setBrush(c);
        p.drawPath(head);
    } else if (key == QLatin1String("mirel")) {
        const QRectF pie(pt(0.10, 0.14), QSizeF(s * 0.72, s * 0.72));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPie(pie, 100 * 16, 270 * 16);
        const QRectF slice = pie.translated(s * 0.08, -s * 0.06);
        p.drawPie(slice, 10 * 16, 80 * 16);
    } else if (key == QLatin1String("pellow")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const qreal w = 0.18, r = s * 0.04;
        p.drawRoundedRect(QRectF(pt(0.12, 0.56), pt(0.12 + w, 0.88)), r, r);
        p.drawRoundedRect(QRectF(pt(0.41, 0.38), pt(0.41 + w, 0.88)), r, r);
        p.drawRoundedRect(QRectF(pt(0.70, 0.14), pt(0.70 + w, 0.88)), r, r);
    } else if (key == QLatin1String("quorra")) {
        // A planet with its orbit.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(pt(0.5, 0.5), s * 0.22, s * 0.22);
        p.translate(pt(0.5, 0.5));
        p.rotate(-28);
        QPainterPath orbit;
        orbit.addEllipse(QPointF(0, 0), s * 0.46, s * 0.17);
        QPainterPath hole;
        hole.addEllipse(QPointF(0, 0), s * 0.46 - s * 0.07, s * 0.17 - s * 0.07);
        // The orbit passes behind the planet: cut its upper half where the planet is.
        QPainterPath behind;
        behind.addEllipse(QPointF(0, 0), s * 0.27, s * 0.27);
        QPainterPath back;
        back.addRect(QRectF(-s, -s, 2 * s, s));
        p.drawPath(orbit.subtracted(hole).subtracted(behind.intersected(back)));
    } else if (key == QLatin1String("vantel")) {
        p.setPen(Qt::NoPen);
        QColor light = c;
        light.setAlphaF(c.alphaF() * 0.7);
        QPainterPath left, right;
        left.moveTo(pt(0.08, 0.14));
        left.lineTo(pt(0.34, 0.14));
        left.lineTo(pt(0.50, 0.58));
        left.lineTo(pt(0.50, 0.90));
        left.closeSubpath();
        right.moveTo(pt(0.92, 0.14));
        right.lineTo(pt(0.66, 0.14));
        right.lineTo(pt(0.50, 0.58));
        right.lineTo(pt(0.50, 0.90));
        right.closeSubpath();
        p.setBrush(c);
        p.drawPath(left);
        p.setBrush(light);
        p.drawPath(right);
    }
    p.restore();
}

// logo_<key>.png: the square app logo. It fills the whole square; the tile rounds the corners.
QImage appLogo(const Line &l, int n = 180)
{
    QImage img = canvas(n, n);
    QPainter p(&img);
    setup(p);
    QLinearGradient g(0, 0, n, n);
    g.setColorAt(0, l.tint);
    g.setColorAt(1, l.color);
    p.fillRect(img.rect(), g);
    // A soft highlight at the top left, as on a glossy app icon.
    QRadialGradient shine(QPointF(n * 0.2, n * 0.1), n * 0.9);
    shine.setColorAt(0, QColor(255, 255, 255, 70));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(img.rect(), shine);
    // The mark sits a little above the centre: the tile prints its badge over the bottom.
    drawMark(p, l.key, QRectF(n * 0.22, n * 0.16, n * 0.56, n * 0.56), Qt::white);
    return img;
}

// The program's icon (window, desktop file, hicolor theme): the first product line's logo in
// a rounded square with a margin, as desktop icons are drawn.
QImage programIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    setup(p);
    const qreal margin = size * 0.06;
    const QRectF box(margin, margin, size - 2 * margin, size - 2 * margin);
    QPainterPath clip;
    clip.addRoundedRect(box, box.width() * 0.22, box.width() * 0.22);
    p.setClipPath(clip);
    const QImage logo = appLogo(lines()[0], std::max(size, 64) * 2);
    p.drawImage(box, logo);
    return img;
}

// icon_<key>@3x.png and icon_<key>_highlight@3x.png: bottom-bar icons, 28 at @3x.
QImage barIcon(const Line &l, bool highlight)
{
    const int n = 84;
    QImage img = canvas(n, n);
    QPainter p(&img);
    setup(p);
    drawMark(p, l.key, QRectF(n * 0.08, n * 0.08, n * 0.84, n * 0.84),
             highlight ? l.color : QColor(0xff9e9e9e));
    return img;
}

// img_<key>_bg.png: the band behind the home header, stretched to the window width. It is
// drawn at the size the header shows it in the described window (420 x 190) and twice that
// for high-density screens (@2x): a bigger picture only costs decoding time at start-up.
QImage band(const Line &l, int scale)
{
    const int w = 420 * scale, h = 190 * scale;
    QImage img = canvas(w, h);
    QPainter p(&img);
    setup(p);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, l.color);
    g.setColorAt(1, l.tint);
    p.fillRect(img.rect(), g);
    // Soft circles and waves: texture that stays quiet behind white text.
    p.setPen(Qt::NoPen);
    const struct
    {
        qreal x, y, r;
        int alpha;
    } circles[] = {{0.92, 0.05, 0.34, 26},
                   {0.78, 0.95, 0.22, 18},
                   {0.05, 0.9, 0.28, 16},
                   {0.35, -0.1, 0.16, 14}};
    for (const auto &c : circles) {
        p.setBrush(QColor(255, 255, 255, c.alpha));
        p.drawEllipse(QPointF(c.x * w, c.y * h), c.r * w, c.r * w);
    }
    for (int i = 0; i < 4; ++i) {
        QPainterPath wave;
        const qreal base = h * (0.55 + 0.1 * i);
        wave.moveTo(0, base);
        for (int x = 0; x <= w; x += 5 * scale)
            wave.lineTo(x, base + std::sin(x / qreal(w) * 2 * M_PI + i * 0.9) * h * 0.05);
        p.setPen(QPen(QColor(255, 255, 255, 22 - 3 * i), scale));
        p.setBrush(Qt::NoBrush);
        p.drawPath(wave);
    }
    QColor faint(255, 255, 255, 20);
    drawMark(p, l.key, QRectF(w * 0.70, h * 0.18, h * 0.62, h * 0.62), faint);
    return img;
}

// img_<key>_logo.png: a large, faint mark of the product line that sits behind the header's
// title row like a watermark (107 x 80) and slides up as the header collapses; @2x and @3x
// for high-density screens, so that a plain screen decodes a ninth of the pixels at start-up.
QImage wordmark(const Line &l, int scale)
{
    const qreal k = scale / 3.0;
    QImage img = canvas(107 * scale, 80 * scale);
    QPainter p(&img);
    setup(p);
    p.setOpacity(0.14);
    drawMark(p, l.key, QRectF((321 - 230) * k, 5 * k, 226 * k, 226 * k), Qt::white);
    return img;
}

// icon_question.png: help, white on the header band.
QImage questionIcon()
{
    const int n = 72;
    QImage img = canvas(n, n);
    QPainter p(&img);
    setup(p);
    p.setPen(roundPen(Qt::white, 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(6, 6, 60, 60));
    QPainterPath hook;
    hook.moveTo(27, 28);
    hook.cubicTo(27, 18, 45, 17, 45, 28);
    hook.cubicTo(45, 35, 36, 36, 36, 44);
    p.setPen(roundPen(Qt::white, 6));
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(36, 53.5), 3.8, 3.8);
    return img;
}

// icon_search.png: search, white on the header band.
QImage searchIcon()
{
    const int n = 72;
    QImage img = canvas(n, n);
    QPainter p(&img);
    setup(p);
    p.setPen(roundPen(Qt::white, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(10, 10, 40, 40));
    p.setPen(roundPen(Qt::white, 8));
    p.drawLine(QPointF(46, 46), QPointF(62, 62));
    return img;
}

// img_empty@3x.png: an open, empty box (120 high at @3x).
QImage emptyPicture()
{
    const int w = 420, h = 360;
    QImage img = canvas(w, h);
    QPainter p(&img);
    setup(p);
    const QColor line(0xffc3ccd9), side(0xffe6ebf2), front(0xfff3f6fa), inside(0xffd5dde8);
    // Shadow on the floor.
    QRadialGradient shadow(QPointF(210, 318), 150);
    shadow.setColorAt(0, QColor(0, 0, 0, 28));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QPointF(210, 318), 160, 24);

    const auto poly = [&](std::initializer_list<QPointF> pts, const QColor &fill) {
        QPainterPath path;
        auto it = pts.begin();
        path.moveTo(*it);
        for (++it; it != pts.end(); ++it)
            path.lineTo(*it);
        path.closeSubpath();
        p.setPen(roundPen(line, 4));
        p.setBrush(fill);
        p.drawPath(path);
    };
    // Box: back opening, inside, two front faces, open flaps.
    const QPointF topL(90, 170), topM(210, 215), topR(330, 170), topB(210, 130);
    const QPointF botL(90, 280), botM(210, 325), botR(330, 280);
    poly({topL, topB, topR, topM}, inside);
    poly({topL, topM, botM, botL}, side);
    poly({topM, topR, botR, botM}, front);
    poly({topL, topB, QPointF(70, 105), QPointF(40, 145)}, front);
    poly({topR, topB, QPointF(350, 105), QPointF(380, 145)}, side);
    poly({topL, topM, QPointF(175, 255), QPointF(50, 210)}, front);
    poly({topR, topM, QPointF(245, 255), QPointF(370, 210)}, front);
    // Sparkles above the box.
    p.setPen(roundPen(QColor(0xffaab7c8), 5));
    const auto sparkle = [&](QPointF c, qreal r) {
        p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
        p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
    };
    sparkle(QPointF(150, 50), 12);
    sparkle(QPointF(285, 35), 9);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xffaab7c8));
    p.drawEllipse(QPointF(215, 75), 6, 6);
    p.drawEllipse(QPointF(345, 75), 4, 4);
    p.drawEllipse(QPointF(95, 90), 4, 4);
    return img;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        QTextStream(stderr) << "usage: orvo_imagegen <output dir> [<program icon dir>]\n";
        return 2;
    }
    if (argc == 3) {
        // The program's icon at the sizes of the hicolor theme: <dir>/<n>.png.
        QDir icons(QString::fromLocal8Bit(argv[2]));
        if (!icons.mkpath(QStringLiteral("."))) {
            QTextStream(stderr) << "cannot create " << icons.path() << "\n";
            return 1;
        }
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString path = icons.filePath(QStringLiteral("%1.png").arg(size));
            if (!programIcon(size).save(path, "PNG")) {
                QTextStream(stderr) << "cannot write " << path << "\n";
                return 1;
            }
            QTextStream(stdout) << path << "\n";
        }
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << out.path() << "\n";
        return 1;
    }
    std::map<QString, QImage> images;
    for (const Line &l : lines()) {
        images[QStringLiteral("logo_%1.png").arg(l.key)] = appLogo(l);
        images[QStringLiteral("icon_%1@3x.png").arg(l.key)] = barIcon(l, false);
        images[QStringLiteral("icon_%1_highlight@3x.png").arg(l.key)] = barIcon(l, true);
        images[QStringLiteral("img_%1_bg.png").arg(l.key)] = band(l, 1);
        images[QStringLiteral("img_%1_bg@2x.png").arg(l.key)] = band(l, 2);
        images[QStringLiteral("img_%1_logo.png").arg(l.key)] = wordmark(l, 1);
        images[QStringLiteral("img_%1_logo@2x.png").arg(l.key)] = wordmark(l, 2);
        images[QStringLiteral("img_%1_logo@3x.png").arg(l.key)] = wordmark(l, 3);
    }
    images[QStringLiteral("icon_question.png")] = questionIcon();
    images[QStringLiteral("icon_search.png")] = searchIcon();
    images[QStringLiteral("img_empty@3x.png")] = emptyPicture();

    for (const auto &[name, image] : images) {
        const QString path = out.filePath(name);
        if (!image.save(path, "PNG")) {
            QTextStream(stderr) << "cannot write " << path << "\n";
            return 1;
        }
        QTextStream(stdout) << path << "\n";
    }
    return 0;
}
