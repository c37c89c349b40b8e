// The product logo tile and the empty placeholder, loaded as real QML views offscreen.
#include "components/appIcon.h"
#include "components/textPrefix.h"
#include "support/fakes.h"
#include "support/records.h"
#include "support/screenhost.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QtTest>

using namespace orvo;
using namespace orvo::test;
using namespace Qt::StringLiterals;

namespace {

// The badge's rendered size in logical pixels: QML fonts carry fractional sizes as points.
double pixelsOf(const QFont &font)
{
    // A point is 1/72 inch, so at 96 dots per inch a 7.2 pt font gives 9.6 pixels. The font must
    // have been set by point size: one set in pixels reports a pointSizeF of -1.
    return font.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0;
}

// Loads one logo tile in its own window. The constructor does not show it: each test calls
// host.show() itself, after any change to the view and before it measures items or grabs pixels.
struct Tile
{
    Tile(const AppArgumentsPtr &record, double size, bool framed)
        : host({.qml = QStringLiteral("components/AppIcon.qml"),
                .size = QSize(200, 200),
                .sizing = ScreenHost::WindowFollowsRoot})
    {
        // Properties are set by name once the QML is loaded, so the bindings have to react to the
        // change. The names must match the QML's own, since setProperty on an undeclared name only
        // adds a dynamic property.
        host.root()->setProperty("record", QVariant::fromValue(AppRecord(record)));
        host.root()->setProperty("size", size);
        host.root()->setProperty("framed", framed);
    }
    ScreenHost host;
};

} // namespace

// QtTest pairs each test with the slot of the same name plus _data: that one fills the table, then
// the test runs once per row and reads its columns with QFETCH.
class TestAppIcon : public QObject
{
    Q_OBJECT
    // The views read the theme, and the theme the context's colour scheme.
    std::unique_ptr<orvo::test::TestServices> m_services;

private Q_SLOTS:
    // QtTest calls this once before the first test, so the services exist before any view is
    // loaded. The member keeps them alive until the test object goes.
    void initTestCase() { m_services = std::make_unique<orvo::test::TestServices>(); }

    // The product line is decided first and the environment second. Quorra and vantel are tried
    // with 最新 too, the one value that is translated, so that "New" cannot slip past the product
    // rule.
    void badgeFollowsProductLineThenEnvironment_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("badge"); // "" = no badge

        QTest::newRow("latest reads New") << u"tarn"_s << "最新"
                                          << "New";
        QTest::newRow("Dev as is") << u"tarn"_s << "Dev"
                                   << "Dev";
        QTest::newRow("RC as is") << u"mirel"_s << "RC"
                                  << "RC";
        QTest::newRow("Feature as is") << u"pellow"_s << "Feature"
                                       << "Feature";
        QTest::newRow("quorra never, even latest") << u"quorra"_s << "最新"
                                                   << "";
        QTest::newRow("quorra never") << u"quorra"_s << "Test"
                                      << "";
        QTest::newRow("vantel never, even latest") << u"vantel"_s << "最新"
                                                   << "";
        QTest::newRow("vantel never") << u"vantel"_s << "Public"
                                      << "";
    }
    void badgeFollowsProductLineThenEnvironment()
    {
        QFETCH(QString, key);
        QFETCH(QString, env);
        QFETCH(QString, badge);
        Tile tile(makeRecord(key, env), 48, true);
        QVERIFY(tile.host.show());
        QQuickItem *text = tile.host.item(QStringLiteral("badge"));
        // The item has to exist even in rows without a badge: having no badge means invisible, not
        // absent.
        QVERIFY(text);
        QCOMPARE(text->isVisible(), !badge.isEmpty());
        // A hidden badge may hold any text or style, so these are compared only where it shows.
        if (!badge.isEmpty()) {
            QCOMPARE(text->property("text").toString(), badge);
            QCOMPARE(text->property("color").value<QColor>(), QColor(Qt::white));
            QCOMPARE(text->property("font").value<QFont>().weight(), QFont::Bold);
            // Plain text keeps markup in an environment name from being interpreted. The property
            // arrives as a plain integer, hence the cast of the enum.
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        }
        // The picture is the line's own logo.
        QCOMPARE(tile.host.item(QStringLiteral("picture"))->property("source").toUrl(),
                 QUrl(QStringLiteral("qrc:/assets/images/logo_%1.png").arg(key)));
    }

    void aLongEnvironmentStaysInsideTheTile()
    {
        // The badge shows the catalogue's environment: a long one is cut before layout and
        // elided to the tile, not laid out whole across the card.
        Tile tile(makeRecord(u"tarn"_s, QString(20000, u'E')), 48, true);
        QVERIFY(tile.host.show());
        QQuickItem *badge = tile.host.item(QStringLiteral("badge"));
        QVERIFY(badge->isVisible());
        // Counts characters and allows one beyond kLineTextLimit. This proves the cut before
        // layout, which the width check below cannot show.
        QVERIFY(badge->property("text").toString().size() <= kLineTextLimit + 1);
        QVERIFY(badge->width() <= 48);
        // A width of 48 alone would also hold for text that overflows its item; truncated is true
        // only if the text was really elided.
        QVERIFY(badge->property("truncated").toBool());
    }

    // Everything scales with the tile: radius is size / 4.5, badge font size / 5 and lift size /
    // 180. For 48 that is 10.667, 9.6 and 0.267, with radius and lift written here to two
    // decimals.
    void sizesThatCarryMeaning_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("badgeFont");
        QTest::addColumn<double>("lift");

        QTest::newRow("header 42") << 42.0 << 9.33 << 8.4 << 42.0 / 180;
        QTest::newRow("card 48") << 48.0 << 10.67 << 9.6 << 0.27;
        QTest::newRow("detail 90") << 90.0 << 20.0 << 18.0 << 0.5;
    }
    void sizesThatCarryMeaning()
    {
        QFETCH(double, size);
        QFETCH(double, radius);
        QFETCH(double, badgeFont);
        QFETCH(double, lift);
        Tile tile(makeRecord(QStringLiteral("tarn"), QStringLiteral("RC")), size, true);
        QVERIFY(tile.host.show());

        QCOMPARE(tile.host.root()->width(), size);
        QCOMPARE(tile.host.root()->height(), size);
        // QCOMPARE on doubles tolerates only tiny relative errors, so values rounded in the table
        // need an explicit margin: 10.667 against 10.67 is off by 0.0033, within 0.005.
        const auto near = [](double a, double b, double eps) { return std::abs(a - b) < eps; };
        // The picture's clip and its frame share one radius.
        const double r = tile.host.item(u"picture"_s)->property("radius").toDouble();
        QVERIFY2(near(r, radius, 0.005), qPrintable(QString::number(r)));
        QQuickItem *badge = tile.host.item(QStringLiteral("badge"));
        // The table's font sizes are not rounded, so the margin covers only the conversion between
        // points and pixels.
        QVERIFY(near(pixelsOf(badge->property("font").value<QFont>()), badgeFont, 1e-6));
        // Centred at the bottom edge, lifted by size/180.
        QVERIFY(near(size - (badge->y() + badge->height()), lift, 0.005));
        // (centred anchors snap to whole pixels: off by half a pixel at most)
        QVERIFY2(near(badge->x() + badge->width() / 2, size / 2, 0.5 + 1e-9),
                 qPrintable(QStringLiteral("%1 %2").arg(badge->x()).arg(badge->width())));
    }

    void frameOnlyWhenFramed_data()
    {
        QTest::addColumn<bool>("framed");
        QTest::newRow("framed") << true;
        QTest::newRow("bare") << false;
    }
    // Checks the frame twice, as properties of the picture and as pixels of the grabbed window,
    // since correct properties do not prove that anything was painted.
    void frameOnlyWhenFramed()
    {
        QFETCH(bool, framed);
        Tile tile(makeRecord(QStringLiteral("mirel"), QStringLiteral("RC")), 90, framed);
        QVERIFY(tile.host.show());
        // The picture draws the frame over itself.
        QQuickItem *frame = tile.host.item(u"picture"_s);
        QCOMPARE(frame->property("frameWidth").toDouble(), framed ? 0.5 : 0.0);
        if (framed)
            QCOMPARE(frame->property("frameColor").value<QColor>().rgba(), 0xffd8d8d8u);
        // On screen: the grey frame lightens the orange logo's top edge, and only when framed.
        const QImage shot = tile.host.view().grabWindow();
        // The grabbed image is in device pixels, so logical positions are multiplied by the ratio:
        // at 2, column 45 of the tile is column 90 of the image.
        const qreal dpr = shot.devicePixelRatio();
        // Blue separates the two colours: it is 216 (d8) in the frame's grey and low in orange.
        // Column 45 is the middle of the 90 wide tile, clear of the rounded corners.
        const int edge = QColor(shot.pixel(int(45 * dpr), 0)).blue();
        const int inside = QColor(shot.pixel(int(45 * dpr), int(5 * dpr))).blue();
        QVERIFY2(framed ? edge > inside + 30 : std::abs(edge - inside) < 10,
                 qPrintable(QStringLiteral("edge %1, inside %2").arg(edge).arg(inside)));
        // The 180 px logo is scaled down to the whole tile: it reaches the tile's edges.
        QQuickItem *picture = tile.host.item(QStringLiteral("picture"));
        // The scale is 90 / 180 = 0.5 in both directions, so the painted size equals the tile and
        // leaves no margin.
        QCOMPARE(picture->property("pictureSize").toSizeF(), QSizeF(180, 180));
        QCOMPARE(picture->property("paintedSize").toSizeF(), QSizeF(90, 90));
    }

    void pictureIsClippedToTheRoundedSquare()
    {
        Tile tile(makeRecord(QStringLiteral("mirel"), QStringLiteral("RC")), 90, false);
        // Black has no red, unlike the orange logo, so a clipped corner cannot be mistaken for the
        // picture. Set before the window is shown and grabbed.
        tile.host.view().setColor(Qt::black);
        QVERIFY(tile.host.show());
        const QImage shot = tile.host.view().grabWindow();
        const qreal dpr = shot.devicePixelRatio();
        // Takes logical positions. The top left arc is centred at (20, 20): the corner point (1,
        // 1) is about 26.9 away, beyond the radius of 20, while (12, 12) is about 11.3 away and so
        // inside.
        const auto at = [&](double x, double y) {
            return QColor(shot.pixel(int(x * dpr), int(y * dpr)));
        };
        // Corners outside the radius-20 arc show the background; the edge midpoints and the
        // inside show the orange logo.
        for (QPointF corner : {QPointF(1, 1), QPointF(88, 1), QPointF(1, 88), QPointF(88, 88)})
            QCOMPARE(at(corner.x(), corner.y()), QColor(Qt::black));
        for (QPointF inside : {QPointF(45, 1), QPointF(1, 45), QPointF(88, 45), QPointF(12, 12)}) {
            const QColor c = at(inside.x(), inside.y());
            // A range rather than one exact colour: black fails on red, and white or light grey
            // fails on blue.
            QVERIFY2(c.red() > 200 && c.blue() < 120, qPrintable(c.name()));
        }
    }

    // The scale is the smaller of the two side ratios, capped at 1. For 200 x 100 in 48 x 48 it is
    // 48 / 200 = 0.24, giving 48 x 24. An empty picture must come out as 0 x 0, not as the result
    // of a division by zero.
    void pictureIsCentredAndNeverEnlarged_data()
    {
        QTest::addColumn<QSizeF>("natural");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<QSizeF>("shown");

        QTest::newRow("smaller stays") << QSizeF(20, 10) << QSizeF(48, 48) << QSizeF(20, 10);
        QTest::newRow("equal stays") << QSizeF(48, 48) << QSizeF(48, 48) << QSizeF(48, 48);
        QTest::newRow("larger square") << QSizeF(180, 180) << QSizeF(48, 48) << QSizeF(48, 48);
        QTest::newRow("wide keeps ratio") << QSizeF(200, 100) << QSizeF(48, 48) << QSizeF(48, 24);
        QTest::newRow("tall keeps ratio") << QSizeF(50, 100) << QSizeF(90, 90) << QSizeF(45, 90);
        QTest::newRow("no picture") << QSizeF(0, 0) << QSizeF(48, 48) << QSizeF(0, 0);
    }
    void pictureIsCentredAndNeverEnlarged()
    {
        QFETCH(QSizeF, natural);
        QFETCH(QSizeF, box);
        QFETCH(QSizeF, shown);
        QCOMPARE(appIcon::fitDown(natural, box), shown);
    }

    void everyNamedImageShips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // Each key stands for six pictures, so a key added here requires all six to be in the
        // resources.
        for (const char *key : {"tarn", "mirel", "pellow", "quorra", "vantel"}) {
            const QString k = QLatin1String(key);
            QTest::addRow("icon_%s@3x", key)
                << QStringLiteral("icon_%1@3x.png").arg(k) << QSize(84, 84);
            QTest::addRow("icon_%s_highlight@3x", key)
                << QStringLiteral("icon_%1_highlight@3x.png").arg(k) << QSize(84, 84);
            // As large as the header shows it (and twice that for high-density screens).
            QTest::addRow("img_%s_bg", key)
                << QStringLiteral("img_%1_bg.png").arg(k) << QSize(420, 190);
            QTest::addRow("img_%s_bg@2x", key)
                << QStringLiteral("img_%1_bg@2x.png").arg(k) << QSize(840, 380);
            // A default QSize is invalid, which tells the test that the picture must load but may
            // have any size.
            QTest::addRow("img_%s_logo", key)
                << QStringLiteral("img_%1_logo.png").arg(k) << QSize();
            QTest::addRow("logo_%s", key) << QStringLiteral("logo_%1.png").arg(k) << QSize();
        }
        QTest::newRow("icon_question") << u"icon_question.png"_s << QSize(72, 72);
        QTest::newRow("icon_search") << u"icon_search.png"_s << QSize(72, 72);
        QTest::newRow("img_empty@3x") << u"img_empty@3x.png"_s << QSize();
    }
    void everyNamedImageShips()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage image(QStringLiteral(":/assets/images/") + name);
        // The image is null if the resource is missing and also if it cannot be decoded, so both
        // fail here with the file's name.
        QVERIFY2(!image.isNull(), qPrintable(name));
        if (size.isValid())
            QCOMPARE(image.size(), size);
    }

    void emptyPlaceholderLayout()
    {
        ScreenHost view(
            {.qml = QStringLiteral("components/EmptyCard.qml"), .size = QSize(360, 800)});
        QVERIFY(view.show());
        QQuickItem *text = view.item(QStringLiteral("emptyText"));
        QVERIFY(shown(text));
        QCOMPARE(text->property("text").toString(), QStringLiteral("暂时还没有内容哦"));
        // pixelSize() is -1 for a font set in points, so this also requires the size to be given
        // in pixels, unlike the badge's.
        QCOMPARE(text->property("font").value<QFont>().pixelSize(), 14);
        QCOMPARE(text->property("color").value<QColor>().rgba(), 0xff555555u);

        QQuickItem *picture = view.item(QStringLiteral("emptyPicture"));
        // Read straight after show() with no waiting, so the picture must have finished loading by
        // then.
        QVERIFY(picture->property("status").toInt() == 1); // Image.Ready
        QCOMPARE(picture->height(), 120.0);
        const QSizeF natural = picture->property("sourceSize").toSizeF();
        // Height is fixed and width follows the picture's ratio: a 300 x 200 source would be 180
        // wide. The margin is for ratios that do not divide evenly.
        QVERIFY(std::abs(picture->width() - 120 * natural.width() / natural.height()) < 1e-6);

        // White, radius 5, inset 5 at the sides and bottom, flush at the top; 150 above the
        // content and 400 below it.
        QQuickItem *panel = view.item(QStringLiteral("emptyCardPanel"));
        QQuickItem *content = view.item(QStringLiteral("emptyCardContent"));
        QCOMPARE(panel->property("radius").toDouble(), 5.0);
        QCOMPARE(panel->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(panel->x(), 5.0);
        QCOMPARE(panel->y(), 0.0);
        // 360 less the inset of 5 on both sides.
        QCOMPARE(panel->width(), 350.0);
        QCOMPARE(content->y(), 150.0);
        // 550 is the 150 above plus the 400 below. With content 200 high the panel is 750, and the
        // root's implicit height 755 with the bottom inset.
        QCOMPARE(panel->height(), content->height() + 550);
        QCOMPARE(view.root()->implicitHeight(), panel->height() + 5);
        QCOMPARE(content->x() + content->width() / 2, panel->width() / 2);
    }
};

// Creates the application object before the tests run; the views and primaryScreen() depend on it.
// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
