#include "api/catalogueClient.h"

#include "api/catalogueParser.h"
#include "core/console.h"
#include "core/scheduler.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvo {

namespace {

// What Qt may hold of a reply before we read it. Without a read buffer it keeps reading the
// socket into memory as fast as the server sends, so an endless answer grows the program far
// past the size cap before our first look at it.
constexpr qint64 kReadBufferBytes = 256 * 1024;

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
    PageLoad(std::shared_ptr<QNetworkAccessManager> network, CatalogueClient::Options options,
             Callback<AppListPtr> done)
        : m_network(std::move(network)), m_options(options), m_done(std::move(done))
    {
    }

    // A poll: the request names the page it has (If-None-Match); a 304 completes with a null
    // page, and etag() is the tag of the page that came.
    void setIfNoneMatch(const QByteArray &tag) { m_ifNoneMatch = tag; }
    const QByteArray &etag() const { return m_etag; }

    void start(const QUrl &url)
    {
        m_url = url;
        std::weak_ptr<PageLoad> weak = weak_from_this();
        m_timer = m_options.scheduler->singleShot(m_options.timeoutMs, &m_anchor, [weak] {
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
    void request(const QUrl &url)
    {
        m_url = url;
        m_body.clear();
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Accept", "application/json");
        if (!m_ifNoneMatch.isEmpty())
            request.setRawHeader("If-None-Match", m_ifNoneMatch);
        QNetworkReply *reply = m_network->get(request);
        reply->setReadBufferSize(kReadBufferBytes);
        m_reply = reply;
        auto self = shared_from_this();
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [self, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > self->m_options.maxBodyBytes)
                self->tooLarge();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [self, reply] {
            self->m_body.append(reply->readAll());
            if (self->m_body.size() > self->m_options.maxBodyBytes)
                self->tooLarge();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [self, reply] { self->finished(reply); });
    }

    void tooLarge()
    {
        fail(QStringLiteral("the catalogue page is larger than %1 bytes")
                 .arg(m_options.maxBodyBytes));
    }

    void finished(QNetworkReply *reply)
    {
        if (m_ended)
            return;
        m_body.append(reply->readAll());
        if (m_body.size() > m_options.maxBodyBytes)
            return tooLarge();
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            return fail(QStringLiteral("no HTTP answer from the catalogue server: %1")
                            .arg(reply->errorString()));
        const int status = statusValue.toInt();
        if (status == 304 && !m_ifNoneMatch.isEmpty()) {
            m_etag = m_ifNoneMatch;
            end();
            return m_done(Result<AppListPtr>::success(nullptr));
        }
        if (status >= 300 && status < 400)
            return redirect(reply, status);
        if (status < 200 || status >= 300) {
            const QString phrase =
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            return fail(QStringLiteral("the catalogue server answered HTTP %1%2")
                            .arg(status)
                            .arg(phrase.isEmpty() ? QString() : QLatin1Char(' ') + phrase));
        }
        if (reply->error() != QNetworkReply::NoError)
            return fail(QStringLiteral("the catalogue page did not arrive whole: %1")
                            .arg(reply->errorString()));
        // A tag is a short token; anything longer is not one to send back.
        const QByteArray tag = reply->rawHeader("ETag");
        if (tag.size() <= 256)
            m_etag = tag;
        if (m_body.size() >= kLargeBody)
            releaseHeapLater();
        const Result<AppListPtr> page = parsePage(m_body);
        m_body = QByteArray(); // not held while the list takes the records
        if (!page.ok())
            return fail(
                QStringLiteral("the catalogue server sent a bad page: %1").arg(page.error()));
        end();
        m_done(page);
    }

    void redirect(QNetworkReply *reply, int status)
    {
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (!target.isValid() || target.toUrl().isEmpty())
            return fail(QStringLiteral("the catalogue server answered HTTP %1 without a location")
                            .arg(status));
        if (++m_redirects > m_options.maxRedirects)
            return fail(QStringLiteral("the catalogue server redirected more than %1 times")
                            .arg(m_options.maxRedirects));
        const QUrl next = m_url.resolved(target.toUrl());
        const QString problem = CatalogueClient::redirectProblem(m_url, next);
        if (!problem.isEmpty())
            return fail(problem);
        drop(reply);
        request(next);
    }

    // Lets go of a reply without hearing from it again.
    void drop(QNetworkReply *reply)
    {
        if (!reply)
            return;
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }

    void end()
    {
        m_ended = true;
        m_options.scheduler->cancel(m_timer);
        drop(m_reply);
        m_reply = nullptr;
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

    std::shared_ptr<QNetworkAccessManager> m_network;
    CatalogueClient::Options m_options;
    Callback<AppListPtr> m_done;
    QUrl m_url;
    QByteArray m_body;
    QPointer<QNetworkReply> m_reply;
    QObject m_anchor; // the timeout's owner: gone with the load
    Scheduler::TimerId m_timer = 0;
    int m_redirects = 0;
    bool m_ended = false;
    QByteArray m_ifNoneMatch;
    QByteArray m_etag;
};

} // namespace

CatalogueClient::CatalogueClient(const QUrl &server) : CatalogueClient(server, Options{}) {}

CatalogueClient::CatalogueClient(const QUrl &server, Options options)
    : m_server(server), m_options(std::move(options)),
      // The last holder may be a load ending inside a signal of one of the manager's own
      // replies: deleting it there would pull the reply away under Qt's feet.
      m_network(new QNetworkAccessManager, [](QNetworkAccessManager *n) { n->deleteLater(); })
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
                                                       QString *problem)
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
    return std::make_shared<CatalogueClient>(server, std::move(options));
}

} // namespace orvo
