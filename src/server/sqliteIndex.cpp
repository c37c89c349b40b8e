#include "buildIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <iterator>
#include <sqlite3.h>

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
};

constexpr int kColumns = 25;
const char *const kBuildColumns =
    "id, tab, env, version, buildName, createTime, updateInfo, groupName, bundleIdentifier, "
    "packageType, packagePath, downloadUrl, source, buildNumber, branch, commitId, ciUrl, "
    "sha256, minOs, uploadedAt, title, identifier, size, stored, pinned";

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_statement != nullptr; }
    void bind(int at, const QString &text)
    {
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
        const auto *bytes =
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt *m_statement = nullptr;
};

class SqliteIndex final : public BuildIndex
{
public:
    explicit SqliteIndex(sqlite3 *db) : m_db(db) {}
    ~SqliteIndex() override { sqlite3_close_v2(m_db); }

    bool migrate(QString *error)
    {
        int version = 0;
        {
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
            if (!exec("BEGIN IMMEDIATE", error))
                return false;
            // Another server on the same index may have migrated meanwhile.
            Statement again(m_db, "PRAGMA user_version");
            if (!again.ok() || again.step() != SQLITE_ROW) {
                exec("ROLLBACK", nullptr);
                return fail(error);
            }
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

    std::optional<std::vector<Build>> builds(QString *error) override
    {
        const QByteArray sql = QByteArray("SELECT ") + kBuildColumns + " FROM builds";
        Statement query(m_db, sql.constData());
        if (!query.ok())
            return failed<std::vector<Build>>(error);
        std::vector<Build> list;
        int status = SQLITE_ROW;
        while ((status = query.step()) == SQLITE_ROW)
            list.push_back(read(query));
        if (status != SQLITE_DONE)
            return failed<std::vector<Build>>(error);
        return list;
    }

    std::optional<qint64> add(const Build &build, QString *error) override
    {
        if (!insert(build, error))
            return std::nullopt;
        return sqlite3_last_insert_rowid(m_db);
    }

    bool remove(qint64 id, QString *error) override
    {
        Statement query(m_db, "DELETE FROM builds WHERE id = ?");
        query.bind(1, id);
        return query.ok() && query.step() == SQLITE_DONE ? true : fail(error);
    }

    bool setPinned(qint64 id, bool pinned, QString *error) override
    {
        Statement query(m_db, "UPDATE builds SET pinned = ? WHERE id = ?");
        query.bind(1, qint64(pinned));
        query.bind(2, id);
        return query.ok() && query.step() == SQLITE_DONE ? true : fail(error);
    }

    std::optional<QStringList> importedSources(QString *error) override
    {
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

    bool import(const std::vector<Build> &builds, QString *error) override
    {
        if (!exec("BEGIN IMMEDIATE", error))
            return false;
        for (const Build &build : builds) {
            // Another server on the same folder may have imported it meanwhile.
            Statement mark(m_db, "INSERT OR IGNORE INTO imported (source) VALUES (?)");
            mark.bind(1, build.source);
            if (!mark.ok() || mark.step() != SQLITE_DONE) {
                fail(error);
                exec("ROLLBACK", nullptr);
                return false;
            }
            if (sqlite3_changes(m_db) == 0)
                continue;
            if (!insert(build, error)) {
                exec("ROLLBACK", nullptr);
                return false;
            }
        }
        return exec("COMMIT", error);
    }

    std::optional<qint64> addToken(const Token &token, const QByteArray &hash,
                                   QString *error) override
    {
        Statement query(m_db, "INSERT INTO tokens (name, tabs, hash, createdAt) VALUES (?,?,?,?)");
        query.bind(1, token.name);
        query.bind(2, token.tabs.join(QLatin1Char(',')));
        query.bindBlob(3, hash);
        query.bind(4, token.createdAt);
        if (!query.ok() || query.step() != SQLITE_DONE)
            return failed<qint64>(error);
        return sqlite3_last_insert_rowid(m_db);
    }

    std::optional<std::vector<Token>> tokens(QString *error) override
    {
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

    std::optional<Token> tokenByHash(const QByteArray &hash, QString *error) override
    {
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
        Statement query(m_db, "DELETE FROM tokens WHERE id = ?");
        query.bind(1, id);
        if (!query.ok() || query.step() != SQLITE_DONE)
            return fail(error);
        if (sqlite3_changes(m_db) == 0) {
            *error = QStringLiteral("no token %1").arg(id);
            return false;
        }
        return true;
    }

    int schemaVersion() const override { return m_version; }

private:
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
    bool exec(const char *sql, QString *error)
    {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        if (error)
            *error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        return false;
    }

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

    static Token readToken(const Statement &q)
    {
        Token token;
        token.id = q.integer(0);
        token.name = q.text(1);
        token.tabs = q.text(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        token.createdAt = q.text(3);
        return token;
    }

    sqlite3 *m_db = nullptr;
    int m_version = 0;
};

} // namespace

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
    if (opened != SQLITE_OK) {
        *error = QStringLiteral("cannot open the index %1: %2")
                     .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Several servers (and the token commands) may share one index: wait for a writer rather
    // than fail at once. FULL synchronous: a build acknowledged is a build kept.
    sqlite3_busy_timeout(db, 10'000);
    auto index = std::make_unique<SqliteIndex>(db);
    char *message = nullptr;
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
