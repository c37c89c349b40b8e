/*
 * Reads just enough HTTP to ask the handler, then writes its answer on the socket with the faults
 * it calls for. onConnection() gathers bytes until the head is complete, answer() records the
 * request and fetches the response, and serve() sends it and then closes, aborts or resets the
 * connection, or parks the socket in m_held or m_stalled. All of this is driven by socket signals,
 * so the event loop must run. A socket deletes itself once disconnected, which is why the parked
 * ones are guarded pointers and are tested before use.
 */
#include "support/faultserver.h"

#include <QTcpSocket>
#include <sys/socket.h>

namespace orvo::test {

namespace {
// Unit in which a generated body is written; the pump stops adding once four of them, 1 MiB, wait
// in the socket.
constexpr qint64 kChunk = 256 * 1024;
constexpr qsizetype kMaxHead = 64 * 1024; // of a request; more is a broken client

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 203:
        return "Non-Authoritative Information";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

FaultServer::FaultServer(QObject *parent) : HttpServer(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultServer::onConnection);
}

FaultServer::~FaultServer()
{
    for (const auto &socket : m_stalled + m_held) {
        if (socket)
            socket->abort();
    }
}

void FaultServer::sendHeld(const QByteArray &bytes)
{
    for (const auto &socket : std::as_const(m_held)) {
        if (socket)
            socket->write(bytes);
    }
}

void FaultServer::closeHeld()
{
    for (const auto &socket : std::as_const(m_held)) {
        if (socket)
            socket->disconnectFromHost();
    }
    // Without this, a later sendHeld() would still write to sockets that are closing.
    m_held.clear();
}

void FaultServer::resetWhenSent(QTcpSocket *socket)
{
    // The option needs the live descriptor, so it is set before abort() closes it.
    const auto reset = [socket] {
        // A zero linger time makes the close a reset.
        const linger abortive{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
        socket->abort();
    };
    socket->flush();
    // If flush() has already emptied the buffer, no later bytesWritten would trigger the reset, so
    // it happens here.
    if (socket->bytesToWrite() == 0) {
        reset();
        return;
    }
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, reset](qint64) {
        if (socket->bytesToWrite() == 0)
            reset();
    });
}

bool FaultServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void FaultServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The head may come in several reads, so the buffer is shared with the lambda and lasts as
        // long as its connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            if (socket->property("served").toBool()) {
                socket->readAll(); // one answer per connection: the rest is dropped
                return;
            }
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer->size() > kMaxHead)
                    socket->abort();
                return;
            }
            // From here on, further bytes on this connection are discarded, so they cannot start a
            // second request.
            socket->setProperty("served", true);
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            Request request;
            // "GET /a?b=1 HTTP/1.1" gives the method GET and the target /a?b=1; value() yields
            // empty strings for a malformed line.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            splitTarget(request);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Skips lines with no colon or no name before it. A repeated header keeps its last
                // value.
                if (colon > 0)
                    request.headers.insert(line.left(colon).trimmed().toLower(),
                                           line.mid(colon + 1).trimmed());
            }
            buffer->clear();
            serve(socket, answer(request));
        });
    }
}

void FaultServer::serve(QTcpSocket *socket, const Response &response)
{
    if (response.chunked || response.delayMs > 0)
        qFatal("FaultServer: chunked and delayed answers come from LoopbackServer");
    // A raw or held answer ignores status, headers and body. With hold and an empty raw nothing is
    // sent until sendHeld(), and hold wins over reset.
    if (!response.raw.isEmpty() || response.hold) {
        socket->write(response.raw);
        if (response.hold)
            m_held.append(socket);
        else if (response.reset)
            resetWhenSent(socket);
        else
            socket->disconnectFromHost();
        return;
    }
    const qint64 size =
        response.generatedSize >= 0 ? response.generatedSize : qint64(response.body.size());
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // With a 10-byte body, -1 announces 10, 100 announces 100 though only 10 bytes follow, and -2
    // leaves the header out.
    if (response.announcedLength != -2) {
        const qint64 announced = response.announcedLength >= 0 ? response.announcedLength : size;
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    // The smallest bound wins: a size of 1000 with dropAfter 300 and stallAfter 200 sends 200
    // bytes.
    qint64 limit = size;
    if (response.dropAfter >= 0)
        limit = std::min(limit, response.dropAfter);
    if (response.stallAfter >= 0)
        limit = std::min(limit, response.stallAfter);

    // Holds the response by value, since the pump may call this after serve() has returned.
    // Stalling goes before reset, and reset before a plain drop.
    const auto finish = [this, socket, response] {
        if (response.stallAfter >= 0) {
            m_stalled.append(socket);
            return;
        }
        if (response.reset) {
            resetWhenSent(socket);
            return;
        }
        if (response.dropAfter >= 0) {
            // abort() discards what is still buffered, so flush() first hands over what the kernel
            // will take.
            socket->flush();
            socket->abort();
            return;
        }
        socket->disconnectFromHost();
    };

    if (response.generatedSize < 0) {
        socket->write(response.body.left(limit));
        finish();
        return;
    }
    // Stream a generated body without holding it, paced by the socket's write buffer.
    auto sent = std::make_shared<qint64>(0);
    auto pump = std::make_shared<std::function<void()>>();
    // A strong pointer inside the function would make it own itself and never be freed.
    std::weak_ptr<std::function<void()>> self = pump; // the connection below owns the pump
    *pump = [this, socket, sent, limit, finish, self] {
        static const QByteArray chunk(kChunk, 'x');
        while (*sent < limit && socket->bytesToWrite() < 4 * kChunk) {
            const qint64 n = std::min(kChunk, limit - *sent);
            socket->write(chunk.constData(), n);
            *sent += n;
            m_generatedSent += n;
        }
        if (*sent >= limit) {
            auto keep = self.lock(); // outlive our own disconnection
            // Must come before finish(): resetWhenSent() may add its own bytesWritten connection
            // on this socket, which this call would remove too.
            QObject::disconnect(socket, &QTcpSocket::bytesWritten, socket, nullptr);
            finish();
        }
    };
    // Connected before the first run, so that a body sent in one go finds the connection there to
    // undo; left in place, it would call finish() again.
    connect(socket, &QTcpSocket::bytesWritten, socket, [pump](qint64) { (*pump)(); });
    (*pump)();
}

} // namespace orvo::test
