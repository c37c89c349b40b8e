/*
 * Runs libmicrohttpd on the caller's event loop: a notifier on the daemon's epoll descriptor and a
 * timer both lead to run(), which lets the daemon do its work and sets the timer again. For a
 * request the library calls onRequestLine, then onRequest, perhaps several times, and at the end
 * onCompleted, with one Pending carrying the state between them. onRequest asks the handler once,
 * and queue() turns the answer into a library response. A delayed answer suspends its connection
 * until a timer resumes it.
 */
#include "support/loopbackserver.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

namespace orvo::test {

// One request on its way through libmicrohttpd.
struct LoopbackServer::Pending
{
    // Taken from the request-line callback, because the URL the library passes to onRequest has
    // lost its query string.
    QByteArray target;
    bool asked = false;
    std::optional<Response> response; // waiting for its delay
};

struct LoopbackGlue
{
    // The library hands the returned pointer to onRequest and onCompleted as their *context.
    static void *onRequestLine(void *, const char *uri, MHD_Connection *)
    {
        auto *pending = new LoopbackServer::Pending;
        pending->target = QByteArray(uri);
        return pending;
    }

    // Frees the Pending however the request ended, be it answered, cut off or timed out.
    static void onCompleted(void *, MHD_Connection *, void **context, MHD_RequestTerminationCode)
    {
        delete static_cast<LoopbackServer::Pending *>(*context);
        *context = nullptr;
    }

    static MHD_Result onRequest(void *self, MHD_Connection *connection, const char *,
                                const char *method, const char *, const char *, size_t *uploadSize,
                                void **context)
    {
        auto *server = static_cast<LoopbackServer *>(self);
        auto *pending = static_cast<LoopbackServer::Pending *>(*context);
        if (!pending)
            return MHD_NO;
        *uploadSize = 0; // a request body is read and dropped
        // The library may call several times for one request; the flag keeps it from being
        // recorded and answered twice.
        if (!pending->asked) {
            pending->asked = true;
            HttpServer::Request request;
            request.method = QByteArray(method);
            request.target = pending->target;
            HttpServer::splitTarget(request);
            MHD_get_connection_values(
                connection, MHD_HEADER_KIND,
                [](void *headers, MHD_ValueKind, const char *name, const char *value) {
                    // A repeated header keeps its last value.
                    static_cast<QMap<QByteArray, QByteArray> *>(headers)->insert(
                        QByteArray(name).toLower(), QByteArray(value));
                    return MHD_YES;
                },
                &request.headers);
            HttpServer::Response response = server->answer(request);
            if (response.isFault())
                qFatal("LoopbackServer: \"%s\" asks for a broken answer; that is FaultServer's",
                       request.target.constData());
            if (response.delayMs > 0) {
                const int delay = response.delayMs;
                // Stored for the call that follows the resume, which skips the handler and queues
                // this.
                pending->response = std::move(response);
                MHD_suspend_connection(connection);
                server->m_suspended.append(connection);
                // With the server as context object, a delay still running when the server goes
                // never fires.
                QTimer::singleShot(delay, server, [server, connection] {
                    if (server->m_suspended.removeOne(connection)) {
                        MHD_resume_connection(connection);
                        // The daemon takes up a resumed connection only when it next runs, so run
                        // it now.
                        server->run();
                    }
                });
                return MHD_YES;
            }
            pending->response = std::move(response);
        }
        if (!pending->response) // asked again before a delay is over
            return MHD_YES;
        const HttpServer::Response response = std::move(*pending->response);
        // A moved-from optional still holds a value; without the reset, a further call would queue
        // a second answer.
        pending->response.reset();
        return queue(server, connection, response);
    }

    // State of one generated body, deleted by the callback registered along with the reader.
    struct Generated
    {
        LoopbackServer *server;
        qint64 size;
    };

    // Called with a growing position until the body is out. With max at 65536, a size of 100000
    // goes out as 65536 and then 34464 bytes, and position 100000 ends the stream.
    static ssize_t generate(void *cls, uint64_t position, char *buffer, size_t max)
    {
        auto *generated = static_cast<Generated *>(cls);
        if (qint64(position) >= generated->size)
            return MHD_CONTENT_READER_END_OF_STREAM;
        const qint64 n = std::min<qint64>(qint64(max), generated->size - qint64(position));
        memset(buffer, 'x', size_t(n));
        // Counts bytes handed to the library, which may not have reached the client yet.
        generated->server->m_generatedSent += n;
        return ssize_t(n);
    }

    static MHD_Result queue(LoopbackServer *server, MHD_Connection *connection,
                            const HttpServer::Response &r)
    {
        MHD_Response *response = nullptr;
        if (r.generatedSize >= 0) {
            // An unknown size makes the library send chunks; a known one gives a Content-Length.
            response = MHD_create_response_from_callback(
                r.chunked ? MHD_SIZE_UNKNOWN : uint64_t(r.generatedSize), 64 * 1024, &generate,
                new Generated{server, r.generatedSize},
                [](void *cls) { delete static_cast<Generated *>(cls); });
        } else if (r.chunked) {
            // A held body in chunks: handed out a piece at a time, size untold.
            auto *body = new QByteArray(r.body);
            // The body is copied to the heap because r is a local of onRequest, and the library
            // goes on reading after that has returned.
            response = MHD_create_response_from_callback(
                MHD_SIZE_UNKNOWN, 16 * 1024,
                [](void *cls, uint64_t position, char *buffer, size_t max) -> ssize_t {
                    const auto *bytes = static_cast<QByteArray *>(cls);
                    if (qint64(position) >= bytes->size())
                        return MHD_CONTENT_READER_END_OF_STREAM;
                    const qint64 n =
                        std::min<qint64>(qint64(max), bytes->size() - qint64(position));
                    memcpy(buffer, bytes->constData() + position, size_t(n));
                    return ssize_t(n);
                },
                body, [](void *cls) { delete static_cast<QByteArray *>(cls); });
        } else {
            // The library must copy for the same reason: r.body is gone before the bytes are sent.
            response = MHD_create_response_from_buffer(size_t(r.body.size()),
                                                       const_cast<char *>(r.body.constData()),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (!response)
            return MHD_NO;
        for (const auto &[name, value] : r.headers) {
            if (MHD_add_response_header(response, name.constData(), value.constData()) != MHD_YES)
                qFatal("LoopbackServer: libmicrohttpd refuses the header \"%s\"; a broken head "
                       "is FaultServer's",
                       name.constData());
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(r.status), response);
        // Gives up only this function's reference; a queued response lives on until the connection
        // is done with it.
        MHD_destroy_response(response);
        return queued;
    }
};

LoopbackServer::LoopbackServer(QObject *parent) : HttpServer(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LoopbackServer::run);
}

LoopbackServer::~LoopbackServer()
{
    if (!m_daemon)
        return;
    // The notifier watches a descriptor that stopping the daemon closes, so it goes first.
    m_notifier.reset();
    // libmicrohttpd stops only once no connection is suspended.
    for (MHD_Connection *connection : std::as_const(m_suspended))
        MHD_resume_connection(connection);
    m_suspended.clear();
    // Requests still open end here through onCompleted, which frees their Pending.
    MHD_stop_daemon(m_daemon);
}

bool LoopbackServer::listen()
{
    if (m_daemon)
        return false;
    // The port stays zero, so the system picks a free one, which is read back below.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No thread of its own: the daemon's epoll set is watched by this thread's event loop.
    // clang-format off
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &LoopbackGlue::onRequest, this,
        MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_URI_LOG_CALLBACK, &LoopbackGlue::onRequestLine, this,
        MHD_OPTION_NOTIFY_COMPLETED, &LoopbackGlue::onCompleted, this,
        MHD_OPTION_CONNECTION_TIMEOUT, 60u, // a client a test forgot is let go
        MHD_OPTION_END);
    // clang-format on
    if (!m_daemon)
        return false;
    const MHD_DaemonInfo *port = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    const MHD_DaemonInfo *epoll = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    // Without the port no URL can be built, and without the descriptor nothing would wake the
    // daemon, so a half-working one is stopped.
    if (!port || !epoll) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        return false;
    }
    m_port = port->port;
    m_notifier = std::make_unique<QSocketNotifier>(epoll->epoll_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &LoopbackServer::run);
    return true;
}

void LoopbackServer::run()
{
    if (!m_daemon)
        return;
    MHD_run(m_daemon);
    // Work left over (a connection that can go on writing) or a timeout comes back by timer;
    // new traffic wakes the notifier.
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    // The cap of 60 seconds keeps the value within an int; waking early only runs the daemon once
    // more and sets the timer anew. A timeout of 0 comes back on the next pass of the event loop,
    // and with none pending an older timer is stopped.
    if (MHD_get_timeout(m_daemon, &timeout) == MHD_YES)
        m_timer.start(int(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 60'000)));
    else
        m_timer.stop();
}

} // namespace orvo::test
