#pragma once

#include "buildFolder.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::server {

// An upload token as the index keeps it: never the token itself, only its SHA-256.
struct Token
{
    qint64 id = 0;
    QString name;
    QStringList tabs; // the product lines it may change
    QString createdAt;
};

// One webhook call waiting in the outbox: written in the same transaction as its build, sent
// by whichever server claims it first.
struct WebhookMessage
{
    QString url;
    QByteArray contentType; // "application/json" or what a body template names
    QByteArray body;
};
struct OutboxEntry
{
    qint64 id = 0;
    qint64 buildId = 0;
    WebhookMessage message;
    int attempts = 0; // tries made before this claim
};

// A lock shared by every server on one index, held until this object goes (or the process
// ends: a killed server holds nothing).
class IndexLock
{
public:
    virtual ~IndexLock() = default;
};

// The lasting record of every build and token, behind one small interface: SQLite for one
// machine (openSqliteIndex), PostgreSQL for several servers on one catalogue (openPgIndex).
// Every call is one transaction; a failed call changes nothing and returns false (or none)
// with the reason in *error. Calls may come from several threads at once.
class BuildIndex
{
public:
    virtual ~BuildIndex() = default;

    // Every build, in no particular order, with its id, pinned flag and stored file.
    virtual std::optional<std::vector<Build>> builds(QString *error) = 0;
    // Adds a build and returns it with its new id; ids are never reused.
    std::optional<qint64> add(const Build &build, QString *error)
    {
        return addWithWebhooks(build, {}, error);
    }
    virtual bool remove(qint64 id, QString *error) = 0;
    virtual bool setPinned(qint64 id, bool pinned, QString *error) = 0;
    // How many builds name this stored package (relative path): two builds may share one file.
    virtual std::optional<qint64> recordsNaming(const QString &packagePath, QString *error) = 0;

    // The metadata files already imported, by their path relative to the root, so that each
    // is imported once even when its build has since been removed.
    virtual std::optional<QStringList> importedSources(QString *error) = 0;
    // Adds the builds read from metadata files and marks their sources as imported, at once.
    virtual bool import(const std::vector<Build> &builds, QString *error) = 0;

    virtual std::optional<qint64> addToken(const Token &token, const QByteArray &hash,
                                           QString *error) = 0;
    virtual std::optional<std::vector<Token>> tokens(QString *error) = 0;
    // The token whose hash this is, if any.
    virtual std::optional<Token> tokenByHash(const QByteArray &hash, QString *error) = 0;
    virtual bool revokeToken(qint64 id, QString *error) = 0;

    // Adds a build and, in the same transaction, the webhook calls that messagesFor makes of it
    // (it is given the build with its new id). Returns the new id.
    virtual std::optional<qint64>
    addWithWebhooks(const Build &build,
                    const std::function<std::vector<WebhookMessage>(const Build &)> &messagesFor,
                    QString *error) = 0;
    // Claims at most max entries that are due (not sent, not failed, notBefore <= nowMs, and not
    // claimed by a lease that is still running), leasing them until nowMs + leaseMs; across
    // servers no entry is handed to two claimers at once (PostgreSQL: FOR UPDATE SKIP LOCKED).
    virtual std::optional<std::vector<OutboxEntry>>
    claimWebhooks(int max, qint64 nowMs, qint64 leaseMs, QString *error) = 0;
    // The outcome of a claimed entry's try: sent; try again from notBeforeMs (attempts + 1);
    // or given up (attempts + 1, kept with the reason so an operator can see it).
    virtual bool webhookSent(qint64 id, QString *error) = 0;
    virtual bool webhookRetry(qint64 id, qint64 notBeforeMs, const QString &reason,
                              QString *error) = 0;
    virtual bool webhookFailed(qint64 id, const QString &reason, QString *error) = 0;
    // Every entry with its state, for tests and the operator: "pending", "sent" or "failed".
    struct OutboxRow
    {
        OutboxEntry entry;
        QString state;
        QString reason;
    };
    virtual std::optional<std::vector<OutboxRow>> outbox(QString *error) = 0;

    // The locks servers sharing this index take. Store: held while a package moves into or out
    // of the shared store and while its records change with it, so that no server removes a
    // file that another is about to record, and no start clears what another has in hand.
    // Retention: held while one server prunes, so that retention runs once across servers.
    enum class Lock
    {
        Store,
        Retention
    };
    // Waits for the lock, or (wait false) takes it only when free: none with an empty *error
    // when another holds it, none with the reason when it cannot be asked for.
    virtual std::unique_ptr<IndexLock> lock(Lock which, bool wait, QString *error) = 0;

    // Calls changed, on a thread of the index's own, after another server changed the builds
    // (and once after a lost connection to the database is back, as changes may have been
    // missed). Empty stops watching. SQLite: never called.
    virtual bool watch(std::function<void()> changed, QString *error) = 0;

    // The schema version the index is at (the number of migrations applied).
    virtual int schemaVersion() const = 0;
};

// Opens (creating it and its folder when missing) the SQLite index at path, in WAL mode, and
// brings its schema up to date. ":memory:" keeps it in memory only.
std::unique_ptr<BuildIndex> openSqliteIndex(const QString &path, QString *error);

// Whether a --database value names a PostgreSQL database (a postgresql:// or postgres:// URL)
// rather than a SQLite file.
bool isPgDatabase(const QString &database);
// Connects to the PostgreSQL database at url (libpq's connection URL) and brings its schema up
// to date, with the same migrations as SQLite. Errors never carry the URL's password.
std::unique_ptr<BuildIndex> openPgIndex(const QString &url, QString *error);

} // namespace orvo::server
