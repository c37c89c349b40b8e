#pragma once

#include "buildFolder.h"

#include <QString>
#include <QStringList>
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

// The lasting record of every build and token. One small interface so that another database
// (PostgreSQL) can stand behind the same server; SQLite is the one there is
// (openSqliteIndex). Every call is one transaction; a failed call changes nothing and returns
// false (or none) with the reason in *error.
class BuildIndex
{
public:
    virtual ~BuildIndex() = default;

    // Every build, in no particular order, with its id, pinned flag and stored file.
    virtual std::optional<std::vector<Build>> builds(QString *error) = 0;
    // Adds a build and returns it with its new id; ids are never reused.
    virtual std::optional<qint64> add(const Build &build, QString *error) = 0;
    virtual bool remove(qint64 id, QString *error) = 0;
    virtual bool setPinned(qint64 id, bool pinned, QString *error) = 0;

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

    // The schema version the index is at (the number of migrations applied).
    virtual int schemaVersion() const = 0;
};

// Opens (creating it and its folder when missing) the SQLite index at path, in WAL mode, and
// brings its schema up to date. ":memory:" keeps it in memory only.
std::unique_ptr<BuildIndex> openSqliteIndex(const QString &path, QString *error);

} // namespace orvo::server
