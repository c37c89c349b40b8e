/*
 * Runs the transfer layer and the download manager against servers on the loopback interface: a
 * real nginx for HTTP/2, a LoopbackServer for the handler and pause tests. A test passes a request
 * and a handler to start() and keeps the returned transfer, since dropping it ends the transfer.
 * The handler's callbacks write into the test's local variables, and the QTRY macros run the event
 * loop until those show an outcome. The HTTP/2 test is skipped with a reason when nginx cannot be
 * started.
 */
#include "downloads/httpDownloadManager.h"
#include "net/transfer.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/loopbackserver.h"
#include "support/selfSigned.h"
#include "support/zipmaker.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

// nginx on 127.0.0.1 over TLS with HTTP/2 offered, serving one folder; one process, stopped
// with the test.
class Nginx
{
public:
    // Waits for the process to end before the members are destroyed, so nginx no longer writes
    // into the temporary folder when that is removed.
    ~Nginx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Empty on success, else why it cannot run here.
    QString start(const QMap<QString, QByteArray> &files)
    {
        // Given a list of folders, findExecutable searches those and not PATH.
        const QString nginx =
            QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        if (nginx.isEmpty())
            return QStringLiteral("no nginx or openssl here");
        QString why;
        const auto [key, cert] = orvo::test::makeSelfSigned(m_dir.path(), &why);
        if (!why.isEmpty())
            return why;
        certificates = QSslCertificate::fromPath(cert);
        // Only this subfolder is served; the configuration and the logs lie beside it, out of
        // reach of requests.
        QDir(m_dir.path()).mkdir(QStringLiteral("root"));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile f(m_dir.filePath(QStringLiteral("root/") + it.key()));
            if (!f.open(QIODevice::WriteOnly) || f.write(*it) != it->size())
                return QStringLiteral("cannot write the served files");
        }
        // Listening on port 0 lets the system choose the port. The probe must be closed before
        // nginx starts, or nginx could not bind the same port.
        QTcpServer probe; // a free port, handed to nginx
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return QStringLiteral("no free port");
        port = probe.serverPort();
        probe.close();
        const QString d = m_dir.path();
        // With "daemon off" and "master_process off" the process started below is the server
        // itself, so killing it leaves no workers behind. Logs, pid and temporary paths all point
        // into the test's folder, so nginx needs no write access elsewhere. The certificate and
        // key go in through one two-argument arg(), so a percent sign in the first path is not
        // taken for a marker.
        const QString conf =
            QStringLiteral(
                "master_process off;\ndaemon off;\nerror_log %1/error.log warn;\n"
                "pid %1/nginx.pid;\nevents { worker_connections 64; }\n"
                "http {\n  access_log %1/access.log;\n"
                "  client_body_temp_path %1/t1; proxy_temp_path %1/t2;\n"
                "  fastcgi_temp_path %1/t3; uwsgi_temp_path %1/t4; scgi_temp_path %1/t5;\n"
                "  types { application/octet-stream apk; }\n"
                "  server {\n    listen 127.0.0.1:%2 ssl http2;\n"
                "    ssl_certificate %3;\n    ssl_certificate_key %4;\n    root %1/root;\n"
                "  }\n}\n")
                .arg(d)
                .arg(port)
                .arg(cert, key);
        QFile f(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) < 0)
            return QStringLiteral("cannot write nginx.conf");
        // Flushes the configuration to disk before nginx reads it.
        f.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(nginx,
                        {QStringLiteral("-p"), d, QStringLiteral("-e"),
                         d + QStringLiteral("/error.log"), QStringLiteral("-c"), f.fileName()});
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("nginx did not start");
        // A started process need not be listening yet, so connections are tried up to 100 times.
        // An nginx that has exited, for example over a bad configuration, ends the loop early;
        // qWait runs the event loop, which lets QProcess notice that exit.
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100))
                return {};
            if (m_process.state() == QProcess::NotRunning)
                break;
            QTest::qWait(50);
        }
        return QStringLiteral("nginx does not listen");
    }

    QString accessLog() const
    {
        // An unreadable log counts as empty, so a caller that polls it simply tries again.
        QFile f(m_dir.filePath(QStringLiteral("access.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The same certificates as text, for the transfer layer; the download manager takes the list
    // itself.
    QByteArray pem() const
    {
        QByteArray out;
        for (const QSslCertificate &c : certificates)
            out += c.toPem();
        return out;
    }

    QList<QSslCertificate> certificates;
    quint16 port = 0;

private:
    // Declared before m_process and so destroyed after it.
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace

class TestNet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A TLS server that offers HTTP/2 gets HTTP/2, from the layer and from the download
    // manager, and the package arrives whole.
    void http2WhereTheServerOffersIt()
    {
        TestServices services;
        const QByteArray package =
            makeZip({{"AndroidManifest.xml", "<x/>"}, {"classes.dex", QByteArray(300000, 'd')}});
        Nginx nginx;
        const QString why = nginx.start({{QStringLiteral("app.apk"), package}});
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/app.apk").arg(nginx.port));

        auto network = net::makeNetwork();
        net::Request request;
        request.url = url;
        // The certificate is self-signed, so both clients are given it as an extra authority.
        request.extraCaPem = nginx.pem();
        QByteArray body;
        QList<QByteArray> head;
        std::optional<net::Outcome> outcome;
        net::Handler handler;
        handler.header = [&](QByteArrayView line) {
            head << line.toByteArray();
            return true;
        };
        handler.body = [&](const char *data, qsizetype size) {
            body.append(data, size);
            return net::Handler::Take::Continue;
        };
        handler.done = [&](const net::Outcome &o) { outcome = o; };
        auto transfer = network->start(request, handler);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        QCOMPARE(int(outcome->kind), int(net::Outcome::Kind::Done));
        QCOMPARE(outcome->httpVersion, QByteArray("2"));
        // value(0) yields an empty array when no header came, so the check fails instead of
        // reading past the end.
        QVERIFY(head.value(0).startsWith("HTTP/2 200"));
        QVERIFY(body == package);

        QTemporaryDir dir;
        HttpDownloadManager::Options options;
        options.opener = std::make_shared<FakeOpener>();
        options.extraCaCertificates = nginx.certificates;
        HttpDownloadManager manager(options);
        int final = 0;
        manager.registerCallback([&](const QString &, int status, int) {
            // Lower statuses are progress and leave final at 0, which the wait below reads as
            // "still running". Of the ending ones, 3 is the success expected here.
            if (status >= 3)
                final = status;
        });
        QString id;
        manager.enqueue(url.toString(), dir.path(), QStringLiteral("app.apk"), false, false,
                        [&](const Result<std::optional<QString>> &r) { id = *r.value(); });
        QTRY_VERIFY_WITH_TIMEOUT(final != 0, 20000);
        QVERIFY2(final == 3, qPrintable(manager.failureReason(id)));
        QFile file(manager.filePath(id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == package);
        // Both requests, as the server saw them.
        QTRY_COMPARE(nginx.accessLog().count(QStringLiteral("\"GET /app.apk HTTP/2.0\" 200")), 2);
    }

    // Handlers may start transfers and drop them, their own included: the layer lets go of
    // each once curl's call has returned, and a transfer started there runs.
    void transfersStartedAndDroppedInsideHandlers()
    {
        TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        server.setHandler(
            [](const HttpServer::Request &) { return HttpServer::Response::text(200, "body"); });
        auto network = net::makeNetwork();
        net::Request request;
        request.url = server.url(QStringLiteral("/x"));
        std::unique_ptr<net::Transfer> first, dropped, later;
        QByteArray laterBody;
        std::optional<net::Outcome> laterOutcome;
        bool firstDone = false;
        net::Handler own;
        own.header = [&](QByteArrayView) {
            // later doubles as the mark that the steps below have run, so they happen once however
            // many header lines arrive.
            if (later)
                return true;
            net::Handler next;
            next.body = [&](const char *data, qsizetype size) {
                laterBody.append(data, size);
                return net::Handler::Take::Continue;
            };
            next.done = [&](const net::Outcome &o) { laterOutcome = o; };
            dropped = network->start(request, net::Handler{});
            dropped.reset();
            later = network->start(request, next);
            // The lambda is still running when its own transfer goes, so the layer must keep the
            // handler alive until this call returns.
            first.reset(); // itself, inside its own call
            return true;
        };
        own.done = [&](const net::Outcome &) { firstDone = true; };
        first = network->start(request, own);
        QTRY_VERIFY_WITH_TIMEOUT(laterOutcome.has_value(), 20000);
        QCOMPARE(int(laterOutcome->kind), int(net::Outcome::Kind::Done));
        QCOMPARE(laterBody, QByteArray("body"));
        // Gives a late done callback the chance to arrive before its absence is checked.
        QCoreApplication::processEvents();
        QVERIFY(!firstDone); // dropped: never heard of again
    }

    // A paused body is not read on: what the server gets rid of meanwhile is what the
    // kernel's socket buffers take, not the body. After resume() the piece that paused comes
    // again and the rest follows, whole.
    void aPausedBodyIsNotReadOn()
    {
        TestServices services;
        LoopbackServer server;
        QVERIFY(server.listen());
        HttpServer::Response big;
        big.generatedSize = 64 * 1024 * 1024;
        server.setHandler([&](const HttpServer::Request &) { return big; });
        auto network = net::makeNetwork();
        net::Request request;
        request.url = server.url(QStringLiteral("/big"));
        qint64 received = 0;
        int pieces = 0;
        bool pause = true;
        qsizetype pausedSize = -1;
        qsizetype offeredAgain = -1;
        std::optional<net::Outcome> outcome;
        net::Handler handler;
        handler.body = [&](const char *, qsizetype size) {
            ++pieces;
            // Pauses once, after more than 1 MiB. The refused piece is not added to received,
            // because it is offered again after resume() and counted then.
            if (received > 1024 * 1024 && pause) {
                pause = false;
                pausedSize = size;
                return net::Handler::Take::Pause;
            }
            if (pausedSize >= 0 && offeredAgain < 0)
                offeredAgain = size;
            received += size;
            return net::Handler::Take::Continue;
        };
        handler.done = [&](const net::Outcome &o) { outcome = o; };
        auto transfer = network->start(request, handler);
        QTRY_VERIFY_WITH_TIMEOUT(pausedSize >= 0, 20000);
        const qint64 atPause = received;
        const int piecesAtPause = pieces;
        // Time for a reading client to take megabytes (the check is of bytes, not of time).
        QTest::qWait(300);
        QCOMPARE(received, atPause);
        QCOMPARE(pieces, piecesAtPause);
        QVERIFY(!outcome);
        const qint64 sent = server.generatedBytesSent();
        // The pause comes a little past 1 MiB, so the limit is about 17 MiB of the 64 MiB body.
        // The margin leaves room for socket buffers, while a client that kept reading would go
        // beyond it.
        QVERIFY2(sent < atPause + 16 * 1024 * 1024, qPrintable(QString::number(sent)));
        transfer->resume();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000);
        QCOMPARE(int(outcome->kind), int(net::Outcome::Kind::Done));
        QCOMPARE(offeredAgain, pausedSize);
        // A paused piece that was lost or delivered twice would make this total differ from 64
        // MiB.
        QCOMPARE(received, big.generatedSize);
    }
};

QTEST_GUILESS_MAIN(TestNet)
#include "tst_net.moc"
