#include "packageUpload.h"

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
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= size_t(wrote);
    }
    return true;
}

} // namespace

qsizetype PackageUpload::fieldLimit(const QByteArray &name)
{
    if (name == "notes")
        return 64 * 1024;
    if (name == "tab" || name == "env" || name == "branch" || name == "commit" || name == "ciUrl" ||
        name == "buildName")
        return 1024;
    return -1; // not taken
}

PackageUpload::PackageUpload()
{
    if (gnutls_hash_init(&sha256, GNUTLS_DIG_SHA256) != 0)
        sha256 = nullptr;
}

PackageUpload::~PackageUpload()
{
    drop();
    if (sha256)
        gnutls_hash_deinit(sha256, nullptr);
}

bool PackageUpload::partBegins(const QByteArray &name, const QByteArray &partFile)
{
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
    gnutls_hash_output(sha256, out.data());
    return out;
}

void PackageUpload::drop()
{
    reader.reset();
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
    if (!writer.joinable() && !startWriter())
        return false;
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
    direct = setDirect(true);
    writer = std::thread([this] { writeLoop(); });
    hasher = std::thread([this] { hashLoop(); });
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
    moved.wait(lock, [&] { return !spare.empty() || writeError != 0; });
    if (writeError != 0)
        return false;
    pending = Chunk{spare.back(), 0};
    spare.pop_back();
    return true;
}

bool PackageUpload::push()
{
    std::lock_guard lock(mutex);
    if (writeError != 0)
        return false;
    users[size_t(pending.buffer)] = 2;
    toHash.push_back(pending);
    toWrite.push_back(std::exchange(pending, Chunk()));
    moved.notify_all();
    return true;
}

bool PackageUpload::flush()
{
    if (pending.buffer >= 0 && pending.size > 0 && !push())
        return false;
    stopWriter(false);
    return writeError == 0;
}

void PackageUpload::stopWriter(bool dropQueued)
{
    {
        std::lock_guard lock(mutex);
        if (dropQueued) {
            for (const Chunk &left : toWrite)
                releaseLocked(left);
            for (const Chunk &left : toHash)
                releaseLocked(left);
            toWrite.clear();
            toHash.clear();
        }
        closing = true;
    }
    moved.notify_all();
    if (writer.joinable())
        writer.join();
    if (hasher.joinable())
        hasher.join();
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
    errno = 0;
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

void PackageUpload::writeLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        moved.wait(lock, [&] { return !toWrite.empty() || closing; });
        if (toWrite.empty())
            return;
        const Chunk chunk = toWrite.front();
        toWrite.pop_front();
        lock.unlock();
        const bool wrote = write(chunk);
        const int code = errno;
        lock.lock();
        releaseLocked(chunk);
        if (!wrote) {
            writeError = code != 0 ? code : EIO;
            for (const Chunk &left : toWrite)
                releaseLocked(left);
            toWrite.clear();
            moved.notify_all();
        }
    }
}

void PackageUpload::hashLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        moved.wait(lock, [&] { return !toHash.empty() || closing; });
        if (toHash.empty())
            return;
        const Chunk chunk = toHash.front();
        toHash.pop_front();
        lock.unlock();
        gnutls_hash(sha256, buffers[size_t(chunk.buffer)].get(), chunk.size);
        lock.lock();
        releaseLocked(chunk);
    }
}

} // namespace orvo::server
