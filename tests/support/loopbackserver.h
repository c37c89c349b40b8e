#pragma once

#include "support/httpserver.h"

#include <QSocketNotifier>
#include <QTimer>
#include <memory>

struct MHD_Daemon;
struct MHD_Connection;

namespace orvo::test {

// A real HTTP/1.1 server on 127.0.0.1 for tests that want well-formed answers: GNU
// libmicrohttpd, the library the catalogue server is built on, so the tests meet the framing,
// lengths and chunking of a maintained server rather than of our own code. It runs on the
// test's event loop (libmicrohttpd's epoll set behind one socket notifier), so handlers run on
// the test's thread, as every other part of a test does. One answer per connection
// (Connection: close), so each request is easy to reason about.
class LoopbackServer : public HttpServer
{
    Q_OBJECT

public:
    explicit LoopbackServer(QObject *parent = nullptr);
    ~LoopbackServer() override;

    bool listen() override;
    quint16 port() const override { return m_port; }

    struct Pending;
    friend struct LoopbackGlue;

private:
    void run(); // whatever libmicrohttpd has to do now, then wait for its next event

    MHD_Daemon *m_daemon = nullptr;
    quint16 m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
    QList<MHD_Connection *> m_suspended; // delayed answers
};

} // namespace orvo::test
