#include "core/console.h"
#include "platform/downloadNotifier.h"
#include "platform/httpDownloadManager.h"
#include "routes/index.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/httpserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// The notification service of a desktop, on the test's private bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        uint replaces;
        QString appName, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    uint next = 41;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replaces, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        calls.append({replaces, appName, summary, body, actions, hints});
        return replaces ? replaces : next++;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
};

class TestDownloadNotify : public QObject
{
    Q_OBJECT

    std::unique_ptr<QDBusConnection> m_fakeBus;
    FakeNotifications m_fake;

    bool serve()
    {
        return m_fakeBus->registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots) &&
               m_fakeBus->registerService(kService);
    }

    void invokeAction(uint id)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        QVERIFY(m_fakeBus->send(signal));
    }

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
        m_fake.next = 41;
    }

    void notifiesAndOpensFromTheNotification_data()
    {
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("openFromNotification");
        QTest::newRow("notify, open from it") << true << true;
        QTest::newRow("notify only") << true << false;
        QTest::newRow("no notification") << false << true;
    }
    void notifiesAndOpensFromTheNotification()
    {
        QFETCH(bool, show);
        QFETCH(bool, openFromNotification);
        QVERIFY(serve());
        TestServices services;
        QTemporaryDir dir;
        HttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, QByteArray(2 * 1024 * 1024, 'x'),
                                              "application/octet-stream");
        });
        auto opener = std::make_shared<FakeOpener>();
        HttpDownloadManager::Options options;
        options.opener = opener;
        options.notifier = std::make_shared<DBusNotifier>();
        HttpDownloadManager manager(options);
        bool complete = false;
        manager.registerCallback(
            [&](const QString &, int status, int) { complete = complete || status == 3; });
        manager.enqueue(server.url(QStringLiteral("/app.apk")).toString(), dir.path(),
                        QStringLiteral("app.apk"), show, openFromNotification, [](const auto &) {});
        QTRY_VERIFY(complete);
        if (!show) {
            QTest::qWait(50); // a stray asynchronous call would have arrived by now
            QVERIFY(m_fake.calls.isEmpty());
            return;
        }
        QTRY_VERIFY(!m_fake.calls.isEmpty() &&
                    m_fake.calls.last().body == QStringLiteral("下载完成"));
        // One notification, replaced as the task moves on.
        QCOMPARE(m_fake.calls.first().replaces, 0u);
        for (qsizetype i = 1; i < m_fake.calls.size(); ++i)
            QCOMPARE(m_fake.calls[i].replaces, 41u);
        QCOMPARE(m_fake.calls.first().summary, QStringLiteral("app.apk"));
        // The notification comes from the program by the name its window carries.
        QCOMPARE(m_fake.calls.first().appName, MyAppSettings().title());
        for (qsizetype i = 0; i + 1 < m_fake.calls.size(); ++i)
            QVERIFY(m_fake.calls[i].actions.isEmpty()); // nothing to open yet
        QCOMPARE(m_fake.calls.last().actions.contains(QStringLiteral("default")),
                 openFromNotification);

        invokeAction(41);
        if (openFromNotification) {
            QTRY_COMPARE(opener->opened.size(), 1);
            QCOMPARE(opener->opened[0], QUrl::fromLocalFile(dir.path())); // no .apk handler
        } else {
            QTest::qWait(50);
            QVERIFY(opener->opened.isEmpty());
        }
    }

    void noServiceIsNotAnError()
    {
        TestServices services;
        QTemporaryDir dir;
        HttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const HttpServer::Request &) {
            return HttpServer::Response::text(200, "PK-package", "application/octet-stream");
        });
        HttpDownloadManager::Options options;
        options.opener = std::make_shared<FakeOpener>();
        options.notifier = std::make_shared<DBusNotifier>();
        HttpDownloadManager manager(options);
        int final = 0;
        manager.registerCallback([&](const QString &, int status, int) {
            if (status >= 3)
                final = status;
        });
        console::Capture capture;
        manager.enqueue(server.url(QStringLiteral("/app.apk")).toString(), dir.path(),
                        QStringLiteral("app.apk"), true, true, [](const auto &) {});
        QTRY_COMPARE(final, 3);
        QTest::qWait(50); // the failed calls come back
        QCOMPARE(capture.errors(), QStringList());

        // And without any bus at all.
        DBusNotifier offline(QDBusConnection(QStringLiteral("not connected")));
        offline.show({QStringLiteral("t"), QStringLiteral("app.apk"), 2, 10, false});
    }
};

QTEST_GUILESS_MAIN(TestDownloadNotify)
#include "tst_download_notify.moc"
