#include "api/catalogueClient.h"

#include "api/catalogueParser.h"
#include "core/console.h"
#include "core/scheduler.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrlQuery>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvo {

namespace {

// What the network layer reads of a body at a time: all it holds before the size cap sees it.
constexpr qint64 kReadBufferBytes = 64 * 1024;

// Of a response head; a longer one is no catalogue server's.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// From this size on, the heap a page is parsed into is handed back to the system once the list
// has taken what it keeps (see releaseHeapLater).
constexpr qsizetype kLargeBody = 1024 * 1024;

// glibc keeps freed heap for the process's later use. Parsing a page of several MiB takes
// tens of MiB for a moment, and a list that drops a page it already holds frees its records at
// once: a catalogue that sent such pages left the program some 25 MiB larger each time. A
// few milliseconds per large page; queued, as the page is still held until its load returns.
void releaseHeapLater()
{
#if defined(__GLIBC__)
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { malloc_trim(0); }, Qt::QueuedConnection);
#endif
}

bool isHttp(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// One page load: follows redirects itself so that every hop is checked, and ends exactly once.
class PageLoad : public std::enable_shared_from_this<PageLoad>
{
public:
    PageLoad(std::shared_ptr<net::Network> network, CatalogueClient::Options options,
             Callback<AppListPtr> done)
        : m_network(std::move(network)), m_options(options), m_done(std::move(done))
    {
    }

    // The body is handed over as it came instead of parsed as a page (a failure still goes
    // to the load's callback).
    void setRawBody(std::function<void(const QByteArray &)> take) { m_rawBody = std::move(take); }

    // A poll: the request names the page it has (If-None-Match); a 304 completes with a null
    // page, and etag() is the tag of the page that came.
    void setIfNoneMatch(const QByteArray &tag) { m_ifNoneMatch = tag; }
    const QByteArray &etag() const { return m_etag; }

    void start(const QUrl &url)
    {
        m_url = url;
        std::weak_ptr<PageLoad> weak = weak_from_this();
        m_timer = clock().singleShot(m_options.timeoutMs, &m_anchor, [weak] {
            if (auto self = weak.lock())
                self->fail(QStringLiteral("the catalogue server did not answer within %1 ms")
                               .arg(self->m_options.timeoutMs));
        });
        request(url);
    }

    // Ends a load before it could start; still from the event loop, never inside fetch().
    void failLater(const QUrl &url, const QString &reason)
    {
        m_url = url;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, reason] { self->fail(reason); },
            Qt::QueuedConnection);
    }

private:
    Scheduler &clock() const
    {
        return *m_options.scheduler; // the client's, or its own real-time one
    }

    void request(const QUrl &url)
    {
        m_url = url;
        m_body.clear();
        m_head = {};
        net::Request request;
        request.url = url;
        request.headers = {{"Accept", "application/json"}};
        if (!m_ifNoneMatch.isEmpty())
            request.headers.append(qMakePair(QByteArray("If-None-Match"), m_ifNoneMatch));
        request.bufferBytes = kReadBufferBytes;
        // The handlers hold the load only while its transfer lives: end() lets both go.
        auto self = shared_from_this();
        net::Handler handler;
        handler.header = [self](QByteArrayView line) { return self->headerLine(line); };
        handler.body = [self](const char *data, qsizetype size) {
            if (self->m_ended)
                return net::Handler::Take::Stop;
            self->m_body.append(data, size);
            if (self->m_body.size() > self->m_options.maxBodyBytes) {
                self->tooLarge();
                return net::Handler::Take::Stop;
            }
            return net::Handler::Take::Continue;
        };
        handler.done = [self](const net::Outcome &outcome) { self->finished(outcome); };
        m_transfer = m_network->start(request, std::move(handler));
    }

    // The head of the final answer, line by line; interim (1xx) answers are passed over.
    bool headerLine(QByteArrayView line)
    {
        if (m_ended)
            return false;
        m_head.bytes += line.size();
        if (m_head.bytes > kMaxHeadBytes) {
            fail(QStringLiteral("the catalogue server's answer has a head larger than %1 bytes")
                     .arg(kMaxHeadBytes));
            return false;
        }
        QByteArray text = line.toByteArray().trimmed();
        if (text.startsWith("HTTP/")) {
            // A new head: an interim answer's, or the final one's.
            const QList<QByteArray> parts = text.split(' ');
            const qsizetype bytes = m_head.bytes;
            m_head = Head();
            m_head.bytes = bytes;
            m_head.status = parts.value(1).toInt();
            m_head.phrase = parts.mid(2).join(' ');
            return true;
        }
        const qsizetype colon = text.indexOf(':');
        if (colon <= 0)
            return true; // the blank line that ends a head
        const QByteArray name = text.left(colon).trimmed().toLower();
        const QByteArray value = text.mid(colon + 1).trimmed();
        if (name == "etag")
            m_head.etag = value;
        else if (name == "location")
            m_head.location = value;
        else if (name == "content-length" && m_head.status >= 200 && m_head.status < 300) {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (ok && length > m_options.maxBodyBytes) {
                tooLarge();
                return false;
            }
        }
        return true;
    }

    void tooLarge()
    {
        fail(QStringLiteral("the catalogue page is larger than %1 bytes")
                 .arg(m_options.maxBodyBytes));
    }

    void finished(const net::Outcome &outcome)
    {
        if (m_ended)
            return;
        if (m_body.size() > m_options.maxBodyBytes)
            return tooLarge();
        const int status = m_head.status;
        if (status < 200) {
            // An answer that never became HTTP reads as it always has: "Connection closed".
            const QString why =
                outcome.kind == net::Outcome::Kind::NotHttp ||
                        outcome.kind == net::Outcome::Kind::Done
                    ? QStringLiteral("Connection closed (%1)")
                          .arg(outcome.message.isEmpty() ? QStringLiteral("no answer")
                                                         : outcome.message)
                    : outcome.message;
            return fail(QStringLiteral("no HTTP answer from the catalogue server: %1").arg(why));
        }
        if (status == 304 && !m_ifNoneMatch.isEmpty()) {
            m_etag = m_ifNoneMatch;
            end();
            return m_done(Result<AppListPtr>::success(nullptr));
        }
        if (status >= 300 && status < 400)
            return redirect(status);
        if (status >= 300) {
            const QString phrase = QString::fromLatin1(m_head.phrase).left(100);
            return fail(QStringLiteral("the catalogue server answered HTTP %1%2")
                            .arg(status)
                            .arg(phrase.isEmpty() ? QString() : QLatin1Char(' ') + phrase));
        }
        if (outcome.kind != net::Outcome::Kind::Done)
            return fail(
                QStringLiteral("the catalogue page did not arrive whole: %1").arg(outcome.message));
        // A tag is a short token; anything longer is not one to send back.
        if (m_head.etag.size() <= 256)
            m_etag = m_head.etag;
        if (m_rawBody) {
            const QByteArray body = std::exchange(m_body, QByteArray());
            end();
            return m_rawBody(body);
        }
        if (m_body.size() >= kLargeBody)
            releaseHeapLater();
        QStringList dropped;
        const Result<AppListPtr> page = parsePage(m_body, &dropped);
        m_body = QByteArray(); // not held while the list takes the records
        // A record the program cannot use is left out, and said so; its page still shows.
        for (const QString &why : std::as_const(dropped))
            console::error(QStringLiteral("catalogue: %1: left out %2")
                               .arg(m_url.toDisplayString(QUrl::RemoveUserInfo), why));
        if (!page.ok())
            return fail(
                QStringLiteral("the catalogue server sent a bad page: %1").arg(page.error()));
        end();
        m_done(page);
    }

    void redirect(int status)
    {
        const QUrl target = QUrl::fromEncoded(m_head.location);
        if (m_head.location.isEmpty() || target.isEmpty())
            return fail(QStringLiteral("the catalogue server answered HTTP %1 without a location")
                            .arg(status));
        if (++m_redirects > m_options.maxRedirects)
            return fail(QStringLiteral("the catalogue server redirected more than %1 times")
                            .arg(m_options.maxRedirects));
        const QUrl next = m_url.resolved(target);
        const QString problem = CatalogueClient::redirectProblem(m_url, next);
        if (!problem.isEmpty())
            return fail(problem);
        m_transfer.reset();
        request(next);
    }

    void end()
    {
        m_ended = true;
        clock().cancel(m_timer);
        m_transfer.reset();
    }

    void fail(const QString &reason)
    {
        if (m_ended)
            return;
        end();
        console::error(QStringLiteral("catalogue: %1: %2")
                           .arg(m_url.toDisplayString(QUrl::RemoveUserInfo), reason));
        m_done(Result<AppListPtr>::failure(reason));
    }

    // What the final answer's head says.
    struct Head
    {
        qsizetype bytes = 0; // of every head so far, interim ones included
        int status = 0;
        QByteArray phrase;
        QByteArray etag;
        QByteArray location;
    };

    std::shared_ptr<net::Network> m_network;
    CatalogueClient::Options m_options;
    Callback<AppListPtr> m_done;
    QUrl m_url;
    QByteArray m_body;
    Head m_head;
    std::unique_ptr<net::Transfer> m_transfer;
    QObject m_anchor; // the timeout's owner: gone with the load
    Scheduler::TimerId m_timer = 0;
    int m_redirects = 0;
    bool m_ended = false;
    QByteArray m_ifNoneMatch;
    QByteArray m_etag;
    std::function<void(const QByteArray &)> m_rawBody;
};

// A branch list is a few names: far below a page's cap.
constexpr qint64 kMaxBranchesBody = 256 * 1024;
// More chips than this would not be a filter any more.
constexpr qsizetype kMaxBranchNames = 50;

} // namespace

CatalogueClient::CatalogueClient(const QUrl &server) : CatalogueClient(server, Options{}) {}

CatalogueClient::CatalogueClient(const QUrl &server, Options options)
    : m_server(server), m_options(std::move(options)),
      m_network(m_options.network ? m_options.network : net::makeNetwork())
{
    if (!m_options.scheduler)
        m_options.scheduler = std::make_shared<QtScheduler>();
}

CatalogueClient::~CatalogueClient() = default;

QString CatalogueClient::addressProblem(const QUrl &server)
{
    const QString shown = server.toDisplayString(QUrl::RemoveUserInfo);
    if (!server.isValid() || server.isRelative())
        return QStringLiteral("the catalogue server address \"%1\" is not an absolute URL")
            .arg(shown);
    if (!isHttp(server))
        return QStringLiteral("the catalogue server address must use http or https, not \"%1\"")
            .arg(server.scheme());
    if (server.host().isEmpty())
        return QStringLiteral("the catalogue server address \"%1\" names no host").arg(shown);
    return {};
}

QString CatalogueClient::shortReason(const QString &error)
{
    // Keyed on the failures this file writes, most particular first.
    static const QRegularExpression httpStatus(
        QStringLiteral("^the catalogue server answered HTTP (\\d{3})(?! without)"));
    const auto has = [&error](const char *text) {
        return error.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    if (const QRegularExpressionMatch m = httpStatus.match(error); m.hasMatch())
        return QCoreApplication::translate("catalogueClient", "服务器返回错误（HTTP %1）")
            .arg(m.captured(1));
    if (has("did not answer within"))
        return QCoreApplication::translate("catalogueClient", "服务器没有响应");
    if (has("no HTTP answer"))
        return QCoreApplication::translate("catalogueClient", "无法连接服务器");
    if (has("did not arrive whole"))
        return QCoreApplication::translate("catalogueClient", "连接中断");
    if (has("redirect"))
        return QCoreApplication::translate("catalogueClient", "重定向被拒绝");
    if (has("server address") || has("not a usable URL"))
        return QCoreApplication::translate("catalogueClient", "服务器地址无效");
    if (has("bad page") || has("larger than"))
        return QCoreApplication::translate("catalogueClient", "服务器返回的目录无法识别");
    return QCoreApplication::translate("catalogueClient", "加载失败");
}

QUrl CatalogueClient::parseAddress(const QString &text, QString *problem)
{
    const QString trimmed = text.trimmed();
    // Not QUrl::fromUserInput: for anything it cannot read it guesses again with "http://" in
    // front, so "http://127.0.0.1:99999/" became a host named "http".
    const bool hasScheme = trimmed.contains(QLatin1String("://"));
    const QUrl url(hasScheme ? trimmed : QStringLiteral("http://") + trimmed, QUrl::StrictMode);
    QString why;
    if (trimmed.isEmpty())
        why = QStringLiteral("the catalogue server address is empty");
    else if (!url.isValid())
        // Qt's reason without its "; source was ..." tail, which repeats the address.
        why = QStringLiteral("\"%1\" is not a usable URL: %2")
                  .arg(trimmed, url.errorString().section(QLatin1Char(';'), 0, 0));
    else
        why = addressProblem(url);
    if (problem)
        *problem = why;
    return why.isEmpty() ? url : QUrl();
}

namespace {

// Stands in for a client whose address cannot be used: every load fails with the reason.
class UnusableCatalogue final : public CatalogueSource
{
public:
    explicit UnusableCatalogue(QString reason) : m_reason(std::move(reason)) {}
    void fetch(const QString &, const QString &, const OptText &, qint64,
               Callback<AppListPtr> done) override
    {
        // From the event loop, never inside fetch(), as every source answers.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [reason = m_reason, done = std::move(done)] {
                console::error(QStringLiteral("catalogue: %1").arg(reason));
                done(Result<AppListPtr>::failure(reason));
            },
            Qt::QueuedConnection);
    }

private:
    QString m_reason;
};

} // namespace

QString CatalogueClient::redirectProblem(const QUrl &from, const QUrl &to)
{
    if (!to.isValid() || !isHttp(to))
        return QStringLiteral("the catalogue server redirected to a %1 address")
            .arg(to.scheme().isEmpty() ? QStringLiteral("malformed")
                                       : QStringLiteral("\"%1\"").arg(to.scheme()));
    if (from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http"))
        return QStringLiteral("the catalogue server redirected from https down to plain http");
    return {};
}

QUrl CatalogueClient::pageUrl(const QString &tab, const QString &env, const OptText &query,
                              qint64 page, const QString &branch) const
{
    QUrl url = m_server;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("catalogue"));
    QUrlQuery params;
    // Fully encoded, so that '+', '&' or '#' inside a search text stay part of it.
    const auto add = [&params](const QString &name, const QString &value) {
        params.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("tab"), tab);
    add(QStringLiteral("env"), env);
    if (query)
        add(QStringLiteral("query"), *query);
    add(QStringLiteral("page"), QString::number(page));
    if (!branch.isEmpty())
        add(QStringLiteral("branch"), branch);
    url.setQuery(params);
    url.setFragment(QString());
    return url;
}

void CatalogueClient::fetch(const QString &tab, const QString &env, const OptText &query,
                            qint64 page, Callback<AppListPtr> done)
{
    auto load = std::make_shared<PageLoad>(m_network, m_options, std::move(done));
    const QString problem = addressProblem(m_server);
    if (!problem.isEmpty())
        return load->failLater(m_server, problem);
    load->start(pageUrl(tab, env, query, page));
}

void CatalogueClient::fetchBranch(const QString &tab, const QString &env, const OptText &query,
                                  const QString &branch, qint64 page, Callback<AppListPtr> done)
{
    auto load = std::make_shared<PageLoad>(m_network, m_options, std::move(done));
    const QString problem = addressProblem(m_server);
    if (!problem.isEmpty())
        return load->failLater(m_server, problem);
    load->start(pageUrl(tab, env, query, page, branch));
}

QUrl CatalogueClient::branchesUrl(const QString &tab, const QString &env) const
{
    QUrl url = m_server;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("api/v1/branches"));
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("tab"), QString::fromLatin1(QUrl::toPercentEncoding(tab)));
    params.addQueryItem(QStringLiteral("env"), QString::fromLatin1(QUrl::toPercentEncoding(env)));
    url.setQuery(params);
    url.setFragment(QString());
    return url;
}

void CatalogueClient::branches(const QString &tab, const QString &env, Callback<QStringList> done)
{
    Options options = m_options;
    options.maxBodyBytes = std::min(options.maxBodyBytes, kMaxBranchesBody);
    auto shared = std::make_shared<Callback<QStringList>>(std::move(done));
    auto load = std::make_shared<PageLoad>(m_network, options,
                                           [shared](const Result<AppListPtr> &failed) {
                                               (*shared)(Result<QStringList>::failure(
                                                   failed.ok() ? QString() : failed.error()));
                                           });
    load->setRawBody([shared, url = branchesUrl(tab, env)](const QByteArray &body) {
        Result<QStringList> names = parseBranches(body, kMaxBranchNames);
        if (!names.ok())
            console::error(QStringLiteral("catalogue: %1: the server sent a bad branch list: %2")
                               .arg(url.toDisplayString(QUrl::RemoveUserInfo), names.error()));
        (*shared)(names);
    });
    const QString problem = addressProblem(m_server);
    if (!problem.isEmpty())
        return load->failLater(m_server, problem);
    load->start(branchesUrl(tab, env));
}

void CatalogueClient::poll(const QString &tab, const QString &env, const QByteArray &etag,
                           Callback<PollAnswer> done)
{
    // The load ends exactly once; the tag is read from it when it does.
    auto holder = std::make_shared<std::weak_ptr<PageLoad>>();
    auto load = std::make_shared<PageLoad>(
        m_network, m_options, [holder, done = std::move(done)](const Result<AppListPtr> &page) {
            if (!page.ok())
                return done(Result<PollAnswer>::failure(page.error()));
            PollAnswer answer;
            answer.page = page.value();
            answer.notModified = !answer.page;
            if (const auto self = holder->lock())
                answer.etag = self->etag();
            done(Result<PollAnswer>::success(std::move(answer)));
        });
    *holder = load;
    load->setIfNoneMatch(etag);
    const QString problem = addressProblem(m_server);
    if (!problem.isEmpty())
        return load->failLater(m_server, problem);
    load->start(pageUrl(tab, env, std::nullopt, 1));
}

std::shared_ptr<CatalogueSource> catalogueFromSettings(const Settings &settings,
                                                       std::shared_ptr<Scheduler> scheduler,
                                                       std::shared_ptr<OsQuery> os,
                                                       QString *problem,
                                                       std::shared_ptr<net::Network> network)
{
    const QString address = settings.catalogueServer.trimmed();
    if (address.isEmpty())
        return std::make_shared<MockCatalogueSource>(std::move(scheduler), std::move(os), settings);
    QString why;
    const QUrl server = CatalogueClient::parseAddress(address, &why);
    if (!why.isEmpty()) {
        console::error(QStringLiteral("catalogue: %1").arg(why));
        if (problem)
            *problem = why;
        return std::make_shared<UnusableCatalogue>(why);
    }
    CatalogueClient::Options options;
    options.scheduler = std::move(scheduler);
    options.network = std::move(network);
    return std::make_shared<CatalogueClient>(server, std::move(options));
}

} // namespace orvo
