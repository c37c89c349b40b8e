#pragma once

#include <QFile>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvo::server {

// An flock taken on a file of its own (created when missing): the descriptor, which holds it
// until closed, or -1 with errno saying why (EWOULDBLOCK: another holds it and wait is false).
inline int lockFile(const QString &path, bool wait)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int locked = -1;
    do
        locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

} // namespace orvo::server
