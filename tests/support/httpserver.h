#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

namespace orvo::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests, with faults on demand. One response per
// connection (Connection: close), so each request is easy to reason about.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // raw request target, as sent
        QString path;      // decoded path
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers; // lower-case names
    };

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Announce this length instead of body.size() (-2: send no Content-Length).
        qint64 announcedLength = -1;
        // Send only this many body bytes, then close the connection (-1: send all).
        qint64 dropAfter = -1;
        // Send only this many body bytes, then keep the connection open and silent.
        qint64 stallAfter = -1;
        // Synthetic body of this many bytes, streamed in chunks instead of held in `body`.
        qint64 generatedSize = -1;
        // Sent byte for byte instead of a well-formed answer: for answers no server should
        // give (conflicting lengths, broken chunks). Closed after, unless `hold`.
        QByteArray raw;
        // Keep the connection open and silent after what was sent; sendHeld() adds more.
        bool hold = false;
        // Send the generated body in chunked transfer encoding (no Content-Length).
        bool chunked = false;
        // Answer this many milliseconds after the request arrived (real time).
        int delayMs = 0;

        static Response text(int status, const QByteArray &body,
                             const QByteArray &type = "text/plain");
        static Response redirect(const QByteArray &location, int status = 302);
    };

    using Handler = std::function<Response(const Request &)>;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(); // on 127.0.0.1, any free port
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QList<Request> requests() const { return m_requests; }
    // Writes bytes on every held connection (a slow server, one drip at a time).
    void sendHeld(const QByteArray &bytes);
    // Closes every held connection.
    void closeHeld();
    // Body bytes of generated bodies written to sockets so far, over all connections.
    qint64 generatedBytesSent() const { return m_generatedSent; }

private:
    void onConnection();
    void serve(class QTcpSocket *socket, const Response &response);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_stalled;
    QList<QPointer<QTcpSocket>> m_held;
    qint64 m_generatedSent = 0;
};

} // namespace orvo::test
