#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct pg_conn;

namespace orvo::test {

// A throwaway PostgreSQL cluster for one test process: initdb into a temporary folder, the
// server on a Unix socket there only (no TCP), removed with the folder at the end. initdb
// refuses root: as root the cluster's files belong to, and its programs run as, the
// "postgres" user; as anyone else, as that user. The superuser is "postgres" either way.
class PgCluster
{
public:
    PgCluster() = default;
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool start(QString *error);
    void stop();
    bool running() const { return !m_data.isEmpty(); }

    // A new empty database, by its libpq URL.
    std::optional<QString> createDatabase(QString *error);
    QString url(const QString &database) const;
    // Runs one statement as the superuser; the first column of its rows.
    std::optional<QStringList> execute(const QString &sql, QString *error);
    QString socketFolder() const { return m_socket; }
    // Runs one of the cluster's programs (pg_dump, psql) as the cluster's user; its output.
    std::optional<QByteArray> runTool(const QString &name, const QStringList &arguments,
                                      QString *error) const;

private:
    QString m_bin;    // the server's programs
    QString m_folder; // the temporary folder: data/ and the socket
    QString m_data;
    QString m_socket;
    int m_port = 0;
    int m_count = 0;
    pg_conn *m_admin = nullptr;
};

// Which engine the server tests run the index on: ORVO_TEST_DATABASE=postgresql puts each
// test's index into a new database of one cluster started for the process; unset, SQLite.
bool testingPg();
// Starts the cluster when the tests run on PostgreSQL; false with the reason when it cannot.
bool prepareDatabases(QString *error);
// A fresh database's URL for one test's server(s) when on PostgreSQL; empty on SQLite (the
// server's own index file under its folder).
QString freshDatabase();
// The process's cluster (started by prepareDatabases), or null.
PgCluster *testCluster();

} // namespace orvo::test
