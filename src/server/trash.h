#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace orvo::server {

// Files to remove, moved out of the way at once and removed on a thread of its own. Where the
// file system discards freed blocks as it goes (ext4 mounted with -o discard), removing a
// package of 300 MB takes 0.15 s of the disk: an answer need not wait for it, libmicrohttpd's
// one thread, which answers every connection, must not, and an upload streaming meanwhile
// should not share the disk with it. So files are removed while no upload holds the trash
// (and a moment after the last one ends), or once they have waited kMaxWait. Whatever is in
// the folder is garbage: a run that ends before it is removed leaves it for the next open.
class Trash
{
public:
    static constexpr std::chrono::milliseconds kQuiet{300};
    static constexpr std::chrono::seconds kMaxWait{30};

    Trash() = default;
    ~Trash(); // removes what is left, then stops
    Trash(const Trash &) = delete;
    Trash &operator=(const Trash &) = delete;

    // Takes the folder (made if missing; on the file system of the files it is given) and
    // removes what an earlier run left in it.
    bool open(const QString &folder, QString *error);
    // Moves file into the folder, to be removed soon; removes it at once where it cannot be
    // moved (or before open). False when it is neither moved nor removed.
    bool discard(const QString &file);
    // While the handle lives (an upload streams), nothing is removed.
    std::shared_ptr<void> hold();

private:
    using Clock = std::chrono::steady_clock;
    void run();

    QString m_folder;
    std::thread m_thread;
    std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::deque<std::pair<QString, Clock::time_point>> m_queue; // and since when
    int m_holds = 0;
    Clock::time_point m_quietSince; // the last hold ended
    quint64 m_count = 0;            // names in the folder: this run's own
    bool m_stopping = false;
};

} // namespace orvo::server
