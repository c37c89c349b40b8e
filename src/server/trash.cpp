/*
 * Gets rid of files without making the caller wait for the disk. discard() renames a file into the
 * trash folder and queues it; a thread started with the first file removes the queue from the
 * front, waiting for uploads to pause. hold() counts the running uploads, and the mutex guards the
 * queue, the count and the stop flag that they share.
 */
#include "trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace orvo::server {

// The flag makes run() skip its waiting and empty the queue, so the join lasts as long as those
// removals.
Trash::~Trash()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool Trash::open(const QString &folder, QString *error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // Another server sharing the folder may be removing one of these itself: either removal
    // is enough.
    QDir dir(folder);
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // A link to a folder is removed as a link; what it points to is left alone.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    m_folder = folder;
    return true;
}

bool Trash::discard(const QString &file)
{
    if (!m_folder.isEmpty()) {
        // Unique to this run and this file: the temporary folder's name is a server's own, the
        // count this run's.
        const QFileInfo info(file);
        std::lock_guard lock(m_mutex);
        const QString target = m_folder + QLatin1Char('/') + info.dir().dirName() +
                               QLatin1Char('-') + QString::number(++m_count) + QLatin1Char('-') +
                               info.fileName();
        if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) ==
            0) {
            m_queue.emplace_back(target, Clock::now());
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
            m_wake.notify_all();
            return true;
        }
    }
    return QFile::remove(file);
}

// The deleter uses this object, so a handle must not outlive the Trash.
std::shared_ptr<void> Trash::hold()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_holds;
    }
    // No object: the handle is only its deleter.
    return std::shared_ptr<void>(nullptr, [this](void *) {
        {
            std::lock_guard lock(m_mutex);
            if (--m_holds == 0)
                m_quietSince = Clock::now();
        }
        m_wake.notify_all();
    });
}

void Trash::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty())
            return; // stopping, with nothing left
        if (!m_stopping) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point due = m_queue.front().second + kMaxWait;
            const bool quiet = m_holds == 0 && now >= m_quietSince + kQuiet;
            // A file queued at 9.9 s with the last hold ending at 10 s goes at 10.3 s; under a
            // lasting hold it goes at 39.9 s. The front is the oldest entry, so its deadline is
            // the nearest.
            if (!quiet && now < due) {
                m_wake.wait_until(lock, m_holds == 0 ? std::min(due, m_quietSince + kQuiet) : due);
                continue;
            }
        }
        const QString file = m_queue.front().first;
        m_queue.pop_front();
        // Unlocked, so discard() and hold() need not wait for the disk.
        lock.unlock();
        QFile::remove(file);
        lock.lock();
    }
}

} // namespace orvo::server
