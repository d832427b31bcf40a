// SPDX-License-Identifier: MIT
// Descriptor helpers: opens kept off the standard descriptors, and reads and writes that
// survive interruptions and the kernel's limit on one transfer.
#include "fdio.hpp"

#include <cerrno>
#include <fcntl.h>

// Some systems refuse a single transfer above this size with EINVAL instead of doing
// part of it; this is the largest count that all of them accept.
static constexpr size_t largest_transfer = 0x7ff00000;

int fd_off_stdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int open_off_stdio(const char *name, int flags, mode_t mode)
{
    return fd_off_stdio((flags & O_CREAT) ? open(name, flags, mode) : open(name, flags));
}

int openat_off_stdio(int dir_fd, const char *name, int flags, mode_t mode)
{
    return fd_off_stdio((flags & O_CREAT) ? openat(dir_fd, name, flags, mode) : openat(dir_fd, name, flags));
}

// One transfer by call (read or write), repeated on EINTR and, once, with the largest
// accepted count when the count was refused.
template <typename Buffer, typename Call> static ssize_t transfer_retry(Call call, int fd, Buffer buf, size_t count)
{
    for (;;) {
        ssize_t n = call(fd, buf, count);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EINVAL && count > largest_transfer) {
            count = largest_transfer;
            continue;
        }
        return n;
    }
}

ssize_t read_retry(int fd, void *buf, size_t count)
{
    return transfer_retry(::read, fd, buf, count);
}

ssize_t write_retry(int fd, const void *buf, size_t count)
{
    return transfer_retry(::write, fd, buf, count);
}

// Repeats one_transfer until count bytes moved, it fails, or it moves nothing, in which
// case errno becomes errno_at_zero. Returns the bytes moved.
template <typename Byte, typename Call>
static size_t transfer_all(Call one_transfer, int fd, Byte *p, size_t count, int errno_at_zero)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = one_transfer(fd, p + done, count - done);
        if (n < 0)
            break;
        if (n == 0) {
            errno = errno_at_zero;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t read_all(int fd, void *buf, size_t count)
{
    return transfer_all(read_retry, fd, static_cast<char *>(buf), count, 0);
}

size_t write_all(int fd, const void *buf, size_t count)
{
    return transfer_all(write_retry, fd, static_cast<const char *>(buf), count, ENOSPC);
}
