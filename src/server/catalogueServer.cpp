#include "catalogueServer.h"

#include "packageUpload.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QNetworkInterface>
#include <QTimeZone>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo::server {

using Clock = std::chrono::steady_clock;

// An answer as libmicrohttpd's response is made from it: a package file goes out from its
// descriptor.
struct CatalogueServer::Response : Reply
{
    Response() = default;
    Response(Reply reply) : Reply(std::move(reply)) {}
    int fd = -1; // a file to send instead of body, from offset, length bytes; owned
    qint64 offset = 0;
    qint64 length = 0;
};

// What the server knows of one open connection, for the head deadline.
struct CatalogueServer::Connection
{
    int fd = -1;
    bool awaitingHead = true;
    bool cut = false;
    bool proxied = false; // from a trusted proxy: its requests count per forwarded client
    Clock::time_point deadline;
    Clock::time_point awaitingSince; // when it began to wait for this head
};

namespace {

// The request as it arrived: the target before libmicrohttpd decodes it, so that an encoded
// slash or dot stays visible to the path checks.
struct Request
{
    QByteArray target;
    bool headSeen = false;
    bool answered = false;
    QByteArray counted; // the forwarded client it counts for while it is answered
    // Answered before its body was whole: what still comes is dropped, up to kLingerBytes,
    // while the client reads the answer; then the connection ends.
    qint64 lingered = -1;
    std::optional<Reply> refusal; // answered on the next call
    std::unique_ptr<PackageUpload> upload;
};

// After an answer sent before the body is whole: for how long (and how much at most) the
// rest of the body is dropped before the connection ends. Closing at once, with unread bytes,
// resets it, and a client still sending might lose the answer.
constexpr qint64 kLingerBytes = 64 * 1024 * 1024;
constexpr int kLingerMs = 2000;

// The key a client is counted under: IPv4 (also when mapped into IPv6) as its 4 bytes, IPv6
// as its 16.
QHostAddress plain(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(v4)
                                                                         : address;
}

QByteArray clientKey(const QHostAddress &address)
{
    const QHostAddress a = plain(address);
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = htonl(a.toIPv4Address());
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    }
    const Q_IPV6ADDR v6 = a.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), sizeof v6.c);
}

// The client a proxy names: the last address of the last X-Forwarded-For field (what the
// proxy itself appended; earlier ones are the client's own word). Null when there is none.
QHostAddress forwardedClient(MHD_Connection *connection)
{
    QByteArray last;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *out, MHD_ValueKind, const char *name, const char *value) {
            if (value && qstricmp(name, "X-Forwarded-For") == 0)
                *static_cast<QByteArray *>(out) = QByteArray(value);
            return MHD_YES;
        },
        &last);
    QByteArray hop = last.mid(last.lastIndexOf(',') + 1).trimmed();
    if (hop.startsWith('[')) { // "[v6]" or "[v6]:port"
        const qsizetype end = hop.indexOf(']');
        hop = end < 0 ? QByteArray() : hop.mid(1, end - 1);
    } else if (hop.count(':') == 1) { // "v4:port"
        hop.truncate(hop.indexOf(':'));
    }
    QHostAddress address;
    if (hop.isEmpty() || hop.size() > 64 || !address.setAddress(QString::fromLatin1(hop)))
        return {};
    return address;
}

QByteArray contentType(const QString &file)
{
    if (file.endsWith(QLatin1String(".apk")))
        return "application/vnd.android.package-archive";
    if (file.endsWith(QLatin1String(".plist")))
        return "application/xml";
    return "application/octet-stream";
}

QByteArray httpDate(qint64 secondsSinceEpoch)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, QTimeZone::utc());
    return QLocale::c()
        .toString(time, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

std::optional<qint64> parseHttpDate(const QByteArray &text)
{
    QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!time.isValid())
        return std::nullopt;
    time.setTimeZone(QTimeZone::utc());
    return time.toSecsSinceEpoch();
}

struct Range
{
    enum Kind
    {
        Whole,
        Part,
        Unsatisfiable
    } kind = Whole;
    qint64 first = 0, last = 0;
};

// One byte range of a file of `size` bytes. Several ranges, or another unit, get the whole
// file (a server may always do so); a bytes range that is malformed or starts past the end
// cannot be satisfied.
Range parseRange(const QByteArray &header, qint64 size)
{
    Range range;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return range;
    range.kind = Range::Unsatisfiable;
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray from = spec.left(dash).trimmed();
    const QByteArray to = spec.mid(dash + 1).trimmed();
    const auto number = [](const QByteArray &digits) -> std::optional<qint64> {
        if (digits.isEmpty() || digits.size() > 18)
            return std::nullopt;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        return digits.toLongLong();
    };
    if (from.isEmpty()) { // the last n bytes
        const auto count = number(to);
        if (!count || *count == 0 || size == 0)
            return range;
        range.first = std::max<qint64>(0, size - *count);
        range.last = size - 1;
    } else {
        const auto first = number(from);
        const auto last = to.isEmpty() ? std::optional<qint64>(size - 1) : number(to);
        if (!first || !last || *first >= size || *last < *first)
            return range;
        range.first = *first;
        range.last = std::min(*last, size - 1);
    }
    range.kind = Range::Part;
    return range;
}

QByteArray header(MHD_Connection *connection, const char *name)
{
    return QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name));
}

bool wildcard(const QHostAddress &address)
{
    return address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
           address == QHostAddress::AnyIPv6;
}

} // namespace

QUrl choosePublicUrl(const QHostAddress &bind, quint16 port,
                     const QList<QHostAddress> &machineAddresses)
{
    QHostAddress host = bind;
    if (wildcard(bind)) {
        // Bound to every address: advertise one that another device can reach. "::" alone is
        // IPv6 only, "0.0.0.0" IPv4 only; the dual wildcard takes IPv4 first.
        const bool v4 = bind != QHostAddress::AnyIPv6;
        const bool v6 = bind != QHostAddress::AnyIPv4;
        const auto pick = [&](QAbstractSocket::NetworkLayerProtocol protocol) {
            for (const QHostAddress &a : machineAddresses) {
                if (a.protocol() == protocol && !a.isLoopback() && !a.isLinkLocal() &&
                    !a.isMulticast() && !wildcard(a))
                    return a;
            }
            return QHostAddress();
        };
        host = v4 ? pick(QAbstractSocket::IPv4Protocol) : QHostAddress();
        if (host.isNull() && v6)
            host = pick(QAbstractSocket::IPv6Protocol);
        if (host.isNull())
            host = v4 ? QHostAddress(QHostAddress::LocalHost)
                      : QHostAddress(QHostAddress::LocalHostIPv6);
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host.toString());
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url;
}

QList<QHostAddress> machineAddresses()
{
    QList<QHostAddress> addresses;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            addresses.append(entry.ip());
    }
    return addresses;
}

bool isLoopbackUrl(const QUrl &url)
{
    const QString host = url.host().toLower();
    return QHostAddress(host).isLoopback() || host == u"localhost" ||
           host.endsWith(QLatin1String(".localhost"));
}

bool Subnet::contains(const QHostAddress &peer) const
{
    return plain(peer).isInSubnet(address, bits);
}

std::optional<Subnet> parseSubnet(const QString &text, QString *error)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString host = (slash < 0 ? text : text.left(slash)).trimmed();
    Subnet subnet;
    // Names are not taken: what a name stands for may change under a running server.
    if (!subnet.address.setAddress(host) || host.contains(QLatin1Char('%'))) {
        *error = QStringLiteral("\"%1\" is not an IP address, or one with /BITS").arg(text);
        return std::nullopt;
    }
    subnet.address = plain(subnet.address);
    const int most = subnet.address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    subnet.bits = most;
    if (slash >= 0) {
        const QString bits = text.mid(slash + 1).trimmed();
        bool ok = !bits.isEmpty() && bits.size() <= 3 &&
                  std::all_of(bits.begin(), bits.end(), [](QChar c) { return c.isDigit(); });
        subnet.bits = ok ? bits.toInt(&ok) : -1;
        if (!ok || subnet.bits < 0 || subnet.bits > most) {
            *error = QStringLiteral("\"%1\": the prefix length must lie between 0 and %2")
                         .arg(text)
                         .arg(most);
            return std::nullopt;
        }
    }
    return subnet;
}

// libmicrohttpd calls these on its thread; they hand over to the server object.
struct ServerGlue
{
    static MHD_Result queue(MHD_Connection *connection, CatalogueServer::Response reply)
    {
        MHD_Response *response = nullptr;
        if (reply.fd >= 0) {
            response = MHD_create_response_from_fd_at_offset64(uint64_t(reply.length), reply.fd,
                                                               uint64_t(reply.offset));
            if (!response)
                ::close(reply.fd);
        } else {
            response = MHD_create_response_from_buffer(size_t(reply.body.size()), reply.body.data(),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (!response)
            return MHD_NO; // out of memory: libmicrohttpd closes the connection
        // Over HTTPS, browsers are told to come back over HTTPS only.
        const MHD_ConnectionInfo *tls =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (tls && tls->tls_session)
            MHD_add_response_header(response, "Strict-Transport-Security", "max-age=31536000");
        // No answer is for a browser to sniff into another type (a package taken for a page).
        if (!std::any_of(reply.headers.cbegin(), reply.headers.cend(), [](const auto &header) {
                return header.first == "X-Content-Type-Options";
            }))
            MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        if (!reply.type.isEmpty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type.constData());
        for (const auto &[name, value] : std::as_const(reply.headers))
            MHD_add_response_header(response, name.constData(), value.constData());
        const MHD_Result queued = MHD_queue_response(connection, unsigned(reply.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    // An answer before the whole body is read: the connection ends after it, so the rest is
    // never read. Where libmicrohttpd cannot send it at this point, the connection ends
    // without one.
    static MHD_Result answerAndClose(MHD_Connection *connection, Reply reply)
    {
        reply.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
        return queue(connection, CatalogueServer::Response(std::move(reply)));
    }

    static qint64 headSize(MHD_Connection *connection, const char *method, const Request &request,
                           const char *version)
    {
        qint64 headBytes =
            qint64(qstrlen(method)) + request.target.size() + qint64(qstrlen(version)) + 4;
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void *sum, MHD_ValueKind, const char *name, const char *value) {
                *static_cast<qint64 *>(sum) += qint64(qstrlen(name) + qstrlen(value)) + 4;
                return MHD_YES;
            },
            &headBytes);
        return headBytes;
    }

    static MHD_Result onRequest(void *self, MHD_Connection *connection, const char *,
                                const char *method, const char *version, const char *data,
                                size_t *uploadSize, void **context)
    {
        auto *server = static_cast<CatalogueServer *>(self);
        auto *request = static_cast<Request *>(*context);
        if (!request) // the request line callback always runs first; this is only a guard
            *context = request = new Request;
        if (request->lingered >= 0) {
            request->lingered += qint64(*uploadSize);
            *uploadSize = 0;
            return request->lingered > kLingerBytes ? MHD_NO : MHD_YES;
        }
        if (request->answered) { // libmicrohttpd reads no body after an early answer
            *uploadSize = 0;
            return MHD_YES;
        }
        const QByteArray verb(method);
        const bool body = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                      MHD_HTTP_HEADER_TRANSFER_ENCODING) ||
                          header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH).toLongLong() != 0;
        if (!request->headSeen) {
            request->headSeen = true;
            server->headDone(connection);
            const qsizetype mark = request->target.indexOf('?');
            const QByteArray path = mark < 0 ? request->target : request->target.left(mark);
            request->refusal = server->countForwarded(connection, &request->counted);
            if (verb == "POST" && path == "/api/v1/builds") {
                // An upload: its body streams in through the next calls.
                Reply refusal;
                if (request->refusal)
                    refusal = *request->refusal;
                else if (const auto head =
                             server->checkHead(connection, verb, request->target,
                                               headSize(connection, method, *request, version)))
                    refusal = *head;
                else
                    request->upload = server->beginUpload(connection, &refusal);
                if (request->upload)
                    return MHD_YES;
                request->answered = true;
                *uploadSize = 0;
                return answerAndClose(connection, refusal);
            }
            // libmicrohttpd keeps a connection alive only when the answer comes after the
            // first call; requests that carry a body are answered (and closed) at once, so
            // that nobody streams a body for the server to read and drop.
            if ((verb == "GET" || verb == "HEAD") && !body)
                return MHD_YES;
        }
        if (PackageUpload *upload = request->upload.get()) {
            if (*uploadSize > 0) {
                const qint64 bytes = qint64(*uploadSize);
                *uploadSize = 0;
                upload->bodyBytes += bytes;
                if (!upload->refusal && upload->bodyBytes > upload->maxBody)
                    upload->refusal = error(
                        413,
                        QStringLiteral("the package is larger than %1 bytes").arg(upload->maxSize));
                if (!upload->refusal && upload->pace) {
                    const qint64 now = server->uploadClock();
                    upload->pace->received(bytes, now);
                    if (auto slow = upload->pace->fault(now))
                        upload->refusal = error(408, *slow);
                }
                if (!upload->refusal &&
                    upload->reader->feed(data, size_t(bytes)) == MultipartReader::Status::Malformed)
                    upload->refusal =
                        error(400, QStringLiteral("the body is not multipart/form-data"));
                if (!upload->refusal)
                    return MHD_YES;
                // Answered now, and the connection closed: the rest of the body is never read
                // (a chunked one may have no end).
                const Reply refusal = *upload->refusal;
                request->answered = true;
                request->upload.reset();
                if (!server->answerMidBody(connection, refusal))
                    return MHD_NO;
                request->lingered = 0;
                return MHD_YES;
            }
            Reply reply = uploadAnswer(*server->m_answers, *upload);
            request->answered = true;
            request->upload.reset();
            return queue(connection, reply);
        }
        if (request->refusal) {
            request->answered = true;
            *uploadSize = 0;
            return queue(connection, *request->refusal);
        }
        *uploadSize = 0;
        request->answered = true;

        CatalogueServer::Response reply =
            body && (verb == "GET" || verb == "HEAD")
                ? CatalogueServer::Response(
                      error(400, QStringLiteral("a GET or HEAD request carries no body")))
                : server->handle(connection, verb, request->target,
                                 headSize(connection, method, *request, version));
        return queue(connection, reply);
    }

    static void *onRequestLine(void *, const char *uri, MHD_Connection *)
    {
        auto *request = new Request;
        request->target = QByteArray(uri);
        return request;
    }

    static void onCompleted(void *self, MHD_Connection *connection, void **context,
                            MHD_RequestTerminationCode)
    {
        if (auto *request = static_cast<Request *>(*context); request && !request->counted.isEmpty())
            static_cast<CatalogueServer *>(self)->forwardedEnded(request->counted);
        delete static_cast<Request *>(*context);
        *context = nullptr;
        static_cast<CatalogueServer *>(self)->headAwaited(connection);
    }

    static void onConnection(void *self, MHD_Connection *connection, void **context,
                             MHD_ConnectionNotificationCode code)
    {
        auto *server = static_cast<CatalogueServer *>(self);
        std::lock_guard lock(server->m_mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *state = new CatalogueServer::Connection;
            const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            state->fd = info ? info->connect_fd : -1;
            const auto client = server->m_clientOf.constFind(state->fd);
            state->proxied = client != server->m_clientOf.cend() && client->isEmpty();
            state->awaitingSince = Clock::now();
            state->deadline =
                state->awaitingSince + std::chrono::milliseconds(server->m_config.headTimeoutMs);
            server->m_connections.insert(state);
            *context = state;
        } else {
            // Called before libmicrohttpd closes the socket: once this entry is gone, the
            // watchdog never touches the descriptor, which may be reused.
            auto *state = static_cast<CatalogueServer::Connection *>(*context);
            server->connectionEndedLocked(state ? state->fd : -1);
            server->m_connections.erase(state);
            delete state;
            *context = nullptr;
        }
    }

    static void onLog(void *self, const char *format, va_list arguments)
    {
        char line[512];
        std::vsnprintf(line, sizeof line, format, arguments);
        QString text = QString::fromLocal8Bit(line).trimmed();
        // How libmicrohttpd reports the end of a connection the server ended on purpose
        // (an answer before the body was whole).
        if (text.startsWith(QLatin1String("Application reported internal error")))
            return;
        auto *server = static_cast<CatalogueServer *>(self);
        {
            std::lock_guard lock(server->m_mutex);
            if (server->m_starting) {
                server->m_startLog.append(text);
                return;
            }
        }
        std::fprintf(stderr, "orvo_catalogue_server: %s\n", qPrintable(text));
    }
};

CatalogueServer::CatalogueServer(ServerConfig config) : m_config(std::move(config)) {}

CatalogueServer::~CatalogueServer()
{
    // The acceptor first (it hands connections to the daemon), then the daemon: its last
    // callbacks close every connection.
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_stopFd >= 0)
        (void)::eventfd_write(m_stopFd, 1);
    if (m_acceptor.joinable())
        m_acceptor.join();
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    for (Connection *state : m_connections)
        delete state;
}

bool CatalogueServer::start(QString *error)
{
    if (m_config.pageSize < 1 || m_config.pageSize > kMaxPageSize) {
        *error = QStringLiteral("the page size must lie between 1 and %1").arg(kMaxPageSize);
        return false;
    }
    if (m_config.maxConnections < 1 || m_config.maxPerClient < 1 || m_config.headTimeoutMs < 1 ||
        m_config.idleTimeoutS < 1 || m_config.maxHeadBytes < 1024 ||
        m_config.maxHeadBytes > 1024 * 1024) {
        *error = QStringLiteral("every limit must be at least 1 (the head size from 1024 to "
                                "1048576 bytes)");
        return false;
    }
    // Each connection may hold its socket and a package file: keep well inside the process's
    // open-file limit, so that running out of descriptors is not the way connections end.
    rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const int budget =
            int(std::max<rlim_t>(1, (files.rlim_cur - std::min<rlim_t>(files.rlim_cur, 64)) / 2));
        if (m_config.maxConnections > budget) {
            m_notes.append(QStringLiteral("at most %1 connections: the open-file limit is %2")
                               .arg(budget)
                               .arg(files.rlim_cur));
            m_config.maxConnections = budget;
        }
    }
    m_config.maxPerClient = std::min(m_config.maxPerClient, m_config.maxConnections);
    if (m_config.maxUploads < 1 || m_config.uploadMinRate < 0 ||
        m_config.uploadRateWindowMs < 1 || m_config.uploadTimeoutS < 1) {
        *error = QStringLiteral("uploads at once and their time limits must be at least 1 (the "
                                "least rate at least 0)");
        return false;
    }
    // A quarter of the connections stays for reads, whatever uploads come.
    m_uploadCap = std::min(m_config.maxUploads,
                           std::max(1, m_config.maxConnections - m_config.maxConnections / 4));
    if (m_uploadCap < m_config.maxUploads)
        m_notes.append(QStringLiteral("at most %1 uploads at once: a quarter of the %2 "
                                      "connections stays for reads")
                           .arg(m_uploadCap)
                           .arg(m_config.maxConnections));
    // One thread to hash and one to write per upload at most, not many more than the
    // processor can run.
    const int cores = int(std::max(2u, std::thread::hardware_concurrency()));
    m_pool = std::make_unique<WorkerPool>(std::min(2 * m_uploadCap, std::max(4, 2 * cores)));

    m_problems.clear();
    if (m_config.maxUpload < 1) {
        *error = QStringLiteral("the largest upload must be at least 1 byte");
        return false;
    }
    if (m_config.tlsCert.isEmpty() != m_config.tlsKey.isEmpty()) {
        *error = QStringLiteral("HTTPS needs both a certificate and its key");
        return false;
    }
    BuildStore::Options options;
    options.root = m_config.root;
    options.index = m_config.index;
    options.database = m_config.database;
    options.retention = m_config.retention;
    options.nowMs = m_config.nowMs;
    options.freeBytes = m_config.freeBytes;
    if (!m_store.open(options, &m_problems, error))
        return false;
    if (!m_config.webhooks.empty()) {
        m_webhooks = std::make_unique<WebhookSender>(m_store.index(), m_config.webhookSending);
        m_webhooks->start();
    }
    QString pruneError;
    const auto pruned = m_store.prune(false, &pruneError);
    if (!pruned)
        m_problems.append(QStringLiteral("retention: %1").arg(pruneError));
    else if (!pruned->empty())
        m_notes.append(QStringLiteral("retention removed %1 builds").arg(pruned->size()));

    // The server accepts connections itself and hands them to libmicrohttpd: libmicrohttpd
    // busy-waits when it runs out of descriptors with no connection open, this loop waits.
    if (!listen(error))
        return false;
    const bool tls = !m_config.tlsCert.isEmpty();
    const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC |
                           MHD_USE_ERROR_LOG | (tls ? MHD_USE_TLS : 0);
    // libmicrohttpd copies neither: they live in m_config while the daemon runs.
    m_tls = tls;
    if (tls) {
        // Checked here, so that a mistyped string is named, not just a daemon that won't start.
        gnutls_priority_t priority = nullptr;
        const char *wrong = nullptr;
        if (gnutls_priority_init(&priority, m_config.tlsPriority.constData(), &wrong) < 0) {
            *error = QStringLiteral("the TLS priority string is not one GnuTLS takes, at \"%1\"")
                         .arg(QString::fromUtf8(wrong ? wrong : m_config.tlsPriority.constData()));
            return false;
        }
        gnutls_priority_deinit(priority);
        m_config.tlsCert.append('\0');
        m_config.tlsKey.append('\0');
        m_config.tlsPriority.append('\0');
    }
    MHD_OptionItem tlsOptions[] = {
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, m_config.tlsCert.data()},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, m_config.tlsKey.data()},
        {MHD_OPTION_HTTPS_PRIORITIES, 0, m_config.tlsPriority.data()},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The head size limit is checked exactly on each request; libmicrohttpd's memory per
    // connection is the hard stop behind it, with room for the answer's own head.
    const size_t memory = size_t(m_config.maxHeadBytes) * 2 + 8 * 1024;
    {
        std::lock_guard lock(m_mutex);
        m_starting = true;
        m_startLog.clear();
    }
    // clang-format off
    m_daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr,
        &ServerGlue::onRequest, this,
        // The acceptor keeps to both caps; these are backstops, with room for connections that
        // have ended but that libmicrohttpd has not yet counted out.
        MHD_OPTION_CONNECTION_LIMIT, unsigned(m_config.maxConnections) + 16,
        // (None with trusted proxies: a proxy's connections are many clients'.)
        MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        m_config.trustedProxies.isEmpty() ? unsigned(m_config.maxPerClient) + 16 : 0u,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(m_config.idleTimeoutS),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory,
        MHD_OPTION_URI_LOG_CALLBACK, &ServerGlue::onRequestLine, this,
        MHD_OPTION_NOTIFY_COMPLETED, &ServerGlue::onCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &ServerGlue::onConnection, this,
        MHD_OPTION_EXTERNAL_LOGGER, &ServerGlue::onLog, this,
        MHD_OPTION_SIGPIPE_HANDLED_BY_APP, int(m_config.sigpipeIgnored),
        MHD_OPTION_ARRAY, tlsOptions,
        MHD_OPTION_END);
    // clang-format on
    {
        std::lock_guard lock(m_mutex);
        m_starting = false;
    }
    if (!m_daemon) {
        *error = QStringLiteral("cannot serve on %1 port %2: %3")
                     .arg(m_config.bind.toString())
                     .arg(m_port)
                     .arg(m_startLog.isEmpty() ? QStringLiteral("libmicrohttpd did not start")
                                               : m_startLog.join(QLatin1Char(' ')));
        return false;
    }

    m_publicUrl = m_config.publicUrl;
    if (m_publicUrl.isEmpty()) {
        m_publicUrl = choosePublicUrl(m_config.bind, m_port, machineAddresses());
        if (tls)
            m_publicUrl.setScheme(QStringLiteral("https"));
    }
    // Bound to loopback, only this machine's names are answered: a web page that renames its
    // own host to 127.0.0.1 (DNS rebinding) must not read the catalogue through the browser.
    m_checkHost = m_config.bind.isLoopback();
    m_allowedHosts = {"localhost", m_config.bind.toString().toLatin1()};
    if (m_config.bind.protocol() == QAbstractSocket::IPv6Protocol)
        m_allowedHosts.append('[' + m_config.bind.toString().toLatin1() + ']');
    if (!m_publicUrl.host().isEmpty())
        m_allowedHosts.append(QUrl::toAce(m_publicUrl.host()).toLower());
    if (m_publicUrl.host().contains(QLatin1Char(':')))
        m_allowedHosts.append('[' + m_publicUrl.host().toLatin1().toLower() + ']');

    m_answers.emplace(AnswerContext{m_store, m_publicUrl, m_config.pageSize, m_pages,
                                    m_webhooks ? &m_config.webhooks : nullptr, m_webhooks.get()});
    m_ready.store(true, std::memory_order_release); // what the answers need is set
    m_watchdog = std::thread([this] { watchHeads(); });
    m_acceptor = std::thread([this] { acceptConnections(); });
    return true;
}

bool CatalogueServer::listen(QString *error)
{
    sockaddr_storage storage = {};
    socklen_t length = 0;
    const bool v4 = m_config.bind.protocol() == QAbstractSocket::IPv4Protocol;
    if (v4) {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(m_config.port);
        a->sin_addr.s_addr = htonl(m_config.bind.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(m_config.port);
        if (m_config.bind != QHostAddress::Any) {
            const Q_IPV6ADDR bytes = m_config.bind.toIPv6Address();
            memcpy(&a->sin6_addr, &bytes, sizeof bytes);
        }
        length = sizeof(sockaddr_in6);
    }
    const auto fail = [&](const char *step) {
        *error = QStringLiteral("cannot listen on %1 port %2: %3 failed: %4")
                     .arg(m_config.bind.toString())
                     .arg(m_config.port)
                     .arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    m_listenFd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail("socket");
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!v4) {
        // "::" alone is every address of both families; any other IPv6 address is IPv6 only.
        const int only = m_config.bind == QHostAddress::Any ? 0 : 1;
        ::setsockopt(m_listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&storage), length) != 0)
        return fail("bind");
    if (::listen(m_listenFd, SOMAXCONN) != 0)
        return fail("listen");
    length = sizeof storage;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return fail("getsockname");
    m_port = ntohs(v4 ? reinterpret_cast<sockaddr_in *>(&storage)->sin_port
                      : reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0)
        return fail("eventfd");
    return true;
}

void CatalogueServer::connectionEndedLocked(int fd)
{
    // With m_mutex held, before libmicrohttpd closes the socket (its number is still ours).
    const auto client = m_clientOf.constFind(fd);
    if (client == m_clientOf.cend())
        return;
    if (!client->isEmpty() && --m_perClient[*client] <= 0)
        m_perClient.remove(*client);
    m_clientOf.erase(client);
    --m_open;
    m_wake.notify_all();
}

bool CatalogueServer::evictLocked(Clock::time_point now, Clock::duration *wait)
{
    // The connection that has waited longest for a request head (a head that trickles in, a
    // kept-alive connection with nothing to ask), once it has waited kEvictAfterMs.
    Connection *oldest = nullptr;
    for (Connection *state : m_connections) {
        if (state->awaitingHead && !state->cut && state->fd >= 0 &&
            (!oldest || state->awaitingSince < oldest->awaitingSince))
            oldest = state;
    }
    if (!oldest)
        return false;
    const Clock::time_point due = oldest->awaitingSince + std::chrono::milliseconds(kEvictAfterMs);
    if (now < due) {
        *wait = due - now;
        return false;
    }
    oldest->cut = true;
    ::shutdown(oldest->fd, SHUT_RDWR);
    return true;
}

void CatalogueServer::acceptConnections()
{
    // Accepts while fewer than maxConnections are open and while the process has descriptors
    // to spare. With the table full and a connection waiting to come in, the open connection
    // that has waited longest for a request head gives way (so that clients holding
    // connections open with slow heads, from however many addresses, cannot keep others
    // out); with none to give way, the newcomer waits in the system's queue until a connection
    // ends. Out of descriptors, it waits for a connection to end, or a second, before it tries
    // again: never a loop of failing accept calls.
    bool outOfFiles = false;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            while (!m_stopping && outOfFiles) {
                // A connection that ends gives a descriptor back; after a second without one,
                // descriptors may have come back some other way.
                m_wake.wait_for(lock, std::chrono::seconds(1));
                outOfFiles = false;
            }
            if (m_stopping)
                return;
        }
        pollfd waits[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents)
            return;
        if (!waits[0].revents)
            continue;
        {
            std::unique_lock lock(m_mutex);
            if (m_open >= m_config.maxConnections) {
                Clock::duration wait = std::chrono::seconds(1);
                evictLocked(Clock::now(), &wait);
                // Until a connection ends (the one cut, or another), or one may be cut.
                m_wake.wait_for(lock, std::min<Clock::duration>(wait, std::chrono::seconds(1)),
                                [&] { return m_stopping || m_open < m_config.maxConnections; });
                continue;
            }
        }
        sockaddr_storage address = {};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
                std::fprintf(stderr,
                             "orvo_catalogue_server: cannot accept a connection: %s; waiting "
                             "for a connection to end\n",
                             std::strerror(code));
                std::lock_guard lock(m_mutex);
                outOfFiles = true;
            }
            continue; // EAGAIN, a client that left before the accept, ...
        }
        // One client past its cap is closed at once; the others are not kept waiting. A
        // trusted proxy's connections are nobody's: its requests count for the clients it
        // names (countForwarded).
        const QHostAddress peer(reinterpret_cast<const sockaddr *>(&address));
        const QByteArray client = trusted(peer) ? QByteArray() : clientKey(peer);
        {
            std::lock_guard lock(m_mutex);
            if (!client.isEmpty() && m_perClient.value(client) >= m_config.maxPerClient) {
                ::close(fd);
                continue;
            }
            ++m_open;
            if (!client.isEmpty())
                ++m_perClient[client];
            m_clientOf.insert(fd, client);
        }
        if (MHD_add_connection(m_daemon, fd, reinterpret_cast<const sockaddr *>(&address),
                               length) != MHD_YES) {
            std::lock_guard lock(m_mutex);
            connectionEndedLocked(fd); // libmicrohttpd has closed it
        }
    }
}

QUrl CatalogueServer::baseUrl() const
{
    QHostAddress host = m_config.bind;
    if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4)
        host = QHostAddress::LocalHost;
    else if (host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHostIPv6;
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host.toString());
    url.setPort(port());
    url.setPath(QStringLiteral("/"));
    return url;
}

QUrl CatalogueServer::publicUrl() const
{
    return m_publicUrl;
}

void CatalogueServer::headDone(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context)
        return;
    std::lock_guard lock(m_mutex);
    static_cast<Connection *>(info->socket_context)->awaitingHead = false;
}

void CatalogueServer::headAwaited(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context)
        return;
    std::lock_guard lock(m_mutex);
    auto *state = static_cast<Connection *>(info->socket_context);
    state->awaitingHead = true;
    state->awaitingSince = Clock::now();
    // More than half the table taken: the deadline shrinks with the room left, down to a
    // tenth at a full table, so that heads trickling in from many addresses leave early.
    qint64 timeout = m_config.headTimeoutMs;
    const qint64 cap = m_config.maxConnections;
    if (m_open * 2 > cap)
        timeout = std::max(timeout / 10, timeout * (cap - m_open) * 2 / cap);
    state->deadline = state->awaitingSince + std::chrono::milliseconds(timeout);
}

void CatalogueServer::watchHeads()
{
    // libmicrohttpd's timeout restarts on every byte; this deadline does not. A connection
    // whose head is not whole in time is shut down; libmicrohttpd then sees it end and
    // cleans it up on its own thread.
    const auto tick = std::chrono::milliseconds(std::clamp(m_config.headTimeoutMs / 4, 10, 250));
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, tick);
        const Clock::time_point now = Clock::now();
        for (Connection *state : m_connections) {
            if (state->awaitingHead && !state->cut && state->fd >= 0 && now >= state->deadline) {
                state->cut = true;
                ::shutdown(state->fd, SHUT_RDWR);
            }
        }
    }
}

bool CatalogueServer::hostAllowed(const QByteArray &host) const
{
    if (!m_checkHost)
        return true;
    QByteArray name = host.trimmed().toLower();
    // Without the port: "[::1]:8080", "127.0.0.1:8080", "localhost".
    const qsizetype colon = name.lastIndexOf(':');
    if (colon >= 0 &&
        (name.startsWith('[') ? name.lastIndexOf(']') < colon : name.indexOf(':') == colon))
        name.truncate(colon);
    if (name.endsWith('.')) // the fully qualified spelling of the same name
        name.chop(1);
    return m_allowedHosts.contains(name);
}

std::optional<Reply> CatalogueServer::checkHead(MHD_Connection *connection, const QByteArray &,
                                                const QByteArray &uri, qint64 headBytes) const
{
    // The port is known only once listening; the links and names come after it.
    if (!m_ready.load(std::memory_order_acquire))
        return error(503, QStringLiteral("starting"));
    if (headBytes > m_config.maxHeadBytes)
        return error(431, QStringLiteral("request head too large"));
    const QByteArray host = header(connection, MHD_HTTP_HEADER_HOST);
    if (m_checkHost && host.isEmpty())
        return error(400, QStringLiteral("the Host header is missing"));
    if (!hostAllowed(host))
        return error(421, QStringLiteral("this server answers only as %1")
                              .arg(QString::fromLatin1(m_allowedHosts.join(", "))));
    // Only origin-form targets: an absolute URL names some other server.
    if (!uri.startsWith('/'))
        return error(400, QStringLiteral("the request target must be a path"));
    return std::nullopt;
}

CatalogueServer::Response CatalogueServer::handle(MHD_Connection *connection,
                                                  const QByteArray &method, const QByteArray &uri,
                                                  qint64 headBytes)
{
    if (auto refusal = checkHead(connection, method, uri, headBytes))
        return *refusal;
    const qsizetype mark = uri.indexOf('?');
    Question question;
    question.method = method;
    question.path = mark < 0 ? uri : uri.left(mark);
    question.query = mark < 0 ? QByteArray() : uri.mid(mark + 1);
    question.accept = header(connection, MHD_HTTP_HEADER_ACCEPT);
    question.ifNoneMatch = header(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    question.authorization = header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
    Reply reply = answer(*m_answers, question);
    if (!reply.file.isEmpty())
        return sendFile(connection, reply.file);
    return reply;
}

CatalogueServer::Response CatalogueServer::sendFile(MHD_Connection *connection,
                                                    const QString &file) const
{
    const Response missing = error(404, QStringLiteral("not found"));
    FileFacts facts;
    QString problem;
    const int fd = openInside(m_store.root(), file, &facts, &problem);
    if (fd < 0)
        return missing;

    const QByteArray tag = '"' + QByteArray::number(facts.inode, 16) + '-' +
                           QByteArray::number(facts.size, 16) + '-' +
                           QByteArray::number(facts.modifiedNs, 16) + '"';
    const qint64 modified = facts.modifiedNs / 1'000'000'000;
    const QByteArray lastModified = httpDate(modified);
    Response reply;
    reply.type = contentType(file);
    reply.headers = {{"ETag", tag}, {"Last-Modified", lastModified}, {"Accept-Ranges", "bytes"}};

    // Revalidation: If-None-Match decides when present, If-Modified-Since otherwise.
    const QByteArray noneMatch = header(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    const auto since = parseHttpDate(header(connection, MHD_HTTP_HEADER_IF_MODIFIED_SINCE));
    if (noneMatch.isEmpty() ? (since && modified <= *since) : tagListed(noneMatch, tag)) {
        ::close(fd);
        reply.status = 304;
        reply.type.clear();
        return reply;
    }

    Range range;
    const QByteArray rangeHeader = header(connection, MHD_HTTP_HEADER_RANGE);
    const QByteArray ifRange = header(connection, MHD_HTTP_HEADER_IF_RANGE).trimmed();
    // A range of a file that has changed since the client's copy would mix two files.
    if (!rangeHeader.isEmpty() && (ifRange.isEmpty() || ifRange == tag || ifRange == lastModified))
        range = parseRange(rangeHeader, facts.size);
    switch (range.kind) {
    case Range::Unsatisfiable:
        ::close(fd);
        reply = error(416, QStringLiteral("the range lies outside the file"));
        reply.headers = {{"Content-Range", "bytes */" + QByteArray::number(facts.size)},
                         {"ETag", tag}};
        return reply;
    case Range::Part:
        reply.status = 206;
        reply.offset = range.first;
        reply.length = range.last - range.first + 1;
        reply.headers.append(std::pair<QByteArray, QByteArray>(
            "Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                 QByteArray::number(range.last) + '/' +
                                 QByteArray::number(facts.size)));
        break;
    case Range::Whole:
        reply.length = facts.size;
        break;
    }
    reply.fd = fd;
    return reply;
}

std::unique_ptr<PackageUpload> CatalogueServer::beginUpload(MHD_Connection *connection,
                                                            Reply *refusal)
{
    const auto token =
        authorize(m_store, header(connection, MHD_HTTP_HEADER_AUTHORIZATION), refusal);
    if (!token)
        return nullptr;
    const QByteArray type = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE).trimmed().toLower();
    if (!type.startsWith("multipart/form-data")) {
        *refusal = error(415, QStringLiteral("an upload is multipart/form-data"));
        return nullptr;
    }
    // The fields and the parts' heads come on top of the package.
    const QByteArray length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    constexpr qint64 kFormBytes = 1024 * 1024;
    if (!length.isEmpty() && length.toLongLong() > m_config.maxUpload + kFormBytes) {
        *refusal = error(
            413, QStringLiteral("the package is larger than %1 bytes").arg(m_config.maxUpload));
        return nullptr;
    }
    const QByteArray boundary =
        MultipartReader::boundaryOf(header(connection, MHD_HTTP_HEADER_CONTENT_TYPE).trimmed());
    if (boundary.isEmpty()) {
        *refusal = error(400, QStringLiteral("the multipart body has no boundary"));
        return nullptr;
    }
    // The disk keeps its free-space floor: a package that would take it below is refused
    // now when its size is known, and stops when it gets there otherwise.
    const qint64 floor = m_config.retention.minFreeBytes;
    if (floor > 0 && m_store.freeBytes() - std::max<qint64>(0, length.toLongLong()) < floor) {
        *refusal = error(507, QStringLiteral("the disk is nearly full: the package would leave "
                                             "less free than the server keeps free"));
        return nullptr;
    }
    // Before the body is read: a client that sends the next upload later loses nothing.
    if (m_uploads.fetch_add(1) >= m_uploadCap) {
        m_uploads.fetch_sub(1);
        *refusal = error(503, QStringLiteral("%1 uploads are under way: try again shortly")
                                  .arg(m_uploadCap));
        refusal->headers.append(std::pair<QByteArray, QByteArray>("Retry-After", "5"));
        return nullptr;
    }
    std::shared_ptr<void> slot(nullptr, [this](void *) { m_uploads.fetch_sub(1); });
    auto upload = std::make_unique<PackageUpload>(*m_pool);
    upload->slot = std::move(slot);
    if (floor > 0)
        upload->room = [this, floor, unchecked = qint64(0)](qint64 bytes) mutable {
            // The disk is asked once a mebibyte, not for every piece of the body.
            unchecked += bytes;
            if (unchecked < qint64(PackageUpload::kChunk))
                return true;
            const qint64 due = std::exchange(unchecked, 0);
            return m_store.freeBytes() - due >= floor;
        };
    const qint64 now = uploadClock();
    upload->pace.emplace(m_config.uploadMinRate, m_config.uploadRateWindowMs,
                         qint64(m_config.uploadTimeoutS) * 1000, now);
    if (!upload->sha256) {
        *refusal = error(500, QStringLiteral("cannot compute SHA-256"));
        return nullptr;
    }
    upload->token = *token;
    upload->maxSize = m_config.maxUpload;
    upload->maxBody = m_config.maxUpload + kFormBytes;
    QByteArray name = QFile::encodeName(m_store.tempFolder()) + "/upload-XXXXXX";
    upload->fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (upload->fd < 0) {
        *refusal = error(507, QStringLiteral("cannot store the package: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return nullptr;
    }
    upload->temp = QFile::decodeName(name);
    // A refused package of hundreds of megabytes is not removed on this thread.
    upload->discard = [store = &m_store](const QString &file) { return store->discard(file); };
    upload->busy = m_store.holdTrash();
    upload->reader.emplace(boundary, upload.get());
    return upload;
}

bool CatalogueServer::answerMidBody(MHD_Connection *connection, const Reply &reply)
{
    // libmicrohttpd takes an answer only before the body or after all of it, and a chunked
    // body may never end: the answer is written here, between its reads (it writes nothing
    // while a body comes in), and the connection ends soon after.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                       QByteArray(MHD_get_reason_phrase_for(unsigned(reply.status))) + "\r\n";
    if (!reply.type.isEmpty())
        bytes += "Content-Type: " + reply.type + "\r\n";
    for (const auto &[name, value] : reply.headers)
        bytes += name + ": " + value + "\r\n";
    // The headers queue() adds to every answer.
    if (m_tls)
        bytes += "Strict-Transport-Security: max-age=31536000\r\n";
    if (!std::any_of(reply.headers.cbegin(), reply.headers.cend(),
                     [](const auto &header) { return header.first == "X-Content-Type-Options"; }))
        bytes += "X-Content-Type-Options: nosniff\r\n";
    bytes += "Content-Length: " + QByteArray::number(reply.body.size()) +
             "\r\nConnection: close\r\n\r\n" + reply.body;
    const MHD_ConnectionInfo *fdInfo =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!fdInfo)
        return false;
    const int fd = fdInfo->connect_fd;
    // A small answer on a connection that has sent nothing since its head: the socket's
    // buffer takes it whole; what it does not take is lost with the connection.
    bool sent = false;
    if (m_tls) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        auto session = info ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
        sent = session && gnutls_record_send(session, bytes.constData(), size_t(bytes.size())) ==
                              ssize_t(bytes.size());
    } else {
        sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               ssize_t(bytes.size());
        if (sent)
            ::shutdown(fd, SHUT_WR);
    }
    if (!sent)
        return false;
    // The head-deadline watchdog ends it: the client has a moment to read the answer.
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context) {
        std::lock_guard lock(m_mutex);
        auto *state = static_cast<Connection *>(info->socket_context);
        state->awaitingHead = true;
        state->awaitingSince = Clock::now();
        state->deadline = state->awaitingSince + std::chrono::milliseconds(kLingerMs);
    }
    return true;
}

qint64 CatalogueServer::uploadClock() const
{
    if (m_config.uploadClockMs)
        return m_config.uploadClockMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

bool CatalogueServer::trusted(const QHostAddress &peer) const
{
    return std::any_of(m_config.trustedProxies.begin(), m_config.trustedProxies.end(),
                       [&](const Subnet &proxy) { return proxy.contains(peer); });
}

std::optional<Reply> CatalogueServer::countForwarded(MHD_Connection *connection,
                                                     QByteArray *counted)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context ||
        !static_cast<Connection *>(info->socket_context)->proxied)
        return std::nullopt;
    // No forwarded address: the proxy asks for itself.
    QHostAddress client = forwardedClient(connection);
    if (client.isNull()) {
        const MHD_ConnectionInfo *address =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (address && address->client_addr)
            client = QHostAddress(address->client_addr);
    }
    const QByteArray key = clientKey(client);
    std::lock_guard lock(m_mutex);
    int &open = m_perClient[key];
    if (open >= m_config.maxPerClient) {
        Reply refusal = error(429, QStringLiteral("more than %1 requests at once from %2")
                                       .arg(m_config.maxPerClient)
                                       .arg(plain(client).toString()));
        refusal.headers.append(std::pair<QByteArray, QByteArray>("Retry-After", "1"));
        return refusal;
    }
    ++open;
    *counted = key;
    return std::nullopt;
}

void CatalogueServer::forwardedEnded(const QByteArray &counted)
{
    std::lock_guard lock(m_mutex);
    const auto open = m_perClient.find(counted);
    if (open != m_perClient.end() && --*open <= 0)
        m_perClient.erase(open);
}

} // namespace orvo::server
