/*
 * Keeps builds, upload tokens and a webhook outbox in one SQLite database. openSqliteIndex opens
 * it, sets up the connection and migrates the schema before it hands the index out. The queries
 * then share that connection: a method takes the mutex, runs a Statement or a transaction, and
 * reads the outcome before another thread's call can replace it. A build and its webhook messages
 * are written together; a sender later claims pending messages under a lease and reports each as
 * sent, to be retried or failed. Several servers may use the same file, so the transactions take
 * SQLite's write lock at their start.
 */
#include "buildIndex.h"
#include "fileLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvo::server {

namespace {

// The schema, one migration per step; the database's user_version counts those applied.
// A migration is never changed once released: a new step follows instead.
const char *const kMigrations[] = {
    // 1: builds, the imported metadata files and the upload tokens.
    R"sql(
CREATE TABLE builds (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tab TEXT NOT NULL,
    env TEXT NOT NULL,
    version TEXT NOT NULL,
    buildName TEXT NOT NULL,
    createTime TEXT NOT NULL,
    updateInfo TEXT NOT NULL,
    groupName TEXT NOT NULL,
    bundleIdentifier TEXT NOT NULL,
    packageType TEXT NOT NULL,
    packagePath TEXT NOT NULL,
    downloadUrl TEXT NOT NULL,
    source TEXT NOT NULL,
    buildNumber TEXT NOT NULL,
    branch TEXT NOT NULL,
    commitId TEXT NOT NULL,
    ciUrl TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    minOs TEXT NOT NULL,
    uploadedAt TEXT NOT NULL,
    title TEXT NOT NULL,
    identifier TEXT NOT NULL,
    size INTEGER NOT NULL,
    stored INTEGER NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX builds_channel ON builds (tab, env, createTime);
CREATE INDEX builds_sha256 ON builds (tab, env, sha256);
CREATE TABLE imported (source TEXT PRIMARY KEY);
CREATE TABLE tokens (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    tabs TEXT NOT NULL,
    hash BLOB NOT NULL UNIQUE,
    createdAt TEXT NOT NULL
);
)sql",
    // 2: the webhook outbox. Entries outlive their build: the history of what was announced.
    R"sql(
CREATE TABLE outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    build_id INTEGER NOT NULL,
    url TEXT NOT NULL,
    content_type TEXT NOT NULL,
    body BLOB NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    not_before_ms INTEGER NOT NULL DEFAULT 0,
    lease_until_ms INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL DEFAULT 'pending',
    reason TEXT NOT NULL DEFAULT '',
    created_ms INTEGER NOT NULL
);
CREATE INDEX outbox_due ON outbox (state, not_before_ms);
-- Builds of several channels may share one stored package (its SHA-256 names it).
CREATE INDEX builds_package ON builds (packagePath);
)sql",
};

// Must equal the number of names in kBuildColumns: insert() writes NULL for the id and kColumns -
// 1 = 24 placeholders, and SQLite refuses an INSERT whose columns and values differ in number.
constexpr int kColumns = 25;
// The order is a contract: insert() binds and read() fetches by position. A new column needs the
// same place in both of them, besides a migration that creates it; two text columns swapped in one
// place only would fill the wrong fields without an error.
const char *const kBuildColumns =
    "id, tab, env, version, buildName, createTime, updateInfo, groupName, bundleIdentifier, "
    "packageType, packagePath, downloadUrl, source, buildNumber, branch, commitId, ciUrl, "
    "sha256, minOs, uploadedAt, title, identifier, size, stored, pinned";

// A prepared statement that lives as long as its scope. Placeholders count from 1 and result
// columns from 0, as in SQLite. The column readers are meaningful only after a step() that
// returned SQLITE_ROW.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        // The result code is not needed: on failure SQLite leaves the pointer null, which ok()
        // reports. Binding to a null statement only returns an error code, so callers may bind
        // first and test ok() afterwards, while the connection still holds the message of the
        // failed prepare.
        sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    // A copy would finalize the same sqlite3_stmt twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_statement != nullptr; }
    void bind(int at, const QString &text)
    {
        // These bytes die with the call, so SQLITE_TRANSIENT makes SQLite take its own copy. A
        // null QString is bound as empty text rather than NULL, which the NOT NULL columns depend
        // on.
        const QByteArray bytes = text.toUtf8();
        sqlite3_bind_text(m_statement, at, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    void bind(int at, qint64 value) { sqlite3_bind_int64(m_statement, at, value); }
    void bindBlob(int at, const QByteArray &bytes)
    {
        sqlite3_bind_blob(m_statement, at, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_statement); }
    QString text(int column) const
    {
        // sqlite3_column_text comes first because it may convert the value to UTF-8;
        // sqlite3_column_bytes then gives the length of the converted text.
        const auto *bytes =
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    QByteArray blob(int column) const
    {
        // SQLite returns a null pointer for an empty blob; with its length of 0 that makes an
        // empty QByteArray.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
        return QByteArray(bytes, sqlite3_column_bytes(m_statement, column));
    }

private:
    sqlite3_stmt *m_statement = nullptr;
};

// An flock on a file next to the index: servers sharing a SQLite index share its machine.
class FileLock final : public IndexLock
{
public:
    // Takes ownership of fd. With -1 the object locks nothing and closes nothing.
    explicit FileLock(int fd) : m_fd(fd) {}
    ~FileLock() override
    {
        if (m_fd >= 0)
            ::close(m_fd); // drops the lock
    }

private:
    int m_fd = -1;
};

// Failures come back as false, nullopt or a null pointer, with the text in *error. Once the index
// is open, the methods that query the database lock m_mutex themselves; insert(), exec(), fail()
// and failed() do not, and count on their caller holding it.
class SqliteIndex final : public BuildIndex
{
public:
    // Takes over db: from here on the destructor closes it.
    SqliteIndex(sqlite3 *db, QString lockBase) : m_db(db), m_lockBase(std::move(lockBase)) {}
    ~SqliteIndex() override { sqlite3_close_v2(m_db); }

    // Runs the steps between the database's user_version and the newest one, each in its own
    // transaction. A new database reports 0 and gets both migrations; one at 1 gets only
    // kMigrations[1] and ends at 2. No mutex is taken, as openSqliteIndex calls this before anyone
    // else has the index.
    bool migrate(QString *error)
    {
        int version = 0;
        {
            // The inner block finalizes this query, so its read is over before the first
            // transaction begins.
            Statement query(m_db, "PRAGMA user_version");
            if (!query.ok() || query.step() != SQLITE_ROW)
                return fail(error);
            version = int(query.integer(0));
        }
        const int latest = int(std::size(kMigrations));
        if (version > latest) {
            *error = QStringLiteral("the index is of a newer schema (%1; this server knows %2)")
                         .arg(version)
                         .arg(latest);
            return false;
        }
        for (int step = version; step < latest; ++step) {
            // IMMEDIATE takes the write lock before the version is read again, so no other server
            // can apply this step between the check and the change.
            if (!exec("BEGIN IMMEDIATE", error))
                return false;
            // Another server on the same index may have migrated meanwhile.
            Statement again(m_db, "PRAGMA user_version");
            if (!again.ok() || again.step() != SQLITE_ROW) {
                exec("ROLLBACK", nullptr);
                return fail(error);
            }
            // If step is 0 and the version now reads 2, both steps are passed over, one per turn
            // of the loop, and each turn only has its empty transaction to close.
            if (again.integer(0) > step) {
                exec("COMMIT", nullptr);
                continue;
            }
            const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(step + 1);
            if (!exec(kMigrations[step], error) || !exec(setVersion.constData(), error)) {
                exec("ROLLBACK", nullptr);
                return false;
            }
            if (!exec("COMMIT", error))
                return false;
        }
        m_version = latest;
        return true;
    }

    // Reads the whole table, in no promised order.
    std::optional<std::vector<Build>> builds(QString *error) override
    {
        std::lock_guard guard(m_mutex);
        const QByteArray sql = QByteArray("SELECT ") + kBuildColumns + " FROM builds";
        Statement query(m_db, sql.constData());
        if (!query.ok())
            return failed<std::vector<Build>>(error);
        std::vector<Build> list;
        int status = SQLITE_ROW;
        while ((status = query.step()) == SQLITE_ROW)
            list.push_back(read(query));
        // The loop ends on anything but a row, and only SQLITE_DONE means the end of the table.
        // After an error the partial list is dropped, so a caller cannot take it for the whole
        // catalogue.
        if (status != SQLITE_DONE)
            return failed<std::vector<Build>>(error);
        return list;
    }

    // An id without a row is a success too: the DELETE ends in SQLITE_DONE with nothing changed.
    // Only the record goes; the package file and the outbox entries stay.
    bool remove(qint64 id, QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "DELETE FROM builds WHERE id = ?");
        query.bind(1, id);
        return query.ok() && query.step() == SQLITE_DONE ? true : fail(error);
    }

    // As with remove(), an unknown id changes nothing and still returns true.
    bool setPinned(qint64 id, bool pinned, QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "UPDATE builds SET pinned = ? WHERE id = ?");
        query.bind(1, qint64(pinned));
        query.bind(2, id);
        return query.ok() && query.step() == SQLITE_DONE ? true : fail(error);
    }

    // How many builds name this package. count(*) yields a row even when nothing matches, so 0 is
    // an answer and a missing row is a failure.
    std::optional<qint64> recordsNaming(const QString &packagePath, QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "SELECT count(*) FROM builds WHERE packagePath = ?");
        query.bind(1, packagePath);
        if (!query.ok() || query.step() != SQLITE_ROW)
            return failed<qint64>(error);
        return query.integer(0);
    }

    std::optional<QStringList> importedSources(QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "SELECT source FROM imported");
        if (!query.ok())
            return failed<QStringList>(error);
        QStringList list;
        int status = SQLITE_ROW;
        while ((status = query.step()) == SQLITE_ROW)
            list.append(query.text(0));
        if (status != SQLITE_DONE)
            return failed<QStringList>(error);
        return list;
    }

    // One transaction for the whole list: a failed insert undoes the builds before it and their
    // marks, so the import can be run again from the start. A build's source is marked first, and
    // the build is inserted only if the mark is new.
    bool import(const std::vector<Build> &builds, QString *error) override
    {
        std::lock_guard guard(m_mutex);
        if (!exec("BEGIN IMMEDIATE", error))
            return false;
        for (const Build &build : builds) {
            // Another server on the same folder may have imported it meanwhile.
            Statement mark(m_db, "INSERT OR IGNORE INTO imported (source) VALUES (?)");
            mark.bind(1, build.source);
            if (!mark.ok() || mark.step() != SQLITE_DONE) {
                // The message is read before the ROLLBACK, which would replace the connection's
                // last error.
                fail(error);
                exec("ROLLBACK", nullptr);
                return false;
            }
            // OR IGNORE turns a source already marked into zero changed rows. That also covers a
            // source that occurs twice in the list: the first build is inserted, the second passed
            // over.
            if (sqlite3_changes(m_db) == 0)
                continue;
            if (!insert(build, error)) {
                exec("ROLLBACK", nullptr);
                return false;
            }
        }
        return exec("COMMIT", error);
    }

    // Returns the id of the new row; token.id is not read. The hash column is UNIQUE, so adding a
    // hash that is already there fails.
    std::optional<qint64> addToken(const Token &token, const QByteArray &hash,
                                   QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "INSERT INTO tokens (name, tabs, hash, createdAt) VALUES (?,?,?,?)");
        query.bind(1, token.name);
        query.bind(2, token.tabs.join(QLatin1Char(',')));
        query.bindBlob(3, hash);
        query.bind(4, token.createdAt);
        if (!query.ok() || query.step() != SQLITE_DONE)
            return failed<qint64>(error);
        // The mutex is still held, so no other thread's insert can have changed this value.
        return sqlite3_last_insert_rowid(m_db);
    }

    std::optional<std::vector<Token>> tokens(QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "SELECT id, name, tabs, createdAt FROM tokens ORDER BY id");
        if (!query.ok())
            return failed<std::vector<Token>>(error);
        std::vector<Token> list;
        int status = SQLITE_ROW;
        while ((status = query.step()) == SQLITE_ROW)
            list.push_back(readToken(query));
        if (status != SQLITE_DONE)
            return failed<std::vector<Token>>(error);
        return list;
    }

    // Has three outcomes: a token; nullopt with an empty error when no token has this hash;
    // nullopt with a text when the query failed. A caller must look at the error to tell the last
    // two apart.
    std::optional<Token> tokenByHash(const QByteArray &hash, QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "SELECT id, name, tabs, createdAt FROM tokens WHERE hash = ?");
        query.bindBlob(1, hash);
        if (!query.ok())
            return failed<Token>(error);
        const int status = query.step();
        if (status == SQLITE_ROW)
            return readToken(query);
        if (status != SQLITE_DONE)
            return failed<Token>(error);
        error->clear();
        return std::nullopt;
    }

    bool revokeToken(qint64 id, QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "DELETE FROM tokens WHERE id = ?");
        query.bind(1, id);
        if (!query.ok() || query.step() != SQLITE_DONE)
            return fail(error);
        // A DELETE that matches nothing still succeeds, so the count of changed rows decides.
        // Revoking the same id twice therefore fails the second time.
        if (sqlite3_changes(m_db) == 0) {
            *error = QStringLiteral("no token %1").arg(id);
            return false;
        }
        return true;
    }

    // Stores the build and its messages in one transaction: either the build is there with every
    // message queued, or neither is. Returns the build's new id.
    std::optional<qint64>
    addWithWebhooks(const Build &build,
                    const std::function<std::vector<WebhookMessage>(const Build &)> &messagesFor,
                    QString *error) override
    {
        std::lock_guard guard(m_mutex);
        if (!exec("BEGIN IMMEDIATE", error))
            return std::nullopt;
        if (!insert(build, error)) {
            exec("ROLLBACK", nullptr);
            return std::nullopt;
        }
        // The id is read before the outbox inserts replace it. If the build gets 7 and its message
        // becomes outbox row 3, the connection then reports 3, while added.id keeps the 7 that is
        // returned. The copy also lets messagesFor see the id.
        Build added = build;
        added.id = sqlite3_last_insert_rowid(m_db);
        // The callback runs with the mutex and the write lock held, so a slow one holds up other
        // threads and the other servers' writes. An empty function means no messages.
        const std::vector<WebhookMessage> messages =
            messagesFor ? messagesFor(added) : std::vector<WebhookMessage>();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const WebhookMessage &message : messages) {
            Statement query(m_db, "INSERT INTO outbox (build_id, url, content_type, body, "
                                  "created_ms) VALUES (?,?,?,?,?)");
            query.bind(1, added.id);
            query.bind(2, message.url);
            query.bind(3, QString::fromLatin1(message.contentType));
            query.bindBlob(4, message.body);
            query.bind(5, now);
            if (!query.ok() || query.step() != SQLITE_DONE) {
                fail(error);
                exec("ROLLBACK", nullptr);
                return std::nullopt;
            }
        }
        // A COMMIT that fails may leave the transaction open, and the next BEGIN on this
        // connection would then be refused. The ROLLBACK gets no error pointer, so the text of the
        // failed COMMIT stays.
        if (!exec("COMMIT", error)) {
            exec("ROLLBACK", nullptr);
            return std::nullopt;
        }
        return added.id;
    }

    // Picks up to max due entries, oldest first, and leases them to the caller until nowMs +
    // leaseMs. With nowMs 1000 and leaseMs 30000 the lease ends at 31000: a claim at 30999 passes
    // the entry over, one at 31000 takes it. An entry whose sender died thus comes back by itself,
    // and a message may be sent more than once.
    std::optional<std::vector<OutboxEntry>> claimWebhooks(int max, qint64 nowMs, qint64 leaseMs,
                                                          QString *error) override
    {
        std::lock_guard guard(m_mutex);
        std::vector<OutboxEntry> claimed;
        // SQLite reads a negative LIMIT as no limit, so such a max must not reach the query.
        if (max <= 0)
            return claimed;
        // The write lock from the start: no other server's claim can read the same rows.
        if (!exec("BEGIN IMMEDIATE", error))
            return std::nullopt;
        {
            // Both times must have passed: not_before_ms, set by a retry, and lease_until_ms, set
            // by a claim. A new entry has 0 in both and is due at once.
            Statement query(m_db, "SELECT id, build_id, url, content_type, body, attempts "
                                  "FROM outbox WHERE state = 'pending' AND not_before_ms <= ? "
                                  "AND lease_until_ms <= ? ORDER BY id LIMIT ?");
            query.bind(1, nowMs);
            query.bind(2, nowMs);
            query.bind(3, qint64(max));
            int status = SQLITE_ROW;
            while (query.ok() && (status = query.step()) == SQLITE_ROW) {
                OutboxEntry entry;
                entry.id = query.integer(0);
                entry.buildId = query.integer(1);
                entry.message.url = query.text(2);
                entry.message.contentType = query.text(3).toLatin1();
                entry.message.body = query.blob(4);
                entry.attempts = int(query.integer(5));
                claimed.push_back(std::move(entry));
            }
            // If the prepare failed, status still has its initial SQLITE_ROW, hence the separate
            // test of ok().
            if (!query.ok() || status != SQLITE_DONE) {
                fail(error);
                exec("ROLLBACK", nullptr);
                return std::nullopt;
            }
        }
        // The leases are written in the transaction that chose the rows. Claiming leaves attempts
        // alone; webhookRetry and webhookFailed count them.
        for (const OutboxEntry &entry : claimed) {
            Statement lease(m_db, "UPDATE outbox SET lease_until_ms = ? WHERE id = ?");
            lease.bind(1, nowMs + leaseMs);
            lease.bind(2, entry.id);
            if (!lease.ok() || lease.step() != SQLITE_DONE) {
                fail(error);
                exec("ROLLBACK", nullptr);
                return std::nullopt;
            }
        }
        if (!exec("COMMIT", error)) {
            exec("ROLLBACK", nullptr);
            return std::nullopt;
        }
        return claimed;
    }

    // The row stays, but its state takes it out of later claims. A successful delivery is not
    // added to attempts.
    bool webhookSent(qint64 id, QString *error) override
    {
        return changeEntry("UPDATE outbox SET state = 'sent', lease_until_ms = 0 WHERE id = ?", id,
                           nullptr, nullptr, error);
    }

    // The state is left as it is, so a pending entry can be claimed again from notBeforeMs on.
    // Clearing the lease keeps a long one from delaying that.
    bool webhookRetry(qint64 id, qint64 notBeforeMs, const QString &reason, QString *error) override
    {
        return changeEntry("UPDATE outbox SET attempts = attempts + 1, lease_until_ms = 0, "
                           "reason = ?, not_before_ms = ? WHERE id = ?",
                           id, &reason, &notBeforeMs, error);
    }

    // Final: claims look only for 'pending', so the entry is not picked up again and remains with
    // its reason.
    bool webhookFailed(qint64 id, const QString &reason, QString *error) override
    {
        return changeEntry("UPDATE outbox SET attempts = attempts + 1, lease_until_ms = 0, "
                           "state = 'failed', reason = ? WHERE id = ?",
                           id, &reason, nullptr, error);
    }

    // Lists every entry whatever its state, leased ones included, and changes nothing.
    std::optional<std::vector<OutboxRow>> outbox(QString *error) override
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, "SELECT id, build_id, url, content_type, body, attempts, state, "
                              "reason FROM outbox ORDER BY id");
        if (!query.ok())
            return failed<std::vector<OutboxRow>>(error);
        std::vector<OutboxRow> rows;
        int status = SQLITE_ROW;
        while ((status = query.step()) == SQLITE_ROW) {
            OutboxRow row;
            row.entry.id = query.integer(0);
            row.entry.buildId = query.integer(1);
            row.entry.message.url = query.text(2);
            row.entry.message.contentType = query.text(3).toLatin1();
            row.entry.message.body = query.blob(4);
            row.entry.attempts = int(query.integer(5));
            row.state = query.text(6);
            row.reason = query.text(7);
            rows.push_back(std::move(row));
        }
        if (status != SQLITE_DONE)
            return failed<std::vector<OutboxRow>>(error);
        return rows;
    }

    // Null with an empty error means that another holder has the lock; null with a text means that
    // locking failed. m_mutex is not taken, so waiting here does not stop other threads' queries.
    // For an index /srv/index.db the store lock is /srv/index.db-store.lock.
    std::unique_ptr<IndexLock> lock(Lock which, bool wait, QString *error) override
    {
        error->clear();
        if (m_lockBase.isEmpty()) // in memory: this process is the only server
            return std::make_unique<FileLock>(-1);
        const QString path =
            m_lockBase + (which == Lock::Store ? QStringLiteral("-store.lock")
                                               : QStringLiteral("-retention.lock"));
        const int fd = lockFile(path, wait);
        if (fd < 0) {
            if (errno != EWOULDBLOCK)
                *error = QStringLiteral("cannot lock %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        return std::make_unique<FileLock>(fd);
    }

    // The callback is not kept and never runs; the call still reports success.
    bool watch(std::function<void()>, QString *error) override
    {
        error->clear();
        return true;
    }

    int schemaVersion() const override { return m_version; }

private:
    // Updates one outbox entry. The placeholders in sql must come in the order reason,
    // not_before_ms, id; a null pointer means that sql has no placeholder for that value, and the
    // later ones move up. For webhookFailed the reason is 1 and the id 2.
    bool changeEntry(const char *sql, qint64 id, const QString *reason, const qint64 *notBefore,
                     QString *error)
    {
        std::lock_guard guard(m_mutex);
        Statement query(m_db, sql);
        int at = 0;
        if (reason)
            query.bind(++at, *reason);
        if (notBefore)
            query.bind(++at, *notBefore);
        query.bind(++at, id);
        if (!query.ok() || query.step() != SQLITE_DONE)
            return fail(error);
        // The UPDATE succeeds even if no row has this id, so the count is what reveals an unknown
        // entry.
        if (sqlite3_changes(m_db) == 0) {
            *error = QStringLiteral("no outbox entry %1").arg(id);
            return false;
        }
        return true;
    }

    // Copies the connection's latest message, so it must run before any other call on the
    // connection. Returns false so that a caller can return its result directly.
    bool fail(QString *error) const
    {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    template <typename T> std::optional<T> failed(QString *error) const
    {
        fail(error);
        return std::nullopt;
    }
    // Runs SQL without parameters, several statements if need be, as the migrations do. A null
    // error drops the message: a ROLLBACK uses that to keep the text of the failure that led to
    // it.
    bool exec(const char *sql, QString *error)
    {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        if (error)
            *error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        // SQLite allocated the message, so SQLite has to free it; null is accepted.
        sqlite3_free(message);
        return false;
    }

    // Adds one row from the build's fields. NULL in the first column makes SQLite assign the id,
    // so b.id is ignored. Both callers run it inside their own transaction and roll back when it
    // fails.
    bool insert(const Build &b, QString *error)
    {
        const QByteArray sql = QByteArray("INSERT INTO builds (") + kBuildColumns +
                               ") VALUES (NULL" + QByteArray(",?").repeated(kColumns - 1) + ')';
        Statement query(m_db, sql.constData());
        int at = 0;
        for (const QString *text :
             {&b.tab,         &b.env,         &b.version,     &b.buildName,
              &b.createTime,  &b.updateInfo,  &b.groupName,   &b.bundleIdentifier,
              &b.packageType, &b.packagePath, &b.downloadUrl, &b.source,
              &b.buildNumber, &b.branch,      &b.commit,      &b.ciUrl,
              &b.sha256,      &b.minOs,       &b.uploadedAt,  &b.title,
              &b.identifier})
            query.bind(++at, *text);
        query.bind(++at, b.size);
        query.bind(++at, qint64(b.stored));
        query.bind(++at, qint64(b.pinned));
        return query.ok() && query.step() == SQLITE_DONE ? true : fail(error);
    }

    // The mirror of insert(), for a row selected with kBuildColumns: column 0 is the id, 1 to 21
    // are the texts, 22 to 24 are size, stored and pinned.
    static Build read(const Statement &q)
    {
        Build b;
        int at = 0;
        b.id = q.integer(at++);
        for (QString *text : {&b.tab,         &b.env,         &b.version,     &b.buildName,
                              &b.createTime,  &b.updateInfo,  &b.groupName,   &b.bundleIdentifier,
                              &b.packageType, &b.packagePath, &b.downloadUrl, &b.source,
                              &b.buildNumber, &b.branch,      &b.commit,      &b.ciUrl,
                              &b.sha256,      &b.minOs,       &b.uploadedAt,  &b.title,
                              &b.identifier})
            *text = q.text(at++);
        b.size = q.integer(at++);
        b.stored = q.integer(at++) != 0;
        b.pinned = q.integer(at++) != 0;
        return b;
    }

    // Expects the columns id, name, tabs, createdAt in this order, which both token queries
    // select.
    static Token readToken(const Statement &q)
    {
        Token token;
        token.id = q.integer(0);
        token.name = q.text(1);
        // Splitting an empty text would give a list with one empty name; SkipEmptyParts gives back
        // the empty list that was stored.
        token.tabs = q.text(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        token.createdAt = q.text(3);
        return token;
    }

    // One connection: a transaction of several statements must not meet another thread's.
    std::recursive_mutex m_mutex;
    sqlite3 *m_db = nullptr;
    QString m_lockBase; // the index file; empty in memory
    // Stays 0 until migrate() has succeeded.
    int m_version = 0;
};

} // namespace

// Returns an index that is migrated and ready for use, or null with the reason in *error. The
// folder of the file is made if it is missing.
std::unique_ptr<BuildIndex> openSqliteIndex(const QString &path, QString *error)
{
    const bool memory = path == u":memory:";
    if (!memory && !QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot make the folder of %1").arg(path);
        return nullptr;
    }
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(
        QFile::encodeName(path).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually returns a handle even when opening fails. It carries the message and must
    // still be closed; it is null only when there was no memory for it.
    if (opened != SQLITE_OK) {
        *error = QStringLiteral("cannot open the index %1: %2")
                     .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Several servers (and the token commands) may share one index: wait for a writer rather
    // than fail at once. FULL synchronous: a build acknowledged is a build kept.
    sqlite3_busy_timeout(db, 10'000);
    // The index owns db from here, so the returns below close it through the destructor.
    auto index = std::make_unique<SqliteIndex>(db, memory ? QString() : path);
    char *message = nullptr;
    // This follows the busy timeout because changing the journal mode needs a lock that another
    // server may hold. An in-memory database keeps its own journal mode without an error.
    if (sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr,
                     &message) != SQLITE_OK) {
        *error = QStringLiteral("cannot use the index %1: %2")
                     .arg(path, QString::fromUtf8(message ? message : sqlite3_errmsg(db)));
        sqlite3_free(message);
        return nullptr;
    }
    if (!index->migrate(error)) {
        *error = QStringLiteral("cannot bring the index %1 up to date: %2").arg(path, *error);
        return nullptr;
    }
    return index;
}

} // namespace orvo::server
