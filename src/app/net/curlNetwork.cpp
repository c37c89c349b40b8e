#include "net/transfer.h"

#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <curl/curl.h>
#include <mutex>
#include <vector>

namespace orvo::net {

namespace {

void globalInit()
{
    // curl_global_init is thread-safe in this libcurl (7.84 and later); once per process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlNetwork;

// One easy handle and what its caller hears. Owned by the network, so that a caller who drops
// its Transfer inside one of curl's callbacks never pulls the handle from under curl.
struct Easy
{
    CurlNetwork *network = nullptr;
    CURL *curl = nullptr;
    Handler handler;
    curl_slist *headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    bool added = false;    // in the multi handle
    bool released = false; // the caller dropped it: no more calls
    bool finished = false;
    bool stopped = false; // a handler stopped it
    bool sawHead = false; // some line of a head arrived
    QByteArray httpVersion;
};

class CurlTransfer final : public Transfer
{
public:
    explicit CurlTransfer(Easy *easy) : m_easy(easy) {}
    ~CurlTransfer() override;
    void pause() override;
    void resume() override;

private:
    Easy *m_easy;
};

// Both kinds of notifier of one socket curl watches.
struct Watch
{
    curl_socket_t fd = CURL_SOCKET_BAD;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

class CurlNetwork final : public QObject, public Network
{
public:
    CurlNetwork()
    {
        globalInit();
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlNetwork::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlNetwork::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this,
                         [this] { action(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~CurlNetwork() override
    {
        m_timer.stop();
        for (Easy *easy : std::as_const(m_easies)) {
            if (easy->added)
                curl_multi_remove_handle(m_multi, easy->curl);
            easy->added = false;
            easy->network = nullptr; // a Transfer still held frees only its own part
            destroy(easy, /*keepRecord=*/true);
        }
        curl_multi_cleanup(m_multi);
        for (Watch *watch : std::as_const(m_watches))
            dropWatch(watch);
    }

    std::unique_ptr<Transfer> start(const Request &request, Handler handler) override
    {
        auto *easy = new Easy;
        easy->network = this;
        easy->handler = std::move(handler);
        easy->curl = curl_easy_init();
        configure(*easy, request);
        m_easies.push_back(easy);
        if (m_depth > 0)
            m_pendingAdds.push_back(easy); // curl refuses calls from inside its callbacks
        else
            add(easy);
        return std::make_unique<CurlTransfer>(easy);
    }

    void release(Easy *easy)
    {
        easy->released = true;
        if (m_depth > 0) {
            // Inside one of its callbacks: curl lets go of it once the call has returned.
            m_pendingReleases.push_back(easy);
            return;
        }
        remove(easy);
    }

    void resume(Easy *easy)
    {
        if (easy->released || easy->finished || !easy->added)
            return;
        if (m_depth > 0) {
            QPointer<CurlNetwork> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, easy] {
                    if (self && std::find(self->m_easies.begin(), self->m_easies.end(), easy) !=
                                    self->m_easies.end())
                        self->resume(easy);
                },
                Qt::QueuedConnection);
            return;
        }
        ++m_busy;
        ++m_depth;
        curl_easy_pause(easy->curl, CURLPAUSE_CONT);
        --m_depth;
        settle();
        --m_busy;
    }

    // Inside one of its own notifiers' or its timer's signals (callers' handlers included).
    bool busy() const { return m_busy > 0; }

private:
    void configure(Easy &easy, const Request &request)
    {
        CURL *c = easy.curl;
        const QByteArray url = request.url.toEncoded();
        curl_easy_setopt(c, CURLOPT_URL, url.constData()); // copied by curl
        curl_easy_setopt(c, CURLOPT_PRIVATE, &easy);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, easy.error);
        // http and https only, on the first request as on any hop (none is followed here).
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.constData());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeoutMs));
        curl_easy_setopt(
            c, CURLOPT_BUFFERSIZE,
            long(std::clamp<qint64>(request.bufferBytes, 16 * 1024, CURL_MAX_READ_SIZE)));
        // The proxy's own answer to CONNECT is no part of the server's head.
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (request.rawChunks)
            curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
        if (!request.extraCaPem.isEmpty()) {
            curl_blob blob{const_cast<char *>(request.extraCaPem.constData()),
                           size_t(request.extraCaPem.size()), CURL_BLOB_COPY};
            curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
        }
        for (const auto &[name, value] : request.headers)
            easy.headers = curl_slist_append(easy.headers, (name + ": " + value).constData());
        if (easy.headers)
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CurlNetwork::onHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &easy);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlNetwork::onBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &easy);
    }

    void add(Easy *easy)
    {
        if (easy->released)
            return;
        if (curl_multi_add_handle(m_multi, easy->curl) != CURLM_OK) {
            // Reported from the event loop, as every ending is.
            easy->finished = true;
            QPointer<CurlNetwork> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, easy] {
                    if (!self || std::find(self->m_easies.begin(), self->m_easies.end(), easy) ==
                                     self->m_easies.end())
                        return;
                    Outcome outcome;
                    outcome.kind = Outcome::Kind::Other;
                    outcome.message = QStringLiteral("the transfer could not be started");
                    self->finish(easy, outcome);
                },
                Qt::QueuedConnection);
            return;
        }
        easy->added = true;
    }

    void remove(Easy *easy)
    {
        if (easy->added)
            curl_multi_remove_handle(m_multi, easy->curl);
        easy->added = false;
        m_easies.erase(std::remove(m_easies.begin(), m_easies.end(), easy), m_easies.end());
        m_pendingAdds.erase(std::remove(m_pendingAdds.begin(), m_pendingAdds.end(), easy),
                            m_pendingAdds.end());
        destroy(easy, false);
    }

    static void destroy(Easy *easy, bool keepRecord)
    {
        if (easy->curl)
            curl_easy_cleanup(easy->curl);
        easy->curl = nullptr;
        curl_slist_free_all(easy->headers);
        easy->headers = nullptr;
        easy->handler = {};
        // A record the caller still points at (its Transfer) is freed when that goes.
        if (!keepRecord || easy->released)
            delete easy;
    }

    void action(curl_socket_t fd, int mask)
    {
        int running = 0;
        ++m_busy;
        ++m_depth;
        curl_multi_socket_action(m_multi, fd, mask, &running);
        --m_depth;
        settle();
        --m_busy;
    }

    // After curl's calls: what was asked inside its callbacks, then the transfers that ended.
    void settle()
    {
        if (m_depth > 0)
            return;
        const auto releases = std::exchange(m_pendingReleases, {});
        for (Easy *easy : releases)
            remove(easy);
        const auto adds = std::exchange(m_pendingAdds, {});
        for (Easy *easy : adds)
            add(easy);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Easy *easy = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &easy);
            const CURLcode code = message->data.result;
            if (!easy)
                continue;
            curl_multi_remove_handle(m_multi, easy->curl);
            easy->added = false;
            easy->finished = true;
            if (easy->released || easy->stopped)
                continue;
            finish(easy, outcomeOf(*easy, code));
        }
    }

    void finish(Easy *easy, const Outcome &outcome)
    {
        if (easy->released)
            return;
        easy->finished = true;
        // The handler may drop the transfer, and with it this very function object.
        auto done = std::move(easy->handler.done);
        easy->handler = {};
        if (done)
            done(outcome);
    }

    static Outcome outcomeOf(const Easy &easy, CURLcode code)
    {
        Outcome outcome;
        outcome.httpVersion = easy.httpVersion;
        const QString text = easy.error[0] ? QString::fromLocal8Bit(easy.error).trimmed()
                                           : QString::fromLatin1(curl_easy_strerror(code));
        switch (code) {
        case CURLE_OK:
            outcome.kind = Outcome::Kind::Done;
            return outcome;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_UNSUPPORTED_PROTOCOL:
            outcome.kind = Outcome::Kind::Connect;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            outcome.kind = Outcome::Kind::Timeout;
            break;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            outcome.kind = Outcome::Kind::Cut;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            outcome.kind = easy.sawHead ? Outcome::Kind::Other : Outcome::Kind::NotHttp;
            break;
        default:
            outcome.kind = Outcome::Kind::Other;
            break;
        }
        // An answer that is not HTTP is refused by curl as HTTP/0.9.
        if (!easy.sawHead && text.contains(QLatin1String("HTTP/0.9")))
            outcome.kind = Outcome::Kind::NotHttp;
        // curl names the proxy as it was given, password and all.
        outcome.message = withoutUserInfo(text);
        return outcome;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *user)
    {
        auto *easy = static_cast<Easy *>(user);
        const size_t bytes = size * count;
        if (easy->released || easy->stopped)
            return 0;
        easy->sawHead = true;
        const QByteArrayView line(data, qsizetype(bytes));
        if (line.startsWith("HTTP/")) {
            const qsizetype space = line.indexOf(' ');
            easy->httpVersion = line.sliced(5, space < 5 ? 0 : space - 5).toByteArray();
        }
        if (easy->handler.header && !easy->handler.header(line)) {
            easy->stopped = true;
            return 0;
        }
        return easy->released ? 0 : bytes;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *user)
    {
        auto *easy = static_cast<Easy *>(user);
        const size_t bytes = size * count;
        if (easy->released || easy->stopped)
            return CURL_WRITEFUNC_ERROR;
        if (!easy->handler.body || bytes == 0)
            return bytes;
        switch (easy->handler.body(data, qsizetype(bytes))) {
        case Handler::Take::Continue:
            return easy->released ? CURL_WRITEFUNC_ERROR : bytes;
        case Handler::Take::Pause:
            return CURL_WRITEFUNC_PAUSE;
        case Handler::Take::Stop:
            break;
        }
        easy->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }

    static int onTimer(CURLM *, long timeoutMs, void *user)
    {
        auto *self = static_cast<CurlNetwork *>(user);
        if (timeoutMs < 0)
            self->m_timer.stop();
        else
            self->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    static int onSocket(CURL *, curl_socket_t fd, int what, void *user, void *socketData)
    {
        auto *self = static_cast<CurlNetwork *>(user);
        auto *watch = static_cast<Watch *>(socketData);
        if (what == CURL_POLL_REMOVE) {
            if (watch) {
                self->m_watches.erase(
                    std::remove(self->m_watches.begin(), self->m_watches.end(), watch),
                    self->m_watches.end());
                dropWatch(watch);
                curl_multi_assign(self->m_multi, fd, nullptr);
            }
            return 0;
        }
        if (!watch) {
            watch = new Watch;
            watch->fd = fd;
            self->m_watches.push_back(watch);
            curl_multi_assign(self->m_multi, fd, watch);
        }
        self->want(watch, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        self->want(watch, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    void want(Watch *watch, QSocketNotifier::Type type, bool on)
    {
        QSocketNotifier *&notifier = type == QSocketNotifier::Read ? watch->read : watch->write;
        if (!notifier) {
            if (!on)
                return;
            notifier = new QSocketNotifier(qintptr(watch->fd), type, this);
            const curl_socket_t fd = watch->fd;
            const int mask = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            QObject::connect(notifier, &QSocketNotifier::activated, this,
                             [this, fd, mask] { action(fd, mask); });
        }
        notifier->setEnabled(on);
    }

    // A notifier may be the one whose signal is running: it goes when control is back in the
    // event loop, disabled first so that a new socket on the same descriptor can be watched.
    static void dropWatch(Watch *watch)
    {
        for (QSocketNotifier *notifier : {watch->read, watch->write}) {
            if (!notifier)
                continue;
            notifier->setEnabled(false);
            QObject::disconnect(notifier, nullptr, nullptr, nullptr);
            notifier->deleteLater();
        }
        delete watch;
    }

    CURLM *m_multi = nullptr;
    QTimer m_timer;
    int m_depth = 0; // inside curl's calls
    int m_busy = 0;  // inside action() or resume(), handlers included
    std::vector<Easy *> m_easies;
    std::vector<Easy *> m_pendingAdds;
    std::vector<Easy *> m_pendingReleases;
    std::vector<Watch *> m_watches;

    friend class CurlTransfer;
};

CurlTransfer::~CurlTransfer()
{
    if (m_easy->network)
        m_easy->network->release(m_easy);
    else
        delete m_easy; // the network went first and left this record to us
}

void CurlTransfer::pause()
{
    if (m_easy->network && m_easy->curl && !m_easy->finished && !m_easy->released)
        curl_easy_pause(m_easy->curl, CURLPAUSE_RECV); // allowed inside curl's callbacks
}

void CurlTransfer::resume()
{
    if (m_easy->network)
        m_easy->network->resume(m_easy);
}

} // namespace

QString withoutUserInfo(const QString &text)
{
    // After a scheme, everything up to the last '@' before the host; without one, a
    // "name:secret@" at the start of a word or quote. A password may hold an '@' of its own.
    static const QRegularExpression withScheme(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s'\"<>]*@"));
    static const QRegularExpression bare(
        QStringLiteral("(^|[\\s'\"(<=])[^\\s'\"/?#@:<>()]+:[^\\s'\"/?#<>]*@"));
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString out = text;
    out.replace(withScheme, QStringLiteral("\\1"));
    out.replace(bare, QStringLiteral("\\1"));
    return out;
}

std::shared_ptr<Network> makeNetwork()
{
    // Its last holder may be a load ending inside one of its own notifiers' signals: then it
    // goes once that signal has returned.
    return std::shared_ptr<CurlNetwork>(new CurlNetwork, [](CurlNetwork *network) {
        if (network->busy())
            network->deleteLater();
        else
            delete network;
    });
}

} // namespace orvo::net
