#include "buildStore.h"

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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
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
    const QString path = options.index.isEmpty() ? m_root + QLatin1Char('/') + kOwnFolder +
                                                       QStringLiteral("/index.sqlite")
                                                 : options.index;
    m_index = openSqliteIndex(path, error);
    return m_index != nullptr;
}

bool BuildStore::open(const Options &options, QStringList *problems, QString *error)
{
    if (!openIndex(options, error))
        return false;
    if (!QDir().mkpath(m_storeRoot) || !QDir().mkpath(tempFolder())) {
        *error = QStringLiteral("cannot make the store %1").arg(m_storeRoot);
        return false;
    }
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
    return reload(error);
}

QString BuildStore::tempFolder() const
{
    return m_root + QLatin1Char('/') + kOwnFolder + QStringLiteral("/tmp");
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
    // Uploads that never finished.
    QDir temp(tempFolder());
    for (const QString &name : temp.entryList(QDir::Files | QDir::Hidden | QDir::System))
        temp.remove(name);
    // Records whose package is gone (removed by hand), then stored files no record names
    // (a crash between the rename and the record).
    QString error;
    const auto builds = m_index->builds(&error);
    if (!builds) {
        problems->append(error);
        return;
    }
    QSet<QString> named;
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
        if (build.stored)
            named.insert(build.packagePath.section(QLatin1Char('/'), 0, -2));
    }
    QDir store(m_storeRoot);
    const QString prefix = QDir(m_root).relativeFilePath(m_storeRoot) + QLatin1Char('/');
    for (const QString &name :
         store.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (named.contains(prefix + name))
            continue;
        const QString path = store.filePath(name);
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

std::optional<Build> BuildStore::addUpload(
    Build build, const QString &tempFile, const QString &name, QString *error,
    const std::function<std::vector<WebhookMessage>(const Build &)> &messagesFor)
{
    std::lock_guard changes(m_changeMutex);
    // Each package in a folder of its own, so that its link ends in its own name.
    const QString folder = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16,
                                                    16, QLatin1Char('0'));
    const QString target = m_storeRoot + QLatin1Char('/') + folder;
    if (!QDir().mkpath(target)) {
        *error = QStringLiteral("cannot make %1").arg(target);
        return std::nullopt;
    }
    crashPoint("upload-before-rename");
    const QString file = target + QLatin1Char('/') + name;
    if (::rename(QFile::encodeName(tempFile).constData(), QFile::encodeName(file).constData()) !=
        0) {
        *error = QStringLiteral("cannot move the package into the store: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        QDir(target).removeRecursively();
        return std::nullopt;
    }
    syncFolder(target);
    syncFolder(m_storeRoot);
    crashPoint("upload-before-record");
    build.packagePath = QDir(m_root).relativeFilePath(file);
    build.stored = true;
    const qint64 now = nowMs();
    build.uploadedAt = isoTime(now);
    build.createTime = build.uploadedAt;
    const auto id = messagesFor ? m_index->addWithWebhooks(build, messagesFor, error)
                                : m_index->add(build, error);
    if (!id) {
        QDir(target).removeRecursively();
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
    // The record first: a crash after it leaves a file no record names, cleared at start.
    if (!m_index->remove(build.id, error))
        return false;
    crashPoint(point);
    if (build.stored) {
        const QString folder =
            m_root + QLatin1Char('/') + build.packagePath.section(QLatin1Char('/'), 0, -2);
        QDir(folder).removeRecursively();
    }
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
    return removeBuild(*build, "delete-before-file", error) && reload(error);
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
        qint64 free = 0;
        if (m_options.freeBytes) {
            free = m_options.freeBytes();
        } else {
            struct statvfs disk = {};
            if (::statvfs(QFile::encodeName(m_storeRoot).constData(), &disk) == 0)
                free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
        }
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
        if (!dryRun && !removeBuild(*build, "prune-before-file", error))
            return std::nullopt;
        list.push_back(*build);
    }
    if (!dryRun && !list.empty() && !reload(error))
        return std::nullopt;
    return list;
}

} // namespace orvo::server
