#pragma once

#include "buildIndex.h"
#include "multipartReader.h"
#include "reply.h"
#include "workerPool.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <gnutls/crypto.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvo::server {

// The pace an upload keeps: at least minRate bytes a second on average over any window of
// windowMs (once it has run that long), and done within deadlineMs of its start. Times are
// the caller's clock in milliseconds, so that a test can move it.
class UploadPace
{
public:
    UploadPace(qint64 minRate, qint64 windowMs, qint64 deadlineMs, qint64 startMs);
    void received(qint64 bytes, qint64 nowMs);
    // Why the upload is cut now, or nothing.
    std::optional<QString> fault(qint64 nowMs) const;

private:
    qint64 m_minRate, m_windowMs, m_deadlineMs, m_startMs;
    qint64 m_total = 0;
    // (time, bytes so far) about every window/16: the first one lies a window back or
    // further, so the memory is a few samples whatever the body's pieces are.
    std::deque<std::pair<qint64, qint64>> m_samples;
};

// One upload while its body streams in: the package goes to a temporary file in the store,
// hashed as it arrives; the text fields are kept, each bounded. The front feeds the body to
// reader; the upload answer (catalogueAnswers.h) takes the finished upload.
struct PackageUpload : MultipartReader::Sink
{
    // The body is read by our own reader rather than libmicrohttpd's post processor, which
    // copies every byte once more and looks at each of them in a loop of its own.
    std::optional<MultipartReader> reader;
    QByteArray part;      // the name of the part being read
    qint64 bodyBytes = 0; // all of the body so far
    qint64 maxBody = 0;
    int fd = -1;
    QString temp;
    // GnuTLS's SHA-256 (nettle) uses the processor's SHA instructions where there are some:
    // several times faster than a portable one, which would be most of an upload's time.
    gnutls_hash_hd_t sha256 = nullptr;
    qint64 size = 0;
    qint64 maxSize = 0;
    bool fileSeen = false;
    QByteArray fileName;
    QHash<QByteArray, QByteArray> fields;
    Token token;
    std::optional<Reply> refusal; // set while streaming: answered at once
    // Removes the temporary file when the upload lets go of it; empty: QFile::remove.
    std::function<bool(const QString &)> discard;
    std::shared_ptr<void> busy; // released with the upload
    std::shared_ptr<void> slot; // one of the uploads at once; released with the upload
    std::optional<UploadPace> pace;
    // Whether this many bytes more still leave the disk above its free-space floor; empty:
    // no floor.
    std::function<bool(qint64)> room;

    bool partBegins(const QByteArray &name, const QByteArray &fileName) override;
    // The product line, once its field is whole: unknown (400) or not the token's (403)
    // stops the upload before the package is written.
    bool tabAllowed();
    bool partData(const char *data, size_t size) override;

    // The package's chunks are hashed and written on the pool's threads.
    explicit PackageUpload(WorkerPool &pool);
    ~PackageUpload() override;
    PackageUpload(const PackageUpload &) = delete;
    PackageUpload &operator=(const PackageUpload &) = delete;

    // The text fields an upload takes, with the most bytes each may hold; -1: not taken.
    static qsizetype fieldLimit(const QByteArray &name);

    // Waits until all of the package is hashed and written, then syncs and closes the file:
    // 0, or the errno of what failed.
    int complete();
    QByteArray digest();
    // Lets go of the package: refused, or no longer the upload's.
    void drop();

    // The package is hashed and written on the pool (two Serials: each chunk is hashed in
    // turn and written in turn), at most kBuffers chunks behind the network, so that reading
    // the body, hashing it and storing it use three cores and neither the hash nor the disk
    // waits for the other. The chunks are a fixed set of aligned buffers passed round: a whole
    // chunk goes to both at once (both only read it) and comes back when both are done with
    // it. Nothing is allocated while the body streams, and whole chunks can be written past
    // the page cache (O_DIRECT) where the file system allows it, which saves the kernel's
    // copy of every byte and most of the final fsync.
    static constexpr size_t kChunk = 1024 * 1024;
    static constexpr size_t kAlign = 4096;
    static constexpr int kBuffers = 8;
    int writeError = 0; // errno of a failed write: nothing more is written

private:
    struct Chunk
    {
        int buffer = -1;
        size_t size = 0;
    };
    // On the network thread; false when a write has failed (writeError).
    bool store(const char *data, size_t size);
    bool startWriter();
    bool setDirect(bool on) const;
    bool take();
    bool push();
    bool flush();
    // Waits until the pool is done with every chunk; with dropQueued, chunks not yet hashed
    // or written are only given back.
    void stopWriter(bool dropQueued);
    // With mutex held: one of the two is done with the chunk.
    void releaseLocked(const Chunk &chunk);
    // On the pool.
    bool write(const Chunk &chunk);
    void writeTask(const Chunk &chunk);
    void hashTask(const Chunk &chunk);

    std::vector<std::unique_ptr<char, decltype(&std::free)>> buffers;
    bool started = false;
    std::mutex mutex; // guards what follows
    std::condition_variable moved;
    std::vector<int> users; // per buffer: how many of the two still read it
    std::vector<int> spare;
    bool dropping = false;
    Chunk pending;       // the network thread's own, until it is whole
    bool direct = false; // the writer's: whole chunks go past the page cache
    // Last: their destructors wait for the tasks, which use what is above.
    WorkerPool::Serial hashing;
    WorkerPool::Serial writing;
};

} // namespace orvo::server
