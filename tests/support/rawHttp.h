#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

// HTTP over a bare socket for the server tests: requests exactly as written, bypassing any
// clean-up a client would do, and answers read as they come.
namespace orvo::test {

struct RawAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server closed the connection

    QByteArray field(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// Whether `received` holds one whole answer (a HEAD answer or a 304 has no body); fills it.
inline bool wholeAnswer(const QByteArray &received, bool bodyless, RawAnswer *answer)
{
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    answer->head = received.left(end);
    answer->status = received.mid(9, 3).toInt();
    const QByteArray length = answer->field("Content-Length");
    const qsizetype bodyLength =
        bodyless || answer->status == 304 ? 0 : (length.isEmpty() ? -1 : length.toLongLong());
    if (bodyLength < 0 || received.size() - end - 4 < bodyLength)
        return false;
    answer->body = received.mid(end + 4, bodyLength);
    return true;
}

// Reads one answer from a connected socket: until it is whole or the connection ends.
inline RawAnswer readAnswer(QTcpSocket &socket, bool bodyless, int timeoutMs = 10000)
{
    RawAnswer answer;
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return wholeAnswer(received, bodyless, &answer) ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    received += socket.readAll();
    if (!wholeAnswer(received, bodyless, &answer)) {
        answer = {};
        answer.head = received;
    }
    answer.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return answer;
}

// Sends a request exactly as written on a connection of its own.
inline RawAnswer raw(quint16 port, const QByteArray &request, int timeoutMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    return readAnswer(socket, request.startsWith("HEAD "), timeoutMs);
}

inline RawAnswer rawGet(quint16 port, const QByteArray &target, const QByteArray &fields = {})
{
    return raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
}

// `count` connections from 150 loopback addresses (so a cap per client does not bite before
// a few of each), each with a head that never ends; false unless each is connected and has
// sent what it has.
inline bool holdSlowHeads(quint16 port, int count,
                          std::vector<std::unique_ptr<QTcpSocket>> *sockets)
{
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        if (!socket->bind(
                QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(2 + i % 150))))
            return false;
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a");
        sockets->push_back(std::move(socket));
    }
    return QTest::qWaitFor(
        [&] {
            return std::all_of(sockets->begin(), sockets->end(), [](const auto &s) {
                return s->state() != QAbstractSocket::ConnectingState && s->bytesToWrite() == 0;
            });
        },
        10000);
}

} // namespace orvo::test
