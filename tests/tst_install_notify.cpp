// The desktop notification of an install whose screen has closed, on a private session bus.
#include "platform/installNotifier.h"
#include "routes/index.h"
#include "support/fakenotifications.h"

#include <QDBusConnection>
#include <QTest>

using namespace orvo;

namespace {
const QString kService = test::kNotificationsService;
const QString kPath = test::kNotificationsPath;
} // namespace

using test::FakeNotifications;

class TestInstallNotify : public QObject
{
    Q_OBJECT

    std::unique_ptr<QDBusConnection> m_fakeBus;
    FakeNotifications m_fake;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        m_fakeBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake")));
        QVERIFY(m_fakeBus->isConnected());
    }
    void cleanup()
    {
        m_fakeBus->unregisterService(kService);
        m_fakeBus->unregisterObject(kPath);
        m_fake.calls.clear();
    }

    void oneNotificationWithInertTexts()
    {
        QVERIFY(m_fakeBus->registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots));
        QVERIFY(m_fakeBus->registerService(kService));
        DBusInstallNotifier notifier(MyAppSettings::applicationTitle());
        notifier.notify(QStringLiteral("安装到 <i>Pixel</i> 失败"),
                        QStringLiteral("Tarn股票 RC 11.2.0\n手机存储空间不足 & more"));
        QTRY_COMPARE(m_fake.calls.size(), 1);
        const FakeNotifications::Call &call = m_fake.calls.first();
        QCOMPARE(call.appName, MyAppSettings().title());
        QCOMPARE(call.replaces, 0u);
        QCOMPARE(call.summary, QStringLiteral("安装到 ＜i＞Pixel＜/i＞ 失败"));
        QCOMPARE(call.body, QStringLiteral("Tarn股票 RC 11.2.0\n手机存储空间不足 ＆ more"));
        QVERIFY(call.actions.isEmpty());
    }

    void noServiceIsNoError()
    {
        // Nobody owns the name: the call fails quietly and nothing waits for it.
        DBusInstallNotifier notifier(MyAppSettings::applicationTitle());
        notifier.notify(QStringLiteral("已安装到 Pixel 7"), QStringLiteral("Tarn股票 RC 11.2.0"));
        DBusInstallNotifier unconnected(MyAppSettings::applicationTitle(),
                                        QDBusConnection(QStringLiteral("none")));
        unconnected.notify(QStringLiteral("x"), QStringLiteral("y"));
        QVERIFY(m_fake.calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstallNotify)
#include "tst_install_notify.moc"
