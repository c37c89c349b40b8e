// The desktop notification of an install whose screen has closed, on a private session bus.
#include "follow/buildNotifier.h"
#include "platform/downloadNotifier.h"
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

// A second connection to the session bus plays the notification service, so the notifiers' calls
// really cross the bus. A test that wants the service registers it; cleanup() takes it away again,
// which leaves the name without an owner for noServiceIsNoError.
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
        // connectToBus() under a name of its own opens a separate connection instead of sharing
        // sessionBus().
        m_fakeBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake")));
        QVERIFY(m_fakeBus->isConnected());
    }
    void cleanup()
    {
        // Runs after every test, also one that registered nothing. The fake lives as long as the
        // class, so its recorded calls have to be cleared here.
        m_fakeBus->unregisterService(kService);
        m_fakeBus->unregisterObject(kPath);
        m_fake.calls.clear();
    }

    void oneNotificationWithInertTexts()
    {
        // The object goes first: once the service name is owned, a call may arrive and must find
        // it.
        QVERIFY(m_fakeBus->registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots));
        QVERIFY(m_fakeBus->registerService(kService));
        DBusInstallNotifier notifier(MyAppSettings::applicationTitle());
        notifier.notify(QStringLiteral("安装到 <i>Pixel</i> 失败"),
                        QStringLiteral("Tarn股票 RC 11.2.0\n手机存储空间不足 & more"));
        // The call is delivered through the event loop, hence the polling.
        QTRY_COMPARE(m_fake.calls.size(), 1);
        const FakeNotifications::Call &call = m_fake.calls.first();
        QCOMPARE(call.appName, MyAppSettings().title());
        // A replaced id of 0 asks for a new notification.
        QCOMPARE(call.replaces, 0u);
        // A notification server may read markup, so <, > and & become their full-width forms,
        // while the line break in the body stays.
        QCOMPARE(call.summary, QStringLiteral("安装到 ＜i＞Pixel＜/i＞ 失败"));
        QCOMPARE(call.body, QStringLiteral("Tarn股票 RC 11.2.0\n手机存储空间不足 ＆ more"));
        QVERIFY(call.actions.isEmpty());
    }

    // Every notifier names the program as it was given: none reads a settings object.
    void theNotifiersTakeTheNameTheyAreGiven()
    {
        QVERIFY(m_fakeBus->registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots));
        QVERIFY(m_fakeBus->registerService(kService));
        const QString name = QStringLiteral("Orvo 测试");
        DBusInstallNotifier installs(name);
        DBusBuildNotifier builds(name);
        DBusNotifier downloads(name);
        installs.notify(QStringLiteral("已安装到 Pixel 7"), QStringLiteral("Tarn股票 RC 11.2.0"));
        builds.notify(QStringLiteral("Tarn股票 RC 11.3.0"), QStringLiteral("新构建"), {}, {});
        DownloadNotifier::State state;
        state.taskId = QStringLiteral("t");
        state.fileName = QStringLiteral("app.apk");
        state.status = 2;
        state.progress = 10;
        downloads.show(state);
        // One call from each of the three notifiers, in whatever order they arrive.
        QTRY_COMPARE(m_fake.calls.size(), 3);
        for (const FakeNotifications::Call &call : std::as_const(m_fake.calls))
            QCOMPARE(call.appName, name);
    }

    void noServiceIsNoError()
    {
        // Nobody owns the name: the call fails quietly and nothing waits for it.
        DBusInstallNotifier notifier(MyAppSettings::applicationTitle());
        notifier.notify(QStringLiteral("已安装到 Pixel 7"), QStringLiteral("Tarn股票 RC 11.2.0"));
        // A QDBusConnection made from a name nobody opened is not connected, which is the second
        // case: no bus at all.
        DBusInstallNotifier unconnected(MyAppSettings::applicationTitle(),
                                        QDBusConnection(QStringLiteral("none")));
        unconnected.notify(QStringLiteral("x"), QStringLiteral("y"));
        QVERIFY(m_fake.calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstallNotify)
#include "tst_install_notify.moc"
