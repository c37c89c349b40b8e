/*
 * Starts a private PostgreSQL server by running its own programs as child processes, then talks to
 * it through one libpq admin connection. start() finds the programs, makes the folder, runs initdb
 * and pg_ctl and connects; createDatabase() and execute() need that connection, and stop() undoes
 * it all in reverse. The free functions at the end share one cluster per process, started on first
 * need and handed out one database at a time.
 */
#include "pgcluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvo::test {

namespace {

// The newest installed server's programs (Debian: /usr/lib/postgresql/<major>/bin).
QString serverPrograms()
{
    // An explicit folder is taken as it is, with no check that initdb is in it.
    const QByteArray chosen = qgetenv("ORVO_PG_BINDIR");
    if (!chosen.isEmpty())
        return QString::fromLocal8Bit(chosen);
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, so 16 comes before 9, which a text sort would reverse; a name that is
    // no number counts as 0 and goes last.
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &name : names) {
        const QString bin = versions.filePath(name) + QStringLiteral("/bin");
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    return {};
}

bool asRoot()
{
    return ::geteuid() == 0;
}

// Runs a program without a shell, as the cluster's user; its exit code (or -1), output in *out.
int run(const QStringList &command, QByteArray *out)
{
    QStringList full = command;
    // The "--" ends runuser's own options, so that those of the command reach the command.
    if (asRoot())
        full = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"),
                           QStringLiteral("postgres"), QStringLiteral("--")} +
               command;
    // These arrays own the text argv points into. The pointers are taken only in the second loop,
    // once the vector has stopped growing, and all of it is ready before fork() so the child has
    // only to redirect and exec.
    std::vector<QByteArray> bytes;
    for (const QString &word : full)
        bytes.push_back(QFile::encodeName(word));
    std::vector<char *> argv;
    for (QByteArray &word : bytes)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps the two pipe descriptors out of the program; the dup2 copies on 1 and 2
    // do not inherit the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t got = 0;
    // End of file comes only when every holder of the write end has closed it. That is why pg_ctl
    // is given a log file with -l below: a server left running with this pipe as its output would
    // keep the loop waiting.
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Beyond about 64 MiB, or without out, the output is still read but dropped, so the child
        // never blocks on a full pipe.
        if (out && out->size() < 64 * 1024 * 1024)
            out->append(buffer, got);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that could not be executed gives 127, one ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Changes the owner of path, then of everything below it, without descending through links. The
// first failure ends the walk and leaves the entries already visited changed.
bool chownTree(const QString &path, uid_t uid, gid_t gid)
{
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
        return false;
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return true;
    for (const QFileInfo &entry :
         QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!chownTree(entry.filePath(), uid, gid))
            return false;
    }
    return true;
}

} // namespace

PgCluster::~PgCluster()
{
    stop();
}

bool PgCluster::start(QString *error)
{
    m_bin = serverPrograms();
    if (m_bin.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL server programs (package postgresql; "
                                "scripts/setup.sh)");
        return false;
    }
    // A short path: the socket's name must fit in sun_path.
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/orvo-pg-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data())) {
        *error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    m_folder = QFile::decodeName(pattern);
    const QString data = m_folder + QStringLiteral("/data");
    m_socket = m_folder;
    // mkdtemp leaves the folder open to its owner alone, so it must be handed over before initdb,
    // run as postgres, can write there.
    if (asRoot()) {
        const passwd *user = ::getpwnam("postgres");
        if (!user || !chownTree(m_folder, user->pw_uid, user->pw_gid)) {
            *error = QStringLiteral("no postgres user to run the cluster as");
            QDir(m_folder).removeRecursively();
            return false;
        }
    }
    QByteArray out;
    // Throwaway: nothing needs to survive a power cut.
    if (run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-A"),
             QStringLiteral("trust"), QStringLiteral("-U"), QStringLiteral("postgres"),
             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync"),
             QStringLiteral("--locale=C.UTF-8")},
            &out) != 0) {
        *error = QStringLiteral("initdb failed: %1").arg(QString::fromLocal8Bit(out.right(2000)));
        QDir(m_folder).removeRecursively();
        return false;
    }
    // From 20000 to 49999. With TCP off, the port only becomes part of the socket's file name in
    // this cluster's own folder.
    m_port = 20000 + int(QRandomGenerator::global()->bounded(30000));
    const QString options =
        QStringLiteral("-k %1 -c listen_addresses='' -p %2 -c fsync=off -c "
                       "synchronous_commit=off -c full_page_writes=off -c max_connections=200")
            .arg(m_socket)
            .arg(m_port);
    // Emptied so that a failure below reports pg_ctl's output without initdb's.
    out.clear();
    if (run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-w"),
             QStringLiteral("-o"), options, QStringLiteral("-l"), m_folder + QStringLiteral("/log"),
             QStringLiteral("start")},
            &out) != 0) {
        // Read before the folder goes, as the log lies inside it.
        QFile log(m_folder + QStringLiteral("/log"));
        const QByteArray logText = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : "";
        *error = QStringLiteral("the cluster did not start: %1 %2")
                     .arg(QString::fromLocal8Bit(out.right(2000)), QString::fromLocal8Bit(logText));
        QDir(m_folder).removeRecursively();
        return false;
    }
    // Set only once pg_ctl has reported the server up: running() and stop() take a non-empty
    // m_data to mean there is a server to stop. Failures from here on therefore go through stop()
    // instead of just removing the folder.
    m_data = data;
    m_admin = PQconnectdb(url(QStringLiteral("postgres")).toUtf8().constData());
    if (PQstatus(m_admin) != CONNECTION_OK) {
        *error = QStringLiteral("cannot connect to the cluster: %1")
                     .arg(QString::fromUtf8(PQerrorMessage(m_admin)));
        stop();
        return false;
    }
    return true;
}

// Each part is cleared once released, so a second call, such as the destructor's after an explicit
// stop(), does nothing. The server must end before its folder is removed; immediate mode skips the
// orderly shutdown, which data about to be deleted does not need.
void PgCluster::stop()
{
    if (m_admin) {
        PQfinish(m_admin);
        m_admin = nullptr;
    }
    if (!m_data.isEmpty()) {
        run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_data, QStringLiteral("-w"),
             QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")},
            nullptr);
        m_data.clear();
    }
    if (!m_folder.isEmpty()) {
        QDir(m_folder).removeRecursively();
        m_folder.clear();
    }
}

QString PgCluster::url(const QString &database) const
{
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=postgres")
        .arg(database, m_socket)
        .arg(m_port);
}

std::optional<QString> PgCluster::createDatabase(QString *error)
{
    if (!m_admin) {
        *error = QStringLiteral("the cluster is not running");
        return std::nullopt;
    }
    // Names run t1, t2 and so on; the count rises even when creation fails, so no name is tried
    // twice.
    const QString name = QStringLiteral("t%1").arg(++m_count);
    // template0 accepts no connections, so no other session can be using it and block the copy, as
    // one on template1 could.
    PGresult *result =
        PQexec(m_admin, QStringLiteral("CREATE DATABASE %1 TEMPLATE template0").arg(name).toUtf8());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        *error = QString::fromUtf8(PQerrorMessage(m_admin));
    PQclear(result);
    if (!ok)
        return std::nullopt;
    return url(name);
}

std::optional<QStringList> PgCluster::execute(const QString &sql, QString *error)
{
    if (!m_admin) {
        *error = QStringLiteral("the cluster is not running");
        return std::nullopt;
    }
    PGresult *result = PQexec(m_admin, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    std::optional<QStringList> rows;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        // Success without rows gives an empty list, and only failure gives nullopt. An SQL NULL
        // reads as an empty string here.
        rows.emplace();
        for (int row = 0; row < PQntuples(result); ++row)
            rows->append(QString::fromUtf8(PQgetvalue(result, row, 0)));
    } else {
        *error = QString::fromUtf8(PQerrorMessage(m_admin));
    }
    PQclear(result);
    return rows;
}

std::optional<QByteArray> PgCluster::runTool(const QString &name, const QStringList &arguments,
                                             QString *error) const
{
    // Holds the tool's standard error as well as its output, since run() sends both into one pipe.
    QByteArray out;
    if (run(QStringList{m_bin + QLatin1Char('/') + name} + arguments, &out) != 0) {
        *error = QString::fromLocal8Bit(out.right(2000));
        return std::nullopt;
    }
    return out;
}

namespace {
// Being a function-local static, the pointer is made on first use and destroyed at normal process
// exit, which runs ~PgCluster and so stop().
std::unique_ptr<PgCluster> &cluster()
{
    static std::unique_ptr<PgCluster> instance;
    return instance;
}
} // namespace

bool testingPg()
{
    return qgetenv("ORVO_TEST_DATABASE") == "postgresql";
}

bool prepareDatabases(QString *error)
{
    // Repeated calls cost nothing once a cluster is up. It is stored only after a successful
    // start, so a failed attempt leaves the pointer null and a later call tries again.
    if (!testingPg() || cluster())
        return true;
    auto started = std::make_unique<PgCluster>();
    if (!started->start(error))
        return false;
    // Stopped with the process's statics; a killed test's cluster stops by itself within a
    // minute of its folder going (the server checks its lock file).
    cluster() = std::move(started);
    return true;
}

// Starts the cluster itself if no one has. Failure aborts the process through qFatal, so an empty
// result can only mean that the tests are not on PostgreSQL.
QString freshDatabase()
{
    if (!testingPg())
        return {};
    QString error;
    if (!prepareDatabases(&error))
        qFatal("cannot start PostgreSQL: %s", qPrintable(error));
    const auto url = cluster()->createDatabase(&error);
    if (!url)
        qFatal("cannot make a database: %s", qPrintable(error));
    return *url;
}

PgCluster *testCluster()
{
    return cluster().get();
}

} // namespace orvo::test
