#pragma once

#include "buildStore.h"
#include "catalogueAnswers.h"
#include "webhooks.h"
#include "workerPool.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

struct MHD_Daemon;
struct MHD_Connection;

namespace orvo::server {

// An address with its prefix length: one proxy, or a network of them.
struct Subnet
{
    QHostAddress address;
    int bits = 0;
    bool contains(const QHostAddress &peer) const;
};
// "ADDR" or "ADDR/BITS" (IPv4 or IPv6, no names); nullopt with the reason when it is neither.
std::optional<Subnet> parseSubnet(const QString &text, QString *error);

struct ServerConfig
{
    QString root;  // the folder of builds
    QString index; // the SQLite index; empty: <root>/.orvo/index.sqlite
    QString database; // a postgresql:// URL: the index is there (several servers may share it)
    QHostAddress bind = QHostAddress::LocalHost; // the only address answered on
    quint16 port = 8080;                         // 0: any free port
    int pageSize = 10;                           // builds per catalogue page
    QUrl publicUrl; // base of the links; empty: chosen from the bind address (choosePublicUrl)

    // Limits (docs/catalogue-protocol.md, "Limits"). Whatever a client does, it holds at most
    // maxPerClient of maxConnections connections, each for at most headTimeoutMs before its
    // request head is whole, and none for longer than idleTimeoutS without a byte moving.
    int maxConnections = 4096;    // open connections in all; more are refused
    int maxPerClient = 16;        // open connections from one client address
    int headTimeoutMs = 10'000;   // whole request head, from connect or the end of the last answer;
                                  // shorter while more than half the connections are taken
    int idleTimeoutS = 30;        // nothing received or sent
    int maxHeadBytes = 16 * 1024; // request line and header fields
    // Proxies (nginx) whose connections carry many clients: connections from them are not
    // one client's; each request counts for the address in its X-Forwarded-For (the last
    // one, which the proxy itself wrote), while it is answered. Anyone else's
    // X-Forwarded-For means nothing.
    QList<Subnet> trustedProxies;

    // Uploads: the largest package taken, and what retention removes after each upload and at
    // start. nowMs and freeBytes stand in for the clock and the disk in tests.
    qint64 maxUpload = qint64(4) * 1024 * 1024 * 1024;
    // Uploads at once (more get 503 before their body is read); never more than the
    // connections less a quarter, which stay for reads. Each keeps up a rate of at least
    // uploadMinRate bytes/s averaged over uploadRateWindowMs, and ends within uploadTimeoutS.
    // uploadClockMs stands in for the steady clock of both in tests.
    int maxUploads = 8;
    qint64 uploadMinRate = 64 * 1024;
    qint64 uploadRateWindowMs = 30'000;
    int uploadTimeoutS = 3600;
    std::function<qint64()> uploadClockMs;
    Retention retention;
    std::function<qint64()> nowMs;
    std::function<qint64()> freeBytes;

    // Where uploads are announced, and how the outbox is sent (by every server with webhooks,
    // each call once).
    Webhooks webhooks;
    WebhookSending webhookSending;

    // HTTPS with this certificate chain and key (PEM); both empty: plain HTTP.
    QByteArray tlsCert;
    QByteArray tlsKey;
    // GnuTLS's priority string for HTTPS: what is offered and in whose order.
    QByteArray tlsPriority = kDefaultTlsPriority;
    // TLS 1.2 and 1.3 only, forward-secret key exchange and AEAD ciphers only (no RSA key
    // exchange, no CBC), in the server's order.
    static constexpr const char *kDefaultTlsPriority =
        "SECURE:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
        "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:%SERVER_PRECEDENCE";

    // The process ignores SIGPIPE (the program does; a test process need not): packages may
    // then go out with sendfile, which can raise it when a client leaves.
    bool sigpipeIgnored = false;
};

// The base of the links the server hands out when --public-url is not given: the bind
// address; for a wildcard, the first of this machine's addresses that another device can
// reach (IPv4 before IPv6, never loopback or IPv6 link-local), or loopback when there is none.
QUrl choosePublicUrl(const QHostAddress &bind, quint16 port,
                     const QList<QHostAddress> &machineAddresses);
// The addresses of this machine's interfaces that are up, in the system's order.
QList<QHostAddress> machineAddresses();
// Whether a URL's host is this machine only (a phone could never reach it).
bool isLoopbackUrl(const QUrl &url);

// The reference catalogue server: answers the catalogue question over HTTP/1.1 and serves the
// package files the builds name, takes uploads from CI and keeps the index of builds (see
// BuildStore). This is its socket front: HTTP itself (parsing, keep-alive, TLS, timeouts) is
// GNU libmicrohttpd's, on a thread of its own; the front accepts connections and holds the
// connection limits and head deadlines, checks request heads, streams upload bodies into a
// PackageUpload and sends package files. The answers are computed on libmicrohttpd's thread
// by the plain functions of catalogueAnswers.h, from the catalogue of the index's latest
// state.
class CatalogueServer
{
public:
    static constexpr int kMaxPageSize = 10'000;
    // With every connection taken, one that has waited this long for a request head gives way
    // to a newcomer.
    static constexpr int kEvictAfterMs = 500;

    explicit CatalogueServer(ServerConfig config);
    ~CatalogueServer();
    CatalogueServer(const CatalogueServer &) = delete;
    CatalogueServer &operator=(const CatalogueServer &) = delete;

    // Reads the folder and starts listening. Unusable metadata files are skipped and listed
    // in problems(); a missing folder, a bad limit or a busy port fails with the reason.
    bool start(QString *error);

    quint16 port() const { return m_port; }
    QUrl baseUrl() const;   // where this machine reaches the catalogue
    QUrl publicUrl() const; // base of the links in the answers
    bool publicUrlChosen() const { return m_config.publicUrl.isEmpty(); } // not --public-url
    // The catalogue now; valid until the next change (an upload, delete, pin or prune).
    const BuildFolder &folder() const { return *m_store.catalogue(); }
    BuildStore &store() { return m_store; }
    const QStringList &problems() const { return m_problems; }
    const QStringList &notes() const { return m_notes; } // limits adjusted at start
    const ServerConfig &config() const { return m_config; }
    WebhookSender *webhookSender() { return m_webhooks.get(); } // none without webhooks

    struct Response;
    struct Connection;

private:
    Response handle(MHD_Connection *connection, const QByteArray &method, const QByteArray &uri,
                    qint64 headBytes);
    Response sendFile(MHD_Connection *connection, const QString &file) const;
    bool hostAllowed(const QByteArray &host) const;
    // Checks the head of a request (ready, size, Host); a refusal, or none.
    std::optional<Reply> checkHead(MHD_Connection *connection, const QByteArray &method,
                                   const QByteArray &uri, qint64 headBytes) const;
    std::unique_ptr<PackageUpload> beginUpload(MHD_Connection *connection, Reply *refusal);
    qint64 uploadClock() const;
    // Sends a refusal while the body still streams in, and has the connection end soon;
    // false when it could not be sent (the connection then ends at once).
    bool answerMidBody(MHD_Connection *connection, const Reply &reply);
    // A request on a proxy's connection counts for the client it names, while it is
    // answered: the key it counts under (empty: not counted), or a refusal.
    std::optional<Reply> countForwarded(MHD_Connection *connection, QByteArray *counted);
    void forwardedEnded(const QByteArray &counted);
    bool trusted(const QHostAddress &peer) const;

    friend struct ServerGlue; // libmicrohttpd's callbacks, on its thread

    bool listen(QString *error);
    void acceptConnections(); // the acceptor thread
    void connectionEndedLocked(int fd);
    // Cuts the connection that has waited longest for a head, if it has waited long enough;
    // else how long until one has, in *wait.
    bool evictLocked(std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::duration *wait);
    void watchHeads(); // the head-deadline thread
    void headDone(MHD_Connection *connection);
    void headAwaited(MHD_Connection *connection);

    ServerConfig m_config;
    BuildStore m_store;
    std::unique_ptr<WebhookSender> m_webhooks; // stopped before the store closes
    QStringList m_problems;
    QStringList m_notes;
    QUrl m_publicUrl;
    quint16 m_port = 0;
    bool m_checkHost = false;
    bool m_tls = false;
    QList<QByteArray> m_allowedHosts;
    MHD_Daemon *m_daemon = nullptr;
    std::atomic<bool> m_ready = false;

    std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::unordered_set<Connection *> m_connections;
    QStringList m_startLog;
    bool m_starting = false;
    bool m_stopping = false;
    // Connections handed to libmicrohttpd and not yet ended: in all, per client address, and
    // the client of each socket.
    int m_open = 0;
    QHash<QByteArray, int> m_perClient;
    QHash<int, QByteArray> m_clientOf;
    std::thread m_watchdog;
    std::thread m_acceptor;
    int m_listenFd = -1;
    int m_stopFd = -1; // wakes the acceptor to stop
    PageCache m_pages;
    std::optional<AnswerContext> m_answers; // set at start, before m_ready
    int m_uploadCap = 0;         // uploads at once
    std::atomic<int> m_uploads = 0; // streaming now
    // Hashes and writes the uploads' packages; after the daemon in the destructor (its last
    // callbacks end the uploads).
    std::unique_ptr<WorkerPool> m_pool;
};

} // namespace orvo::server
