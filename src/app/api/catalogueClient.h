#pragma once

#include "api/get.h"
#include "net/transfer.h"

#include <QUrl>
#include <memory>

namespace orvo {

class OsQuery;
class Scheduler;

// The catalogue source for a team's own catalogue server (docs/catalogue-protocol.md): one
// HTTP(S) GET per page through the network layer (net/), on the user-interface thread, with
// the same contract as the mock.
// Whatever the server sends is checked before any record reaches a caller; every failure
// completes the load with a reason and writes one line to standard error.
class CatalogueClient final : public CatalogueSource
{
public:
    struct Options
    {
        // A server that has not answered completely by then fails the load (scheduler clock).
        int timeoutMs = 10'000;
        // Larger bodies are cut off while they arrive, never held whole.
        qint64 maxBodyBytes = 8 * 1024 * 1024;
        int maxRedirects = 5;
        // The clock of the time limit; null: Qt's timers (real time).
        std::shared_ptr<Scheduler> scheduler;
        // The network layer; null: one of the client's own.
        std::shared_ptr<net::Network> network;
    };

    explicit CatalogueClient(const QUrl &server);
    CatalogueClient(const QUrl &server, Options options);
    ~CatalogueClient() override;

    void fetch(const QString &tab, const QString &env, const OptText &query, qint64 page,
               Callback<AppListPtr> done) override;

    void fetchBranch(const QString &tab, const QString &env, const OptText &query,
                     const QString &branch, qint64 page, Callback<AppListPtr> done) override;
    // GET <server>/api/v1/branches?tab=&env=; a server without it (404) fails the load, and
    // the list keeps the branches of the records it has.
    void branches(const QString &tab, const QString &env, Callback<QStringList> done) override;
    // If-None-Match with the tag of the page it had; a 304 is an answer, not a failure.
    void poll(const QString &tab, const QString &env, const QByteArray &etag,
              Callback<PollAnswer> done) override;

    const QUrl &server() const { return m_server; }
    // The request for one page: <server>/catalogue with tab, env, query (only when present),
    // page and branch (only when filtered) as query parameters.
    QUrl pageUrl(const QString &tab, const QString &env, const OptText &query, qint64 page,
                 const QString &branch = {}) const;

    // A load's failure as the window says it, in one short Chinese line ("无法连接服务器");
    // the English detail is the terminal's (every failure writes it there).
    static QString shortReason(const QString &error);
    QUrl branchesUrl(const QString &tab, const QString &env) const;

    // Why a server address is unusable, or empty when it is fine.
    static QString addressProblem(const QUrl &server);
    // The server address a person typed: a whole http or https URL, or host[:port] (taken as
    // http). Sets `problem` (and returns an empty URL) when it is no usable address.
    static QUrl parseAddress(const QString &text, QString *problem);
    // Why a redirect must not be followed, or empty when it may: only to http or https, and
    // never from https down to plain http.
    static QString redirectProblem(const QUrl &from, const QUrl &to);

private:
    QUrl m_server;
    Options m_options;
    // Shared with the loads in flight, so that dropping the client never cuts one short
    // without its answer.
    std::shared_ptr<net::Network> m_network;
};

// The catalogue source the settings ask for: the mock (on the settings' hosts) when no
// catalogue server is set, else a client for it, both on `scheduler`'s clock. When the address
// is unusable (the reason goes to standard error and to `problem`) it is a source all the same
// whose every load fails with that reason, instead of quietly showing the mock's builds. The
// client's requests go through `network` (null: one of its own).
std::shared_ptr<CatalogueSource> catalogueFromSettings(const Settings &settings,
                                                       std::shared_ptr<Scheduler> scheduler,
                                                       std::shared_ptr<OsQuery> os,
                                                       QString *problem = nullptr,
                                                       std::shared_ptr<net::Network> network = {});

} // namespace orvo
