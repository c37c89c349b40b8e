#pragma once

#include "support/httpserver.h"

#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

namespace orvo::test {

// A raw-socket HTTP server on 127.0.0.1 that writes answers byte for byte, for what no HTTP
// library will send: conflicting or false lengths, cut and stalled bodies, broken chunks,
// heads that are not HTTP, and wire forms such as chunk extensions and trailers. One answer
// per connection (Connection: close), so each request is easy to reason about. Well-formed
// answers come from LoopbackServer.
class FaultServer : public HttpServer
{
    Q_OBJECT

public:
    explicit FaultServer(QObject *parent = nullptr);
    ~FaultServer() override;

    bool listen() override;
    quint16 port() const override { return m_server.serverPort(); }

    // Writes bytes on every held connection (a slow server, one drip at a time).
    void sendHeld(const QByteArray &bytes);
    // Closes every held connection.
    void closeHeld();

private:
    void onConnection();
    void serve(QTcpSocket *socket, const Response &response);
    // Ends the connection with a TCP reset once the socket has handed everything over.
    void resetWhenSent(QTcpSocket *socket);

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_stalled;
    QList<QPointer<QTcpSocket>> m_held;
};

} // namespace orvo::test
