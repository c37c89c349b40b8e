#include "buildStore.h"

#include "fileLock.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvo::server {

namespace {

const QString kOwnFolder = QStringLiteral(".orvo");

bool syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool isSha256(const QString &text)
{
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

QString randomName()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                    QLatin1Char('0'));
}

QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

void crashPoint(const char *name)
{
    const char *wanted = std::getenv("ORVO_SERVER_CRASH_AT");
    if (wanted && std::strcmp(wanted, name) == 0)
        ::raise(SIGKILL);
}

bool BuildStore::openIndex(const Options &options, QString *error)
{
    m_options = options;
    m_root = QFileInfo(options.root).canonicalFilePath();
    if (m_root.isEmpty() || !QFileInfo(m_root).isDir()) {
        *error = QStringLiteral("%1: not a folder").arg(options.root);
        return false;
    }
    m_storeRoot = m_root + QLatin1Char('/') + kOwnFolder + QStringLiteral("/store");
    if (!options.database.isEmpty()) {
        m_index = openPgIndex(options.database, error);
        return m_index != nullptr;
    }
    const QString path = options.index.isEmpty() ? m_root + QLatin1Char('/') + kOwnFolder +
                                                       QStringLiteral("/index.sqlite")
                                                 : options.index;
    m_index = openSqliteIndex(path, error);
    return m_index != nullptr;
}

BuildStore::~BuildStore()
{
    // The index's watcher calls back into this store: it goes first.
    m_index.reset();
    if (m_tempLock >= 0) {
        QDir(m_tempFolder).removeRecursively();
        QFile::remove(m_root + QLatin1Char('/') + kOwnFolder + QStringLiteral("/servers/") +
                      QFileInfo(m_tempFolder).fileName() + QStringLiteral(".lock"));
        ::close(m_tempLock);
    }
}

bool BuildStore::holdTempFolder(QString *error)
{
    // The lock first, then the folder: a folder seen without a held lock is abandoned.
    const QString own = m_root + QLatin1Char('/') + kOwnFolder;
    if (!QDir().mkpath(own + QStringLiteral("/servers")) ||
        !QDir().mkpath(own + QStringLiteral("/tmp"))) {
        *error = QStringLiteral("cannot make the store's folders in %1").arg(own);
        return false;
    }
    const QString name = randomName();
    m_tempLock =
        lockFile(own + QStringLiteral("/servers/") + name + QStringLiteral(".lock"), false);
    m_tempFolder = own + QStringLiteral("/tmp/") + name;
    if (m_tempLock < 0 || !QDir().mkpath(m_tempFolder)) {
        *error = QStringLiteral("cannot make the temporary folder %1").arg(m_tempFolder);
        return false;
    }
    return true;
}

void BuildStore::clearTempFolders()
{
    // Uploads that never finished: the folders of servers that are gone (their lock is free),
    // and files of the one-folder layout before it.
    const QString own = m_root + QLatin1Char('/') + kOwnFolder;
    QDir temp(own + QStringLiteral("/tmp"));
    const QString mine = QFileInfo(m_tempFolder).fileName();
    for (const QFileInfo &entry : temp.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                     QDir::Hidden | QDir::System)) {
        if (entry.fileName() == mine)
            continue;
        if (!entry.isDir() || entry.isSymLink()) {
            QFile::remove(entry.filePath());
            continue;
        }
        const QString lockPath =
            own + QStringLiteral("/servers/") + entry.fileName() + QStringLiteral(".lock");
        const int fd = lockFile(lockPath, false);
        if (fd < 0)
            continue; // its server runs
        QDir(entry.filePath()).removeRecursively();
        QFile::remove(lockPath);
        ::close(fd);
    }
    // Locks of servers gone whose folder is already cleared.
    QDir servers(own + QStringLiteral("/servers"));
    for (const QString &name : servers.entryList({QStringLiteral("*.lock")}, QDir::Files)) {
        if (name == mine + QStringLiteral(".lock") ||
            temp.exists(name.chopped(int(qstrlen(".lock")))))
            continue;
        const int fd = lockFile(servers.filePath(name), false);
        if (fd < 0)
            continue;
        QFile::remove(servers.filePath(name));
        ::close(fd);
    }
}

bool BuildStore::open(const Options &options, QStringList *problems, QString *error)
{
    if (!openIndex(options, error))
        return false;
    if (!QFileInfo(m_storeRoot).isDir()) {
        // An index kept apart from the folder (PostgreSQL, --index) that names stored packages
        // while the store is not there at all: the folder is not the one (a shared mount not
        // mounted). Starting would drop every such build as gone.
        const auto builds = m_index->builds(error);
        if (!builds)
            return false;
        const auto stored = std::count_if(builds->begin(), builds->end(),
                                          [](const Build &build) { return build.stored; });
        if (stored > 0) {
            *error = QStringLiteral("the index names %1 stored packages but %2 is not there: is "
                                    "the folder (a shared mount?) the right one?")
                         .arg(stored)
                         .arg(m_storeRoot);
            return false;
        }
    }
    if (!QDir().mkpath(m_storeRoot)) {
        *error = QStringLiteral("cannot make the store %1").arg(m_storeRoot);
        return false;
    }
    if (!holdTempFolder(error) ||
        !m_trash.open(m_root + QLatin1Char('/') + kOwnFolder + QStringLiteral("/trash"), error))
        return false;
    // Metadata files not yet imported: each is imported once, even when its build has been
    // removed since.
    const auto imported = m_index->importedSources(error);
    if (!imported)
        return false;
    const QSet<QString> skip(imported->begin(), imported->end());
    BuildFolder folder = BuildFolder::load(m_root, problems, skip);
    std::vector<Build> fresh = folder.builds();
    for (Build &build : fresh)
        build.source = QDir(m_root).relativeFilePath(build.source);
    if (!fresh.empty() && !m_index->import(fresh, error))
        return false;
    clearLeftovers(problems);
    if (!reload(error))
        return false;
    // Another server's change: the next answer is of the index's state after it.
    return m_index->watch(
        [this] {
            QString problem;
            if (!reload(&problem))
                std::fprintf(stderr, "orvo_catalogue_server: cannot read the index: %s\n",
                             qPrintable(problem));
        },
        error);
}

qint64 BuildStore::freeBytes() const
{
    if (m_options.freeBytes)
        return m_options.freeBytes();
    struct statvfs disk = {};
    if (::statvfs(QFile::encodeName(m_storeRoot).constData(), &disk) != 0)
        return 0;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

QString BuildStore::tempFolder() const
{
    return m_tempFolder;
}

qint64 BuildStore::nowMs() const
{
    return m_options.nowMs ? m_options.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

std::shared_ptr<const BuildFolder> BuildStore::catalogue() const
{
    std::lock_guard lock(m_mutex);
    return m_catalogue;
}

bool BuildStore::reload(QString *error)
{
    std::lock_guard reading(m_reloadMutex);
    auto builds = m_index->builds(error);
    if (!builds)
        return false;
    auto next =
        std::make_shared<const BuildFolder>(BuildFolder::fromBuilds(m_root, std::move(*builds)));
    std::lock_guard lock(m_mutex);
    m_catalogue = std::move(next);
    return true;
}

void BuildStore::clearLeftovers(QStringList *problems)
{
    clearTempFolders();
    // Under the store lock: no other server is between renaming a package in and recording it.
    QString error;
    const auto held = m_index->lock(BuildIndex::Lock::Store, true, &error);
    if (!held) {
        problems->append(error);
        return;
    }
    // Records whose package is gone (removed by hand), then stored files no record names
    // (a crash between the rename and the record).
    const auto builds = m_index->builds(&error);
    if (!builds) {
        problems->append(error);
        return;
    }
    QSet<QString> named; // folders below the store
    QSet<QString> namedFiles;
    for (const Build &build : *builds) {
        if (build.packagePath.isEmpty())
            continue;
        const QFileInfo file(m_root + QLatin1Char('/') + build.packagePath);
        if (!file.isFile()) {
            if (m_index->remove(build.id, &error))
                problems->append(QStringLiteral("build %1: its package %2 is gone; removed")
                                     .arg(build.id)
                                     .arg(build.packagePath));
            continue;
        }
        if (build.stored) {
            named.insert(build.packagePath.section(QLatin1Char('/'), 0, -2));
            namedFiles.insert(build.packagePath);
        }
    }
    QDir store(m_storeRoot);
    const QString prefix = QDir(m_root).relativeFilePath(m_storeRoot) + QLatin1Char('/');
    for (const QString &name :
         store.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString path = store.filePath(name);
        const bool folder = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink();
        if (named.contains(prefix + name)) {
            // A shared folder may also hold a name no build has any more.
            for (const QString &file : QDir(path).entryList(
                     QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
                if (!namedFiles.contains(prefix + name + QLatin1Char('/') + file))
                    QFile::remove(path + QLatin1Char('/') + file);
            }
            continue;
        }
        if (folder)
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

std::optional<Build>
BuildStore::addUpload(Build build, const QString &tempFile, const QString &name, QString *error,
                      const std::function<std::vector<WebhookMessage>(const Build &)> &messagesFor)
{
    std::lock_guard changes(m_changeMutex);
    if (!isSha256(build.sha256)) {
        *error = QStringLiteral("the package's SHA-256 is not known");
        return std::nullopt;
    }
    // One folder per content, so that its link ends in its own name and builds of several
    // channels with the same package share it.
    const QString target = m_storeRoot + QLatin1Char('/') + build.sha256;
    const QString file = target + QLatin1Char('/') + name;
    const auto held = m_index->lock(BuildIndex::Lock::Store, true, error);
    if (!held)
        return std::nullopt;
    if (!QDir().mkpath(target)) {
        *error = QStringLiteral("cannot make %1").arg(target);
        return std::nullopt;
    }
    crashPoint("upload-before-rename");
    // The same content under the same name is already there, whole (only a synced and
    // checked file is ever renamed in): it is kept as it is, never written again.
    const bool present = QFileInfo(file).isFile();
    const bool placed = present ? discard(tempFile)
                                : ::rename(QFile::encodeName(tempFile).constData(),
                                           QFile::encodeName(file).constData()) == 0;
    if (!placed) {
        *error = QStringLiteral("cannot move the package into the store: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        QDir().rmdir(target); // only when empty: other builds' files stay
        return std::nullopt;
    }
    if (!present) {
        syncFolder(target);
        syncFolder(m_storeRoot);
    }
    crashPoint("upload-before-record");
    build.packagePath = QDir(m_root).relativeFilePath(file);
    build.stored = true;
    const qint64 now = nowMs();
    build.uploadedAt = isoTime(now);
    build.createTime = build.uploadedAt;
    const auto id = m_index->addWithWebhooks(build, messagesFor, error);
    if (!id) {
        QString ignored;
        const auto others = m_index->recordsNaming(build.packagePath, &ignored);
        if (!present && others && *others == 0) {
            discard(file);
            QDir().rmdir(target);
        }
        return std::nullopt;
    }
    build.id = *id;
    crashPoint("upload-recorded");
    if (!reload(error))
        return std::nullopt;
    return build;
}

std::optional<Build> BuildStore::sameUpload(const QString &tab, const QString &env,
                                            const QString &sha256) const
{
    const auto current = catalogue();
    for (const Build &build : current->builds()) {
        if (build.tab == tab && build.env == env && build.sha256 == sha256)
            return build;
    }
    return std::nullopt;
}

bool BuildStore::removeBuild(const Build &build, const char *point, QString *error)
{
    const auto held = m_index->lock(BuildIndex::Lock::Store, true, error);
    if (!held)
        return false;
    // The record first: a crash after it leaves a file no record names, cleared at start.
    if (!m_index->remove(build.id, error))
        return false;
    crashPoint(point);
    if (!build.stored)
        return true;
    // Another build (another channel, or another server's upload) may name the same file.
    const auto others = m_index->recordsNaming(build.packagePath, error);
    if (!others)
        return false;
    if (*others > 0)
        return true;
    // Removed here, not by the trash: retention's free-disk floor reads the disk right after,
    // and a file still waiting in the trash would make it remove more builds than it must.
    QFile::remove(m_root + QLatin1Char('/') + build.packagePath);
    const QString folder =
        m_root + QLatin1Char('/') + build.packagePath.section(QLatin1Char('/'), 0, -2);
    if (QFileInfo(folder).absolutePath() == m_storeRoot)
        QDir().rmdir(folder); // only when empty: the same content under another name stays
    return true;
}

bool BuildStore::remove(qint64 id, QString *error)
{
    std::lock_guard changes(m_changeMutex);
    const auto current = catalogue();
    const Build *build = current->byId(id);
    if (!build) {
        *error = QStringLiteral("no build %1").arg(id);
        return false;
    }
    if (!removeBuild(*build, "delete-before-file", error)) {
        // The record may be gone all the same (only its file's step failed): what is served
        // follows the index either way.
        QString ignored;
        reload(&ignored);
        return false;
    }
    return reload(error);
}

bool BuildStore::setPinned(qint64 id, bool pinned, QString *error)
{
    std::lock_guard changes(m_changeMutex);
    if (!catalogue()->byId(id)) {
        *error = QStringLiteral("no build %1").arg(id);
        return false;
    }
    return m_index->setPinned(id, pinned, error) && reload(error);
}

std::optional<std::vector<Build>> BuildStore::prune(bool dryRun, QString *error)
{
    std::lock_guard changes(m_changeMutex);
    const Retention &rule = m_options.retention;
    if (rule.keepLast == 0 && rule.maxAgeS == 0 && rule.minFreeBytes == 0)
        return std::vector<Build>();
    // One server prunes at a time, from the index as it is now (other servers' uploads too).
    std::unique_ptr<IndexLock> held;
    if (!dryRun) {
        held = m_index->lock(BuildIndex::Lock::Retention, false, error);
        if (!held) {
            if (!error->isEmpty())
                return std::nullopt;
            return std::vector<Build>(); // another server is pruning
        }
        if (!reload(error))
            return std::nullopt;
    }
    const auto current = catalogue();
    const qint64 now = nowMs();
    // Per channel, newest first (the catalogue's order).
    std::map<std::pair<QString, QString>, std::vector<const Build *>> channels;
    for (const Build &build : current->builds())
        channels[{build.tab, build.env}].push_back(&build);
    std::vector<const Build *> going;
    std::vector<const Build *> spare; // removable, for the disk floor
    for (const auto &[channel, builds] : channels) {
        for (size_t i = 1; i < builds.size(); ++i) { // the newest always stays
            const Build *build = builds[i];
            if (build->pinned)
                continue;
            const QDateTime created = QDateTime::fromString(build->createTime, Qt::ISODateWithMs);
            const bool tooMany = rule.keepLast > 0 && i >= size_t(rule.keepLast);
            const bool tooOld = rule.maxAgeS > 0 && created.isValid() &&
                                now - created.toMSecsSinceEpoch() > rule.maxAgeS * 1000;
            if (tooMany || tooOld)
                going.push_back(build);
            else
                spare.push_back(build);
        }
    }
    if (rule.minFreeBytes > 0) {
        qint64 free = freeBytes();
        for (const Build *build : going)
            free += build->stored ? std::max<qint64>(build->size, 0) : 0;
        // Oldest first, until the floor is reached.
        std::sort(spare.begin(), spare.end(),
                  [](const Build *a, const Build *b) { return BuildFolder::newerFirst(*b, *a); });
        for (const Build *build : spare) {
            if (free >= rule.minFreeBytes)
                break;
            going.push_back(build);
            free += build->stored ? std::max<qint64>(build->size, 0) : 0;
        }
    }
    std::sort(going.begin(), going.end(),
              [](const Build *a, const Build *b) { return BuildFolder::newerFirst(*a, *b); });
    std::vector<Build> list;
    for (const Build *build : going) {
        if (!dryRun && !removeBuild(*build, "prune-before-file", error)) {
            // What was removed before this one (and maybe this record) is gone from the index:
            // what is served follows it.
            QString ignored;
            reload(&ignored);
            return std::nullopt;
        }
        list.push_back(*build);
    }
    if (!dryRun && !list.empty() && !reload(error))
        return std::nullopt;
    return list;
}

} // namespace orvo::server
