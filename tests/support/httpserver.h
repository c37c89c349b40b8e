#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

namespace orvo::test {

// What the tests' loopback servers have in common: a handler that answers each request, and
// the requests as they arrived. Two servers implement it:
// - LoopbackServer (loopbackserver.h): well-formed answers, sent by a real HTTP library;
// - FaultServer (faultserver.h): answers written byte for byte on a raw socket, for the
//   broken (and the odd but lawful) answers no library sends.
// A test picks the one its answer needs; Response::isFault() tells which.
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
        // Well-formed answers (either server).
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Synthetic body of this many bytes, streamed instead of held in `body`.
        qint64 generatedSize = -1;
        // Send the body in chunked transfer encoding (no Content-Length); LoopbackServer only.
        bool chunked = false;
        // Answer this many milliseconds after the request arrived (real time); LoopbackServer
        // only.
        int delayMs = 0;

        // Faults: FaultServer only.
        // Announce this length instead of the body's (-2: send no Content-Length).
        qint64 announcedLength = -1;
        // Send only this many body bytes, then close the connection (-1: send all).
        qint64 dropAfter = -1;
        // Send only this many body bytes, then keep the connection open and silent.
        qint64 stallAfter = -1;
        // Sent byte for byte instead of an answer built from the fields above. Closed after,
        // unless `hold`.
        QByteArray raw;
        // Keep the connection open and silent after what was sent; sendHeld() adds more.
        bool hold = false;
        // End with a TCP reset (RST) once everything was handed to the kernel, instead of an
        // orderly close.
        bool reset = false;

        // Whether only FaultServer can send this answer.
        bool isFault() const;

        static Response text(int status, const QByteArray &body,
                             const QByteArray &type = "text/plain");
        static Response redirect(const QByteArray &location, int status = 302);
    };

    using Handler = std::function<Response(const Request &)>;

    explicit HttpServer(QObject *parent = nullptr);

    virtual bool listen() = 0; // on 127.0.0.1, any free port
    virtual quint16 port() const = 0;
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QList<Request> requests() const { return m_requests; }
    // Body bytes of generated bodies handed to connections so far, over all connections.
    qint64 generatedBytesSent() const { return m_generatedSent; }

protected:
    // Records the request and asks the handler.
    Response answer(const Request &request);
    // The decoded path and query of a raw request target.
    static void splitTarget(Request &request);

    qint64 m_generatedSent = 0;

private:
    Handler m_handler;
    QList<Request> m_requests;
};

} // namespace orvo::test
