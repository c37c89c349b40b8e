// Light and dark: the --theme words, and the desktop's choice read from a stand-in
// org.freedesktop.portal.Settings on the test's private session bus (never the real desktop's),
// asked for without waiting and followed through its SettingChanged signal.

#include "platform/colorScheme.h"
#include "support/appwindow.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using orvo::ColorScheme;

namespace {

const QString kService = u"org.freedesktop.portal.Desktop"_s;
const QString kPath = u"/org/freedesktop/portal/desktop"_s;
const QString kInterface = u"org.freedesktop.portal.Settings"_s;
const QString kNamespace = u"org.freedesktop.appearance"_s;
const QString kKey = u"color-scheme"_s;

// The portal's settings as a desktop serves them: ReadOne (version 2) and Read (which wraps the
// value in one more variant), from a table the test fills.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::optional<uint> scheme;  // nothing: the key is not there
    bool hasReadOne = true;      // false: an older portal
    bool holdAnswers = false;    // answers wait until answerHeld()
    QList<QDBusMessage> held;
    QStringList calls;
    QDBusConnection *bus = nullptr;

    void answerHeld()
    {
        for (const QDBusMessage &m : std::as_const(held))
            bus->send(answer(m, m.member() == u"Read"));
        held.clear();
    }

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &, const QString &, const QDBusMessage &message)
    {
        calls << u"ReadOne"_s;
        message.setDelayedReply(true);
        if (!hasReadOne)
            bus->send(message.createErrorReply(QDBusError::UnknownMethod, u"no ReadOne"_s));
        else if (holdAnswers)
            held << message;
        else
            bus->send(answer(message, false));
        return {};
    }
    QDBusVariant Read(const QString &, const QString &, const QDBusMessage &message)
    {
        calls << u"Read"_s;
        message.setDelayedReply(true);
        if (holdAnswers)
            held << message;
        else
            bus->send(answer(message, true));
        return {};
    }

private:
    QDBusMessage answer(const QDBusMessage &call, bool wrapped) const
    {
        const QList<QVariant> args = call.arguments();
        if (!scheme || args.value(0) != kNamespace || args.value(1) != kKey)
            return call.createErrorReply(u"org.freedesktop.portal.Error.NotFound"_s,
                                         u"Requested setting not found"_s);
        QVariant value = QVariant::fromValue(QDBusVariant(*scheme));
        if (wrapped)
            value = QVariant::fromValue(QDBusVariant(value));
        return call.createReply(value);
    }
};

} // namespace

class TestColorScheme : public QObject
{
    Q_OBJECT

    std::unique_ptr<QDBusConnection> m_fakeBus;
    FakePortal m_portal;

    void registerPortal()
    {
        m_portal.bus = m_fakeBus.get();
        QVERIFY(m_fakeBus->registerObject(kPath, &m_portal, QDBusConnection::ExportAllSlots));
        QVERIFY(m_fakeBus->registerService(kService));
    }
    void changeSetting(const QString &key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, u"SettingChanged"_s);
        signal << (key == kKey ? kNamespace : u"org.example.other"_s) << key
               << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(m_fakeBus->send(signal));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        m_fakeBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake"_s));
        QVERIFY(m_fakeBus->isConnected());
    }
    void cleanup()
    {
        m_fakeBus->unregisterService(kService);
        m_fakeBus->unregisterObject(kPath);
        m_portal.scheme.reset();
        m_portal.hasReadOne = true;
        m_portal.holdAnswers = false;
        m_portal.held.clear();
        m_portal.calls.clear();
    }

    void themeWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("mode"); // -1: refused
        QTest::newRow("light") << u"light"_s << int(ColorScheme::Mode::Light);
        QTest::newRow("dark") << u"dark"_s << int(ColorScheme::Mode::Dark);
        QTest::newRow("system") << u"system"_s << int(ColorScheme::Mode::System);
        QTest::newRow("capitals") << u"Dark"_s << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("other") << u"auto"_s << -1;
    }
    void themeWords()
    {
        QFETCH(QString, word);
        QFETCH(int, mode);
        const auto parsed = ColorScheme::parseMode(word);
        QCOMPARE(parsed ? int(*parsed) : -1, mode);
    }

    // What the desktop says, and what the window becomes.
    void followsTheDesktop_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("readOne");
        QTest::addColumn<int>("scheme"); // -1: no such setting
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("calls");
        const QStringList one{u"ReadOne"_s};
        const QStringList both{u"ReadOne"_s, u"Read"_s};
        QTest::newRow("prefers dark") << true << true << 1 << true << one;
        QTest::newRow("prefers light") << true << true << 2 << false << one;
        QTest::newRow("no preference") << true << true << 0 << false << one;
        QTest::newRow("unknown value") << true << true << 7 << false << one;
        QTest::newRow("no such setting") << true << true << -1 << false << one;
        QTest::newRow("older portal, dark") << true << false << 1 << true << both;
        QTest::newRow("older portal, light") << true << false << 2 << false << both;
        QTest::newRow("no portal") << false << true << 1 << false << QStringList{};
    }
    void followsTheDesktop()
    {
        QFETCH(bool, portal);
        QFETCH(bool, readOne);
        QFETCH(int, scheme);
        QFETCH(bool, dark);
        QFETCH(QStringList, calls);
        m_portal.hasReadOne = readOne;
        if (scheme >= 0)
            m_portal.scheme = uint(scheme);
        if (portal)
            registerPortal();

        ColorScheme colors;
        QSignalSpy read(&colors, &ColorScheme::portalRead);
        colors.setMode(ColorScheme::Mode::System, QDBusConnection::sessionBus());
        QVERIFY(read.wait());
        QCOMPARE(colors.dark(), dark);
        QCOMPARE(m_portal.calls, calls);
    }

    // The window takes the scheme while it runs: the product bar's surface, the page under the
    // cards and the card's own surface turn dark and back.
    void theWindowFollows()
    {
        orvo::test::AppWindow w;
        QVERIFY(w.cardsShown());
        ColorScheme &colors = orvo::test::context().colorScheme();
        const auto brightness = [&w] {
            const QImage frame = w.view.grabWindow();
            // The bottom bar's left edge, the page beside the first card, inside the first card.
            QList<int> values;
            const QQuickItem *card = w.items(u"downloadButton"_s).value(0);
            const QPointF inCard = card->mapToScene(QPointF(-12, card->height() + 4));
            for (const QPoint p : {QPoint(2, frame.height() - 3), QPoint(1, 400), inCard.toPoint()})
                values << qGray(frame.pixel(p));
            return values;
        };
        const QList<int> light = brightness();
        colors.setMode(ColorScheme::Mode::Dark);
        QVERIFY(QQuickTest::qWaitForPolish(&w.view));
        const QList<int> dark = brightness();
        colors.setMode(ColorScheme::Mode::Light);
        QVERIFY(QQuickTest::qWaitForPolish(&w.view));
        QCOMPARE(brightness(), light);
        for (qsizetype i = 0; i < light.size(); ++i) {
            QVERIFY2(light[i] > 200, qPrintable(QString::number(light[i])));
            QVERIFY2(dark[i] < 60, qPrintable(QString::number(dark[i])));
        }
    }

    // The window does not wait for the desktop: light at once, dark when the answer comes.
    void neverWaitsForTheAnswer()
    {
        m_portal.scheme = 1;
        m_portal.holdAnswers = true;
        registerPortal();
        ColorScheme colors;
        QSignalSpy changed(&colors, &ColorScheme::darkChanged);
        colors.setMode(ColorScheme::Mode::System, QDBusConnection::sessionBus());
        QVERIFY(!colors.dark());
        QTRY_COMPARE(m_portal.held.size(), 1);
        QVERIFY(!colors.dark());
        m_portal.answerHeld();
        QVERIFY(changed.wait());
        QVERIFY(colors.dark());
    }

    // A change on the desktop reaches the window while it runs; a fixed scheme ignores it, as
    // it does another setting's change. A change that comes before the first answer is newer.
    void followsChanges()
    {
        m_portal.scheme = 2;
        registerPortal();
        ColorScheme colors;
        QSignalSpy read(&colors, &ColorScheme::portalRead);
        QSignalSpy changed(&colors, &ColorScheme::darkChanged);
        colors.setMode(ColorScheme::Mode::System, QDBusConnection::sessionBus());
        QVERIFY(read.wait());
        QVERIFY(!colors.dark());

        changeSetting(kKey, 1);
        QVERIFY(changed.wait());
        QVERIFY(colors.dark());
        // Another key: nothing; then back to light.
        changeSetting(u"contrast"_s, 0);
        changeSetting(kKey, 0);
        QVERIFY(changed.wait());
        QVERIFY(!colors.dark());
        QCOMPARE(changed.size(), 2);

        // Fixed: the desktop no longer counts.
        colors.setMode(ColorScheme::Mode::Dark);
        QVERIFY(colors.dark());
        changeSetting(kKey, 2);
        colors.setMode(ColorScheme::Mode::Light);
        changeSetting(kKey, 1);
        // The signals went out after the modes were set; a read of a fresh scheme shows
        // they are delivered by now.
        ColorScheme probe;
        QSignalSpy probed(&probe, &ColorScheme::portalRead);
        probe.setMode(ColorScheme::Mode::System, QDBusConnection::sessionBus());
        QVERIFY(probed.wait());
        QVERIFY(!colors.dark());

        // A change before the first answer wins over that answer.
        m_portal.holdAnswers = true;
        ColorScheme late;
        QSignalSpy lateChanged(&late, &ColorScheme::darkChanged);
        late.setMode(ColorScheme::Mode::System, QDBusConnection::sessionBus());
        QTRY_COMPARE(m_portal.held.size(), 1);
        changeSetting(kKey, 1);
        QVERIFY(lateChanged.wait());
        m_portal.answerHeld(); // says light (2): older than the change
        QSignalSpy probed2(&probe, &ColorScheme::portalRead);
        m_portal.holdAnswers = false;
        probe.setMode(ColorScheme::Mode::System, QDBusConnection::sessionBus());
        QVERIFY(probed2.wait());
        QVERIFY(late.dark());
    }
};

QTEST_MAIN(TestColorScheme)
#include "tst_colorscheme.moc"
