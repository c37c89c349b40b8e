// Contrast of every text against what it is drawn on, computed from Theme's colours as WCAG
// defines it: 4.5:1 for text, 3:1 for large text and for the focus ring, in the light and the
// dark scheme alike. White text on the product lines' background pictures is checked over each
// picture's lightest pixel.

#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` drawn at its alpha (times `opacity`) over the opaque `under`, as the scene graph
// blends: in the stored (sRGB) values.
QColor over(const QColor &top, const QColor &under, double opacity = 1.0)
{
    const double a = top.alphaF() * opacity;
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)),
                            float(top.greenF() * a + under.greenF() * (1 - a)),
                            float(top.blueF() * a + under.blueF() * (1 - a)));
}

} // namespace

class TestContrast : public QObject
{
    Q_OBJECT

    // Theme.qml's colour and opacity properties by name, as written there, for each scheme
    // (light, dark): a property written once holds in both.
    QHash<QString, QString> m_values[2];

    static QStringList schemes() { return {QStringLiteral("light"), QStringLiteral("dark")}; }

    QString value(const QString &scheme, const char *name) const
    {
        const QString v = m_values[scheme == QLatin1String("dark")].value(QString::fromLatin1(name));
        if (v.isEmpty())
            qFatal("Theme has no %s", name);
        return v;
    }
    QColor colour(const QString &scheme, const char *name) const
    {
        const QColor c(value(scheme, name));
        if (!c.isValid())
            qFatal("Theme's %s is no colour", name);
        return c;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QFile file(QStringLiteral(ORVO_THEME_QML));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        // `name: "value"` or `name: darkScheme ? "dark value" : "light value"`.
        static const QRegularExpression property(QStringLiteral(
            "readonly property (?:color|real) (\\w+): (?:darkScheme \\? \"([^\"]+)\" : )?\"?([^\"\\s]+)\"?$"));
        int both = 0;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QRegularExpressionMatch m = property.match(line.trimmed());
            if (!m.hasMatch())
                continue;
            const QString dark = m.captured(2);
            m_values[0].insert(m.captured(1), m.captured(3));
            m_values[1].insert(m.captured(1), dark.isEmpty() ? m.captured(3) : dark);
            both += dark.isEmpty() ? 0 : 1;
        }
        QVERIFY(m_values[0].size() > 20);
        // The surfaces and texts have colours of their own in the dark.
        QVERIFY(both > 20);
    }

    // Each text colour with every surface the views draw it on.
    void textOnItsSurface_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("background");
        QTest::addColumn<QByteArray>("notice");
        QTest::addColumn<double>("needed");
        struct Row
        {
            const char *where;
            const char *text;
            const char *background;
            const char *notice = "";
        };
        const Row rows[] = {
            {"card header title", "textCardName", "surface"},
            {"card 其他版本", "textMuted", "surface"},
            {"card version", "textCardTitle", "surface"},
            {"card time line", "textMuted", "surface"},
            {"card 下载 label", "action", "cardButton"},
            {"card 下载 label, pressed", "action", "cardButtonPressed"},
            {"card notes", "textNote", "surface"},
            {"card download outcome", "textNote", "surface"},
            {"card failure reason", "error", "surface"},
            {"text button", "action", "surface"},
            {"text button, pressed", "action", "cardButtonPressed"},
            {"list end line", "textMuted", "page"},
            {"empty card", "textEmpty", "surface"},
            {"detail title", "textHeading", "surface"},
            {"detail grey lines", "textGrey", "surface"},
            {"detail version", "action", "surface"},
            {"detail body", "textBody", "surface"},
            {"detail failure reason", "error", "surface"},
            {"detail 下载 label", "textOnAction", "action"},
            {"list 重试 label", "textOnAction", "action"},
            {"detail 分享 label", "action", "buttonFill"},
            {"product bar, unselected", "textInactive", "surface"},
            {"product bar, selected", "action", "surface"},
            {"search lines", "textBar", "surface"},
            {"help text", "textBar", "surface"},
            {"share notice", "onDark", "surface", "notice"},
            {"list notice", "onDark", "surface", "listNotice"},
        };
        for (const QString &scheme : schemes()) {
            for (const Row &row : rows)
                QTest::addRow("%s, %s", qPrintable(scheme), row.where)
                    << scheme << QByteArray(row.text) << QByteArray(row.background)
                    << QByteArray(row.notice) << 4.5;
        }
    }
    void textOnItsSurface()
    {
        QFETCH(QString, scheme);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, background);
        QFETCH(QByteArray, notice);
        QFETCH(double, needed);
        QColor under = colour(scheme, background.constData());
        // A translucent toast over the lightest thing it can lie on.
        if (!notice.isEmpty())
            under = over(colour(scheme, notice.constData()), under);
        const double r = ratio(colour(scheme, text.constData()), under);
        QVERIFY2(r >= needed,
                 qPrintable(u"%1 on %2: %3:1"_s.arg(QString::fromLatin1(text), under.name(),
                                                    QString::number(r, 'f', 2))));
    }

    // The keyboard focus ring is seen against the surfaces it is drawn around.
    void focusRing_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("background");
        for (const QString &scheme : schemes()) {
            for (const char *name : {"surface", "page", "cardButton", "buttonFill"})
                QTest::addRow("%s, %s", qPrintable(scheme), name) << scheme << QByteArray(name);
        }
    }
    void focusRing()
    {
        QFETCH(QString, scheme);
        QFETCH(QByteArray, background);
        const double r =
            ratio(colour(scheme, "focusRing"), colour(scheme, background.constData()));
        QVERIFY2(r >= 3.0, qPrintable(QString::number(r, 'f', 2)));
    }

    // The title, the selected and unselected environment tabs and the tab's white focus ring
    // on each product line's picture under its scrim, at the picture's lightest pixel.
    void whiteOnPictures_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("picture");
        for (const QString &scheme : schemes()) {
            for (const char *key : {"mirel", "pellow", "quorra", "tarn", "vantel"}) {
                for (const char *scale : {"", "@2x"}) {
                    const QString file = QStringLiteral(ORVO_IMAGES_DIR "/img_%1_bg%2.png")
                                             .arg(QLatin1String(key), QLatin1String(scale));
                    QTest::addRow("%s, %s", qPrintable(scheme), qPrintable(file))
                        << scheme << file;
                }
            }
        }
    }
    void whiteOnPictures()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, picture);
        const QImage image = QImage(picture).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!image.isNull());
        QColor lightest = Qt::black;
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(line[x]);
                if (luminance(c) > luminance(lightest))
                    lightest = c;
            }
        }
        const QColor under = over(colour(scheme, "pictureScrim"), lightest);
        const QColor white = colour(scheme, "onDark");
        const double full = ratio(white, under);
        QVERIFY2(full >= 4.5, qPrintable(QString::number(full, 'f', 2)));
        const double inactive =
            ratio(over(white, under, value(scheme, "tabInactiveOpacity").toDouble()), under);
        QVERIFY2(inactive >= 4.5, qPrintable(QString::number(inactive, 'f', 2)));
    }
};

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
