/*
 * Takes in one multipart upload: short text fields stay in memory, while the package is cut into
 * chunks that two serial queues hash and write to a temporary file side by side. Package bytes go
 * from partData() through store() into a pending buffer; push() hands a full one to both queues,
 * and whichever finishes last gives it back for take(). A failed write reaches the network thread
 * through writeError. complete() has to come before digest(), and drop() waits for both queues
 * before closing the file. UploadPace separately judges from running totals whether a body arrives
 * fast enough.
 */
#include "packageUpload.h"

#include "util/var.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvo::server {

namespace {

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure too, or the loop could spin without progress.
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= size_t(wrote);
    }
    return true;
}

} // namespace

UploadPace::UploadPace(qint64 minRate, qint64 windowMs, qint64 deadlineMs, qint64 startMs)
    : m_minRate(minRate), m_windowMs(std::max<qint64>(1, windowMs)), m_deadlineMs(deadlineMs),
      m_startMs(startMs)
{
    // The sample at the start means back() and front() have something to read; received() never
    // removes the last one.
    m_samples.emplace_back(startMs, 0);
}

void UploadPace::received(qint64 bytes, qint64 nowMs)
{
    m_total += bytes;
    // With a window of 16000 ms, samples are at least 1000 ms apart. At 20000 the window began at
    // 4000, so of samples at 3000, 4000 and 5000 the first goes and 4000 becomes the front.
    if (nowMs - m_samples.back().first >= std::max<qint64>(1, m_windowMs / 16))
        m_samples.emplace_back(nowMs, m_total);
    // Keep one sample at or before a window back.
    while (m_samples.size() >= 2 && m_samples[1].first <= nowMs - m_windowMs)
        m_samples.pop_front();
}

std::optional<QString> UploadPace::fault(qint64 nowMs) const
{
    if (m_deadlineMs > 0 && nowMs - m_startMs > m_deadlineMs)
        return QStringLiteral("the upload took longer than %1 s").arg(m_deadlineMs / 1000);
    if (m_minRate <= 0 || nowMs - m_startMs < m_windowMs)
        return std::nullopt;
    const auto &[since, before] = m_samples.front();
    const qint64 span = std::max<qint64>(1, nowMs - since);
    // Bytes per millisecond times 1000, cross-multiplied to avoid rounding: at 10240 bytes/s over
    // 10000 ms, 102400 bytes are just enough. The span runs to now, so a stalled upload's average
    // keeps falling.
    if ((m_total - before) * 1000 >= m_minRate * span)
        return std::nullopt;
    return QStringLiteral("the upload is slower than %1 KiB/s over %2 s")
        .arg(m_minRate / 1024)
        .arg(m_windowMs / 1000);
}

qsizetype PackageUpload::fieldLimit(const QByteArray &name)
{
    if (name == "notes")
        return 64 * 1024;
    if (name == "tab" || name == "env" || name == "branch" || name == "commit" || name == "ciUrl" ||
        name == "buildName")
        return 1024;
    return -1; // not taken
}

PackageUpload::PackageUpload(WorkerPool &pool) : hashing(pool), writing(pool)
{
    if (gnutls_hash_init(&sha256, GNUTLS_DIG_SHA256) != 0)
        sha256 = nullptr;
}

PackageUpload::~PackageUpload()
{
    // Comes first because queued hash tasks still use the handle freed below.
    drop();
    if (sha256)
        gnutls_hash_deinit(sha256, nullptr);
}

bool PackageUpload::tabAllowed()
{
    const QString tab = QString::fromUtf8(fields.value("tab"));
    if (!titleName(tab)) {
        refusal = error(400, QStringLiteral("unknown product line \"%1\"").arg(tab));
        return false;
    }
    if (!token.tabs.contains(tab)) {
        refusal = error(403, QStringLiteral("this token may not upload to \"%1\"").arg(tab));
        return false;
    }
    return true;
}

bool PackageUpload::partBegins(const QByteArray &name, const QByteArray &partFile)
{
    // CI sends the fields before the file: a token of another product line is refused before
    // a byte of the package is written.
    if (part == "tab" && !tabAllowed())
        return false;
    // Set only after the check above, which needs the previous part's name: a field is known to be
    // whole once the next part begins.
    part = name;
    if (name == "file") {
        if (fileSeen) {
            refusal = error(400, QStringLiteral("one file per upload"));
            return false;
        }
        fileSeen = true;
        fileName = partFile.left(255);
        return true;
    }
    if (fieldLimit(name) < 0)
        return true; // a field no upload uses
    if (fields.contains(name)) {
        refusal = error(
            400, QStringLiteral("the field %1 is given twice").arg(QString::fromLatin1(name)));
        return false;
    }
    // Entered while still empty, so that a second part of the same name is caught even if the
    // first had no content.
    fields.insert(name, QByteArray());
    return true;
}

bool PackageUpload::partData(const char *data, size_t bytes)
{
    if (part == "file") {
        size += qint64(bytes);
        if (size > maxSize) {
            refusal =
                error(413, QStringLiteral("the package is larger than %1 bytes").arg(maxSize));
            return false;
        }
        if (room && !room(qint64(bytes))) {
            refusal = error(507, QStringLiteral("the disk is nearly full: the package would "
                                                "leave less free than the server keeps free"));
            return false;
        }
        if (!store(data, bytes)) {
            refusal = error(507, QStringLiteral("cannot store the package: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(writeError))));
            return false;
        }
        return true;
    }
    const qsizetype limit = fieldLimit(part);
    if (limit < 0)
        return true;
    QByteArray &value = fields[part];
    // A field can arrive in several pieces, so the limit applies to what is already kept plus this
    // piece.
    if (value.size() + qsizetype(bytes) > limit) {
        refusal = error(400, QStringLiteral("the field %1 is longer than %2 bytes")
                                 .arg(QString::fromLatin1(part))
                                 .arg(limit));
        return false;
    }
    value.append(data, qsizetype(bytes));
    return true;
}

int PackageUpload::complete()
{
    // On failure the descriptor stays open and drop() closes it.
    if (!flush())
        return writeError;
    // Closed whatever fsync says: the descriptor is not the upload's after this.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    fd = -1;
    return synced != 0 ? synced : closed;
}

QByteArray PackageUpload::digest()
{
    QByteArray out(32, '\0');
    // Outputs the hash and resets its state, so a second call would not give the package's digest
    // again.
    gnutls_hash_output(sha256, out.data());
    return out;
}

void PackageUpload::drop()
{
    reader.reset();
    // The write tasks use fd, so they must be over before it is closed; otherwise they could write
    // to a descriptor number reused for another file.
    stopWriter(true);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!temp.isEmpty()) {
        if (discard)
            discard(temp);
        else
            QFile::remove(temp);
    }
    temp.clear();
}

bool PackageUpload::store(const char *data, size_t size)
{
    if (!started && !startWriter())
        return false;
    // A piece may span buffers: 2.5 MiB into an empty one pushes two full chunks and leaves 0.5
    // MiB pending for flush().
    while (size > 0) {
        if (pending.buffer < 0 && !take())
            return false;
        const size_t n = std::min(size, kChunk - pending.size);
        std::memcpy(buffers[size_t(pending.buffer)].get() + pending.size, data, n);
        pending.size += n;
        data += n;
        size -= n;
        if (pending.size == kChunk && !push())
            return false;
    }
    return true;
}

bool PackageUpload::startWriter()
{
    for (int i = 0; i < kBuffers; ++i) {
        buffers.emplace_back(static_cast<char *>(std::aligned_alloc(kAlign, kChunk)), &std::free);
        if (!buffers.back()) {
            writeError = ENOMEM;
            return false;
        }
        spare.push_back(i);
    }
    users.assign(size_t(kBuffers), 0);
    // Set before any chunk is posted; from then on only write() changes it. If the flag is
    // refused, everything goes through the page cache.
    direct = setDirect(true);
    started = true;
    return true;
}

bool PackageUpload::setDirect(bool on) const
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

bool PackageUpload::take()
{
    std::unique_lock lock(mutex);
    // Blocks the network thread while all buffers are in use, which holds the body back to the
    // speed of the slower queue. An error also ends the wait.
    moved.wait(lock, [&] { return !spare.empty() || writeError != 0; });
    if (writeError != 0)
        return false;
    pending = Chunk{spare.back(), 0};
    spare.pop_back();
    return true;
}

bool PackageUpload::push()
{
    Chunk chunk;
    {
        std::lock_guard lock(mutex);
        if (writeError != 0)
            return false;
        // Counted before posting, since either task may finish at once. The exchange below leaves
        // pending without a buffer, so store() takes a fresh one.
        users[size_t(pending.buffer)] = 2;
        chunk = std::exchange(pending, Chunk());
    }
    hashing.post([this, chunk] { hashTask(chunk); });
    writing.post([this, chunk] { writeTask(chunk); });
    return true;
}

bool PackageUpload::flush()
{
    if (pending.buffer >= 0 && pending.size > 0 && !push())
        return false;
    // Once both queues are idle no task can change writeError, so it is read without the lock.
    stopWriter(false);
    return writeError == 0;
}

void PackageUpload::stopWriter(bool dropQueued)
{
    if (dropQueued) {
        std::lock_guard lock(mutex);
        dropping = true;
    }
    hashing.wait();
    writing.wait();
}

void PackageUpload::releaseLocked(const Chunk &chunk)
{
    if (--users[size_t(chunk.buffer)] == 0) {
        spare.push_back(chunk.buffer);
        moved.notify_all();
    }
}

bool PackageUpload::write(const Chunk &chunk)
{
    const char *data = buffers[size_t(chunk.buffer)].get();
    // Cleared so that writeTask() cannot report a leftover errno when a write returns zero without
    // setting one.
    errno = 0;
    // Only whole blocks qualify: a last piece of 8192 bytes still goes direct, one of 10000 leaves
    // a remainder of 1808 and does not.
    if (direct && chunk.size % kAlign == 0) {
        ssize_t wrote = 0;
        do
            wrote = ::write(fd, data, chunk.size);
        while (wrote < 0 && errno == EINTR);
        if (wrote == ssize_t(chunk.size))
            return true;
        if (wrote < 0 && errno != EINVAL)
            return false;
        // A file system may take the flag and still refuse such a write: the rest goes
        // through the page cache.
        const size_t done = wrote > 0 ? size_t(wrote) : 0;
        direct = false;
        return setDirect(false) && writeAll(fd, data + done, chunk.size - done);
    }
    if (direct) { // the last piece: O_DIRECT takes whole blocks only
        direct = false;
        if (!setDirect(false))
            return false;
    }
    return writeAll(fd, data, chunk.size);
}

void PackageUpload::writeTask(const Chunk &chunk)
{
    bool skip = false;
    {
        std::lock_guard lock(mutex);
        skip = dropping || writeError != 0; // after a failed write nothing more is written
    }
    const bool wrote = skip || write(chunk);
    // Read before locking and releasing, which might change errno.
    const int code = errno;
    std::lock_guard lock(mutex);
    // Given back even when skipped or failed, or take() would run out of buffers.
    releaseLocked(chunk);
    if (!wrote) {
        writeError = code != 0 ? code : EIO;
        // Needed besides the notification in releaseLocked(), which does not come while the hash
        // still holds this chunk.
        moved.notify_all();
    }
}

void PackageUpload::hashTask(const Chunk &chunk)
{
    bool skip = false;
    {
        std::lock_guard lock(mutex);
        // Unlike writing, hashing goes on after a write error and skips only when the upload is
        // dropped.
        skip = dropping;
    }
    if (!skip)
        gnutls_hash(sha256, buffers[size_t(chunk.buffer)].get(), chunk.size);
    std::lock_guard lock(mutex);
    releaseLocked(chunk);
}

} // namespace orvo::server
