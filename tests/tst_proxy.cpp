#include "api/catalogueClient.h"
#include "core/console.h"
#include "downloads/httpDownloadManager.h"
#include "net/transfer.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/loopbackserver.h"
#include "support/selfSigned.h"
#include "support/zipmaker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

// A forward proxy on 127.0.0.1 as a company network has one: absolute-URI requests for http,
// CONNECT tunnels for https. It records what it was asked and reaches loopback only.
class ForwardProxy : public QObject
{
    Q_OBJECT

public:
    ForwardProxy()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &ForwardProxy::onConnection);
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    // "GET http://127.0.0.1:1234/x", "CONNECT 127.0.0.1:1234", in order of arrival.
    QStringList asked;

private:
    void onConnection()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            auto head = std::make_shared<QByteArray>();
            connect(client, &QTcpSocket::readyRead, client, [this, client, head] {
                if (client->property("piping").toBool())
                    return;
                head->append(client->readAll());
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0) {
                    if (head->size() > 64 * 1024)
                        client->abort();
                    return;
                }
                client->setProperty("piping", true);
                open(client, head->left(end + 4), head->mid(end + 4));
            });
        }
    }

    void open(QTcpSocket *client, const QByteArray &head, const QByteArray &rest)
    {
        QList<QByteArray> lines = head.trimmed().split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        const QByteArray method = first.value(0);
        const QByteArray target = first.value(1);
        asked << QString::fromLatin1(method + ' ' + target);
        QUrl upstreamUrl;
        QByteArray forward;
        if (method == "CONNECT") {
            upstreamUrl = QUrl(QStringLiteral("tcp://") + QString::fromLatin1(target));
        } else {
            upstreamUrl = QUrl(QString::fromLatin1(target));
            // The origin gets an origin-form request, one per connection.
            QByteArray path = upstreamUrl.path(QUrl::FullyEncoded).toLatin1();
            if (upstreamUrl.hasQuery())
                path += '?' + upstreamUrl.query(QUrl::FullyEncoded).toLatin1();
            forward = method + ' ' + (path.isEmpty() ? "/" : path) + ' ' + first.value(2) + "\r\n";
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
                if (!line.isEmpty() && name != "proxy-connection" && name != "connection")
                    forward += line + "\r\n";
            }
            forward += "Connection: close\r\n\r\n" + rest;
        }
        const QHostAddress host(upstreamUrl.host());
        if (!host.isLoopback() || upstreamUrl.port() <= 0) {
            client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        auto *upstream = new QTcpSocket(client);
        QPointer<QTcpSocket> peer(client);
        connect(upstream, &QTcpSocket::connected, client, [=] {
            if (method == "CONNECT")
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            else
                upstream->write(forward);
            if (method == "CONNECT" && !rest.isEmpty())
                upstream->write(rest);
            connect(client, &QTcpSocket::readyRead, upstream,
                    [=] { upstream->write(client->readAll()); });
            if (client->bytesAvailable() > 0)
                upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, client,
                [=] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [=] {
            client->write(upstream->readAll());
            client->disconnectFromHost();
        });
        connect(upstream, &QTcpSocket::errorOccurred, client, [=](QAbstractSocket::SocketError) {
            if (upstream->state() != QAbstractSocket::ConnectedState)
                client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, upstream,
                [upstream] { upstream->disconnectFromHost(); });
        upstream->connectToHost(host, quint16(upstreamUrl.port()));
    }

    QTcpServer m_server;
};

// A TLS origin on 127.0.0.1 that answers every request with one body.
class TlsOrigin : public QObject
{
    Q_OBJECT

public:
    bool start(const QByteArray &body, const QByteArray &type, QString *why)
    {
        const auto [key, cert] = orvo::test::makeSelfSigned(m_keys.path(), why);
        if (!why->isEmpty())
            return false;
        certificates = QSslCertificate::fromPath(cert);
        QFile keyFile(key);
        if (certificates.size() != 1 || !keyFile.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificates[0]);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        m_server.setSslConfiguration(config);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this, body, type] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                auto head = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head, body, type] {
                    head->append(socket->readAll());
                    if (!head->contains("\r\n\r\n") || socket->property("done").toBool())
                        return;
                    socket->setProperty("done", true);
                    ++served;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                  "\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    QList<QSslCertificate> certificates;
    int served = 0;

private:
    QTemporaryDir m_keys;
    QSslServer m_server;
};

// The layer with the test's root trusted on every request (the catalogue client has no option
// for it: a real catalogue server's certificate comes from a real authority).
class TrustingNetwork final : public net::Network
{
public:
    TrustingNetwork(std::shared_ptr<net::Network> inner, QByteArray pem)
        : m_inner(std::move(inner)), m_pem(std::move(pem))
    {
    }
    std::unique_ptr<net::Transfer> start(const net::Request &request, net::Handler handler) override
    {
        net::Request trusted = request;
        trusted.extraCaPem = m_pem;
        return m_inner->start(trusted, std::move(handler));
    }

private:
    std::shared_ptr<net::Network> m_inner;
    QByteArray m_pem;
};

QByteArray packageBytes()
{
    return makeZip({{"AndroidManifest.xml", "<x/>"}, {"classes.dex", QByteArray(50000, 'd')}});
}

QByteArray cataloguePage()
{
    QJsonObject r{{QStringLiteral("id"), 1},
                  {QStringLiteral("downloadUrl"), QStringLiteral("http://files.test/1.apk")}};
    for (const char *field :
         {"tab", "env", "packageName", "updateInfo", "createTime", "bundleIdentifier", "buildName",
          "packageType", "version", "groupName"})
        r.insert(QLatin1String(field), QStringLiteral("x"));
    return QJsonDocument(QJsonObject{{QStringLiteral("total"), 1},
                                     {QStringLiteral("page"), 1},
                                     {QStringLiteral("list"), QJsonArray{r}}})
        .toJson(QJsonDocument::Compact);
}

const char *const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                                       "all_proxy",  "no_proxy",    "NO_PROXY"};

// The proxy variables a row sets, and none else; all gone again with the row.
class ProxyEnvironment
{
public:
    explicit ProxyEnvironment(const QMap<QByteArray, QByteArray> &set)
    {
        for (const char *name : kProxyVariables)
            qunsetenv(name);
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            qputenv(it.key().constData(), it.value());
    }
    ~ProxyEnvironment()
    {
        for (const char *name : kProxyVariables)
            qunsetenv(name);
    }
};

} // namespace

class TestProxy : public QObject
{
    Q_OBJECT

    enum Route
    {
        Http,   // the proxy variable for http
        Https,  // the one for https
        All,    // ALL_PROXY
        Bypass, // no_proxy names the host
    };

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *name : kProxyVariables)
            qunsetenv(name);
    }

    // Both kinds of request, over http and https, go where the environment says: through the
    // proxy (an absolute-URI request, or a CONNECT tunnel), or straight to the server when
    // no_proxy names it.
    void requestsGoThroughTheProxy_data()
    {
        QTest::addColumn<bool>("download"); // else a catalogue page
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("route");
        for (const bool download : {true, false}) {
            const char *kind = download ? "download" : "catalogue";
            QTest::addRow("%s, http_proxy", kind) << download << false << int(Http);
            QTest::addRow("%s, https_proxy", kind) << download << true << int(Https);
            QTest::addRow("%s over http, ALL_PROXY", kind) << download << false << int(All);
            QTest::addRow("%s over https, ALL_PROXY", kind) << download << true << int(All);
            QTest::addRow("%s over http, no_proxy", kind) << download << false << int(Bypass);
            QTest::addRow("%s over https, no_proxy", kind) << download << true << int(Bypass);
        }
    }
    void requestsGoThroughTheProxy()
    {
        QFETCH(bool, download);
        QFETCH(bool, tls);
        QFETCH(int, route);
        TestServices services;
        ForwardProxy proxy;
        QVERIFY(proxy.listen());
        const QByteArray body = download ? packageBytes() : cataloguePage();
        const QByteArray type = download ? "application/octet-stream" : "application/json";
        LoopbackServer plain;
        QVERIFY(plain.listen());
        plain.setHandler([&](const HttpServer::Request &) {
            return HttpServer::Response::text(200, body, type);
        });
        TlsOrigin secure;
        if (tls) {
            QString why;
            if (!secure.start(body, type, &why))
                QSKIP(qPrintable(why));
        }
        const QString path = download ? QStringLiteral("/app.apk") : QString();
        const QUrl origin = tls ? secure.url(path) : plain.url(path.isEmpty() ? u"/"_qs : path);

        QMap<QByteArray, QByteArray> variables;
        const QByteArray address = proxy.address().toLatin1();
        if (route == Http)
            variables.insert("http_proxy", address);
        if (route == Https)
            variables.insert("https_proxy", address);
        if (route == All || route == Bypass)
            variables.insert("ALL_PROXY", address);
        if (route == Bypass)
            variables.insert("no_proxy", "localhost,127.0.0.1");
        ProxyEnvironment environment(variables);

        QByteArray pem;
        for (const QSslCertificate &certificate : std::as_const(secure.certificates))
            pem += certificate.toPem();
        bool ok = false;
        QString error;
        QTemporaryDir dir;
        std::unique_ptr<HttpDownloadManager> manager;
        std::unique_ptr<CatalogueClient> client;
        if (download) {
            HttpDownloadManager::Options options;
            options.opener = std::make_shared<FakeOpener>();
            options.extraCaCertificates = secure.certificates;
            manager = std::make_unique<HttpDownloadManager>(options);
            manager->registerCallback([&](const QString &id, int status, int) {
                if (status == 3 || status == 4) {
                    ok = status == 3;
                    error = manager->failureReason(id);
                    error += QLatin1Char(' '); // ended
                }
            });
            manager->enqueue(origin.toString(), dir.path(), QStringLiteral("app.apk"), false, false,
                             [](const Result<std::optional<QString>> &) {});
        } else {
            CatalogueClient::Options options;
            options.network = std::make_shared<TrustingNetwork>(net::makeNetwork(), pem);
            client = std::make_unique<CatalogueClient>(origin, options);
            client->fetch(u"tarn"_qs, u"RC"_qs, std::nullopt, 1,
                          [&](const Result<AppListPtr> &page) {
                              ok = page.ok() && page.value()->list.size() == 1;
                              error = page.error() + QLatin1Char(' ');
                          });
        }
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 20000);
        QVERIFY2(ok, qPrintable(error));
        if (download) {
            QFile file(dir.filePath(QStringLiteral("app.apk")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == body);
        }

        // An http request names the whole URL; an https one only the host and port.
        const QUrl requested =
            download ? origin : client->pageUrl(u"tarn"_qs, u"RC"_qs, std::nullopt, 1);
        QStringList expected;
        if (route != Bypass && tls)
            expected << QStringLiteral("CONNECT 127.0.0.1:%1").arg(origin.port());
        if (route != Bypass && !tls)
            expected << QStringLiteral("GET ") + requested.toString(QUrl::FullyEncoded);
        QCOMPARE(proxy.asked, expected);
        // The origin saw the request itself, tunnelled or straight.
        if (tls)
            QCOMPARE(secure.served, 1);
        else
            QCOMPARE(plain.requests().size(), 1);
    }

    // A proxy that cannot be reached is a connection failure with a reason, not a hang.
    void anUnreachableProxyFailsTheLoad()
    {
        TestServices services;
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QByteArray address = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
        closed.close();
        LoopbackServer plain;
        QVERIFY(plain.listen());
        ProxyEnvironment environment({{"http_proxy", address}});
        CatalogueClient client(plain.url(), CatalogueClient::Options{});
        console::Capture capture;
        QString error;
        client.fetch(u"tarn"_qs, u"RC"_qs, std::nullopt, 1,
                     [&](const Result<AppListPtr> &page) { error = page.error() + u' '; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 20000);
        QVERIFY2(error.contains(u"no HTTP answer from the catalogue server"_qs), qPrintable(error));
        QVERIFY(plain.requests().isEmpty());
        QCOMPARE(capture.errors().size(), 1);
    }

    // A proxy's or an address's password is never in a message: neither in what the list
    // shows nor on standard error, whatever curl makes of the proxy.
    void aProxyPasswordIsNeverShown_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("proxy");
        QTest::addColumn<bool>("tls");
        QTest::newRow("unknown scheme, https") << QByteArray("https_proxy")
                                               << QByteArray("htp://alice:s3cretPW@127.0.0.1:9/")
                                               << true;
        QTest::newRow("no host, http")
            << QByteArray("http_proxy") << QByteArray("http://alice:s3cretPW@/") << false;
        QTest::newRow("no host, https")
            << QByteArray("https_proxy") << QByteArray("http://alice:s3cretPW@/") << true;
        QTest::newRow("no scheme, closed port") << QByteArray("http_proxy")
                                                << QByteArray("alice:s3cretPW@127.0.0.1:9")
                                                << false;
        QTest::newRow("password with an @") << QByteArray("https_proxy")
                                            << QByteArray("htp://alice:s3cret@PW@127.0.0.1:9/")
                                            << true;
    }
    void aProxyPasswordIsNeverShown()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, proxy);
        QFETCH(bool, tls);
        TestServices services;
        ProxyEnvironment environment({{variable, proxy}});
        // Nothing listens there: the proxy fails first.
        CatalogueClient client(QUrl(tls ? u"https://127.0.0.1:9/"_qs : u"http://127.0.0.1:9/"_qs),
                               CatalogueClient::Options{});
        console::Capture capture;
        QString error;
        client.fetch(u"tarn"_qs, u"RC"_qs, std::nullopt, 1,
                     [&](const Result<AppListPtr> &page) { error = page.error() + u' '; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 20000);
        QVERIFY2(!error.contains(u"s3cret"_qs), qPrintable(error));
        QVERIFY(!capture.errors().isEmpty());
        for (const QString &line : capture.errors() + capture.lines())
            QVERIFY2(!line.contains(u"s3cret"_qs), qPrintable(line));
    }

    void userInformationLeavesMessages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("curl's unsupported scheme")
            << u"Unsupported proxy scheme for 'htp://alice:s3cretPW@127.0.0.1:9/'"_qs
            << u"Unsupported proxy scheme for 'htp://127.0.0.1:9/'"_qs;
        QTest::newRow("no host") << u"bad proxy http://alice:s3cretPW@/"_qs
                                 << u"bad proxy http:///"_qs;
        QTest::newRow("no scheme") << u"proxy alice:s3cretPW@127.0.0.1:9 refused"_qs
                                   << u"proxy 127.0.0.1:9 refused"_qs;
        QTest::newRow("an @ in the password")
            << u"at https://a:b@c@host/x"_qs << u"at https://host/x"_qs;
        QTest::newRow("user only") << u"from ftp://alice@host/"_qs << u"from ftp://host/"_qs;
        QTest::newRow("two addresses")
            << u"from http://a:1@h/ to https://b:2@k/"_qs << u"from http://h/ to https://k/"_qs;
        QTest::newRow("a mail address stays") << u"ask ops@example.test"_qs
                                              << u"ask ops@example.test"_qs;
        QTest::newRow("nothing to leave out") << u"timed out"_qs << u"timed out"_qs;
    }
    void userInformationLeavesMessages()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(net::withoutUserInfo(text), shown);
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
