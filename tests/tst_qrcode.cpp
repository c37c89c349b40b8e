#include "components/qrCode.h"
#include "pages/appDetail.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/records.h"
#include "support/screenhost.h"

#include <QPainter>
#include <QQuickItem>
#include <QTest>
#include <zbar.h>

using namespace orvo;
using namespace orvo::test;
using namespace zbar; // the C API sits in this namespace when compiled as C++

namespace {

// Every QR symbol zbar finds in the picture, as text.
QStringList decode(const QImage &picture)
{
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    const int w = gray.width(), h = gray.height();
    QByteArray pixels(qsizetype(w) * h, Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        memcpy(pixels.data() + qsizetype(y) * w, gray.constScanLine(y), size_t(w));

    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(w), unsigned(h));
    zbar_image_set_data(image, pixels.constData(), unsigned(pixels.size()), nullptr);
    zbar_scan_image(scanner, image);
    QStringList found;
    for (const zbar_symbol_t *s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s))
        found << QString::fromUtf8(zbar_symbol_get_data(s), int(zbar_symbol_get_data_length(s)));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}

// The smallest rectangle that holds every dark pixel.
QRect darkBounds(const QImage &picture)
{
    QRect bounds;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) < 128)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

AppArgumentsPtr record(const QString &url)
{
    return test::Record(QStringLiteral("tarn"), QStringLiteral("RC"))
        .id(0)
        .groupName(QStringLiteral("android"))
        .version(QStringLiteral("11.0 tarn RC"))
        .buildName(QStringLiteral("11.0 tarn RC"))
        .createTime(QStringLiteral("2019-07-16T09:52:40.000Z"))
        .updateInfo(QStringLiteral("- fixes"))
        .downloadUrl(url);
}

} // namespace

class TestQrCode : public QObject
{
    Q_OBJECT

    QQuickItem *openDetail(ScreenHost &host, const QString &url)
    {
        orvo::test::context().router().pushNamed(QStringLiteral("/app-detail"),
                                                 AppRecord(record(url)));
        if (!host.waitIdle() || host.depth() != 2)
            return nullptr;
        return host.find<QQuickItem>(QStringLiteral("qrCode"));
    }
    // The 150 square of the QR code in the window's picture.
    QImage qrPicture(ScreenHost &host, QQuickItem *qr)
    {
        const QImage frame = host.grab();
        const qreal dpr = frame.devicePixelRatio();
        const QRectF area = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height()));
        return frame.copy(QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect());
    }

private Q_SLOTS:
    void encodesInVersionEightOrLarger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("modules");
        QTest::newRow("package url")
            << "http://files.orvo-store.test/event/tarn_pcbanner.apk" << 8 << 49;
        QTest::newRow("fills version 8") << QString(192, QLatin1Char('a')) << 8 << 49;
        QTest::newRow("one byte more") << QString(193, QLatin1Char('a')) << 9 << 53;
        QTest::newRow("fills version 40") << QString(2953, QLatin1Char('a')) << 40 << 177;
        QTest::newRow("fits no version") << QString(2954, QLatin1Char('a')) << 0 << 0;
        QTest::newRow("empty") << QString() << 0 << 0;
        QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("版本说明") << 8 << 49;
    }
    void encodesInVersionEightOrLarger()
    {
        QFETCH(QString, text);
        QFETCH(int, version);
        QFETCH(int, modules);
        const QrMatrix m = encodeQr(text, 8);
        QCOMPARE(m.version, version);
        QCOMPARE(m.size, modules);
        QCOMPARE(m.dark.size(), size_t(modules) * size_t(modules));
    }

    void modulesSnapToDevicePixels_data()
    {
        QTest::addColumn<int>("modules");
        QTest::addColumn<double>("dpr");
        for (double dpr : {1.0, 1.25, 1.5, 2.0, 3.0}) {
            for (int modules : {49, 53, 57}) {
                QTest::addRow("%d modules at %.2f", modules, dpr) << modules << dpr;
            }
        }
    }
    void modulesSnapToDevicePixels()
    {
        QFETCH(int, modules);
        QFETCH(double, dpr);
        const QrLayout l = layoutQr(modules, 150, 10, dpr);
        QVERIFY(l.snapped);
        // The symbol fills the 130 units inside the margin, to the pixel at each end.
        QVERIFY(std::abs(l.edge(0) - 10) <= 0.5 / dpr + 1e-9);
        QVERIFY(std::abs(l.edge(modules) - 140) <= 0.5 / dpr + 1e-9);
        QCOMPARE(l.edge(modules) - l.edge(0), l.extent);
        // Every edge on a pixel; whole-pixel modules of two neighbouring widths.
        const double even = double(l.extentPixels) / modules;
        int narrow = 0, wide = 0;
        for (int k = 0; k < modules; ++k) {
            const double at = l.edge(k) * dpr;
            QCOMPARE(at, std::round(at));
            const double exact = (l.edge(k + 1) - l.edge(k)) * dpr;
            QCOMPARE(exact, std::round(exact));
            const double width = std::round(exact);
            QVERIFY2(width == std::floor(even) || width == std::ceil(even),
                     qPrintable(QStringLiteral("module %1: %2 px").arg(k).arg(width)));
            narrow += width == std::floor(even);
            wide += width == std::ceil(even);
        }
        QCOMPARE(narrow + wide, modules);
        // Centred to the pixel.
        const double right = 150 - l.edge(modules);
        QVERIFY(std::abs(right - l.edge(0)) <= 1.0 / dpr + 1e-9);
    }

    void tooManyModulesForWholePixelsStayInside()
    {
        const QrLayout l = layoutQr(177, 150, 10, 0.5);
        QVERIFY(!l.snapped);
        QCOMPARE(l.edge(0), 10.0);
        QCOMPARE(l.edge(177), 140.0);
    }

    void crispAndReadableAtEveryPixelRatio_data()
    {
        QTest::addColumn<double>("dpr");
        for (double dpr : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0})
            QTest::addRow("%.2f", dpr) << dpr;
    }
    void crispAndReadableAtEveryPixelRatio()
    {
        QFETCH(double, dpr);
        const QString text = QStringLiteral("http://files.orvo-store.test/event/tarn_pcbanner.apk");
        const int pixels = int(std::ceil(150 * dpr));
        QImage image(pixels, pixels, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setDevicePixelRatio(dpr);
        {
            QPainter painter(&image);
            paintQr(&painter, encodeQr(text, 8), QPointF(0, 0), 150, 10, dpr);
        }
        // Only pure black and the untouched background: no module edge falls between pixels.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                QVERIFY2(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255),
                         qPrintable(QStringLiteral("grey at %1,%2").arg(x).arg(y)));
                dark += p == qRgb(0, 0, 0);
            }
        }
        QVERIFY(dark > 0);
        // As large as asked: the dark corners of the finder patterns span the 130 units.
        const QRect symbol = darkBounds(image);
        QCOMPARE(symbol.left(), int(std::lround(10 * dpr)));
        QCOMPARE(symbol.right() + 1, int(std::lround(140 * dpr)));
        QCOMPARE(symbol.top(), symbol.left());
        QCOMPARE(symbol.bottom(), symbol.right());
        QCOMPARE(decode(image), QStringList{text});
    }

    void detailScreenShowsTheSharedText_data()
    {
        QTest::addColumn<bool>("ios");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("desktop") << false << "http://files.orvo-store.test/event/tarn_pcbanner.apk"
                                 << "http://files.orvo-store.test/event/tarn_pcbanner.apk";
        QTest::newRow("ios")
            << true
            << "http://builds.orvo-store.test/static/apps/com.tarn.ios.rc/20190802_144312/"
               "tarn.plist"
            << "http://builds.orvo-store.test/info/com.tarn.ios.rc/20190802_144312/";
    }
    void detailScreenShowsTheSharedText()
    {
        QFETCH(bool, ios);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        TestServices services;
        services.setPlatform(false, ios);
        ScreenHost host(QSize(420, 1000));
        QQuickItem *qr = openDetail(host, url);
        QVERIFY(qr);
        QCOMPARE(qr->property("symbolVersion").toInt(), 8);
        QCOMPARE(qr->width(), 150.0);
        QCOMPARE(qr->height(), 150.0);
        const QImage picture = qrPicture(host, qr);
        // Nothing is painted behind the modules: the corners of the quiet margin show the page.
        QCOMPARE(picture.pixelColor(2, 2), QColor(Qt::white));
        // The symbol fills the square but for the 10-unit margin: 130 units.
        const qreal dpr = picture.devicePixelRatio();
        const QRect symbol = darkBounds(picture);
        QCOMPARE(symbol.width(), int(std::lround(140 * dpr)) - int(std::lround(10 * dpr)));
        QCOMPARE(symbol.height(), symbol.width());
        QCOMPARE(decode(picture), QStringList{expected});
        // And the whole screen holds exactly that one code.
        QCOMPARE(decode(host.grab()), QStringList{expected});
    }

    void textThatFitsNoSymbolShowsAnEmptySquare()
    {
        TestServices services;
        ScreenHost host(QSize(420, 1000));
        const QString url = QStringLiteral("http://h/") + QString(3000, QLatin1Char('x'));
        QQuickItem *qr = openDetail(host, url);
        QVERIFY(qr);
        QCOMPARE(qr->property("symbolSize").toInt(), 0);
        const QImage picture = qrPicture(host, qr).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                QCOMPARE(QColor(picture.pixel(x, y)), QColor(Qt::white));
        QVERIFY(host.find(QStringLiteral("detailHeading")));
    }
};

QTEST_MAIN(TestQrCode)
#include "tst_qrcode.moc"
