#pragma once

#include "buildIndex.h"
#include "trash.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace orvo::server {

// Which builds retention removes, per product line and environment; 0 turns a rule off.
// Pinned builds and each environment's newest build are never removed.
struct Retention
{
    int keepLast = 0;        // keep the newest N
    qint64 maxAgeS = 0;      // remove builds older than this
    qint64 minFreeBytes = 0; // remove the oldest builds while the store's disk has less free
};

// The index and the store of uploaded packages under one root, with the catalogue the server
// answers from (rebuilt from the index after each change: a new build is in the next answer;
// on PostgreSQL also after another server's change).
//
// Files and records change in an order that a crash at any point cannot leave a record
// without its file: a package is synced and renamed into the store before its record is
// committed, and a record is removed before its file. What a crash can leave (a temporary
// file, a stored file no record names) is cleared at the next open.
//
// Several servers may share one index and one root (a shared mount). The store is
// content-addressed (.orvo/store/<sha256>/<name>), so builds of several channels may name one
// file, and a file is removed only when no build names it any more. Files move in and out of
// the store, with their records, under the index's store lock, so that the clearing at open
// never takes a file another server has renamed in but not yet recorded. Each server streams
// uploads into a temporary folder of its own, held with an flock while it runs; the clearing
// removes only folders whose lock is free (their server is gone).
class BuildStore
{
public:
    struct Options
    {
        QString root;  // the folder: *.build.json imported from it, the store below .orvo/
        QString index; // the SQLite index; empty: <root>/.orvo/index.sqlite
        // A postgresql:// URL: the index is that PostgreSQL database (index is then unused).
        QString database;
        Retention retention;
        std::function<qint64()> nowMs;     // milliseconds since the epoch; empty: the system clock
        std::function<qint64()> freeBytes; // free bytes where the store is; empty: statvfs
    };

    // Opens (and migrates) the index only: for the token commands.
    bool openIndex(const Options &options, QString *error);
    ~BuildStore();
    // Opens the index, imports metadata files not yet imported, clears what a crash left, and
    // reads the catalogue. Skipped metadata files and dropped records go to problems.
    bool open(const Options &options, QStringList *problems, QString *error);

    std::shared_ptr<const BuildFolder> catalogue() const;
    BuildIndex &index() { return *m_index; }
    const QString &root() const { return m_root; }
    QString tempFolder() const; // uploads stream here first: this server's own
    // Free bytes on the store's disk (which holds the temporary folder too).
    qint64 freeBytes() const;
    // Takes a temporary file out of the way at once and removes it on a thread of its own.
    bool discard(const QString &file) { return m_trash.discard(file); }
    // Held while an upload streams: files are removed in between (Trash).
    std::shared_ptr<void> holdTrash() { return m_trash.hold(); }
    qint64 nowMs() const;

    // Moves a synced temporary package into the store and records the build (with the store
    // path, id and upload time filled in). name: the package's file name; build.sha256 its
    // SHA-256 (hex). messagesFor: the webhook calls recorded with it, in the same transaction.
    std::optional<Build>
    addUpload(Build build, const QString &tempFile, const QString &name, QString *error,
              const std::function<std::vector<WebhookMessage>(const Build &)> &messagesFor = {});
    // A build of that product line and environment with that package, if one is stored.
    std::optional<Build> sameUpload(const QString &tab, const QString &env,
                                    const QString &sha256) const;
    bool remove(qint64 id, QString *error);
    bool setPinned(qint64 id, bool pinned, QString *error);
    // The builds retention removes now (only listed when dryRun), newest first per channel.
    // Across servers one prunes at a time: while another does, this one removes nothing.
    std::optional<std::vector<Build>> prune(bool dryRun, QString *error);
    // Reads the catalogue from the index again (another server changed it).
    bool reload(QString *error);

private:
    bool removeBuild(const Build &build, const char *crashPoint, QString *error);
    void clearLeftovers(QStringList *problems);
    bool holdTempFolder(QString *error);
    void clearTempFolders();

    Options m_options;
    QString m_root; // canonical
    QString m_storeRoot;
    QString m_tempFolder; // this server's, below .orvo/tmp
    int m_tempLock = -1;  // the flock that says it is in use
    std::unique_ptr<BuildIndex> m_index;
    std::mutex m_changeMutex;   // one change at a time
    std::mutex m_reloadMutex;   // one reload at a time: an older read never replaces a newer
    mutable std::mutex m_mutex; // guards m_catalogue
    std::shared_ptr<const BuildFolder> m_catalogue;
    Trash m_trash; // .orvo/trash
};

// The test hook for crash safety: when ORVO_SERVER_CRASH_AT names this point, the process
// kills itself there with SIGKILL, as kill -9 would.
void crashPoint(const char *name);

} // namespace orvo::server
