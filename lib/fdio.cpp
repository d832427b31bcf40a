// SPDX-License-Identifier: MIT
// Descriptor helpers: opens kept off the standard descriptors, reads and writes that
// survive interruptions and the kernel's limit on one transfer, and the directory calls.
#include "fdio.hpp"

#include "filename.hpp"
#include "inode.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#ifndef SYS_renameat2
#if defined(__x86_64__)
#define SYS_renameat2 316
#endif
#endif

// The mode change that takes flags (AT_EMPTY_PATH above all): the same number on every
// architecture, newer than the headers of some systems we build on.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

// Some systems refuse a single transfer above this size with EINVAL instead of doing
// part of it; this is the largest count that all of them accept.
static constexpr size_t largest_transfer = 0x7ff00000;

int fd_off_stdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // EINVAL: the descriptor limit allows nothing above 2, which is running out of
    // descriptors, and is told as such.
    int saved = moved < 0 && errno == EINVAL ? EMFILE : errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int open_off_stdio(const char *name, int flags, mode_t mode)
{
    flags |= O_CLOEXEC;
    return fd_off_stdio((flags & O_CREAT) ? open(name, flags, mode) : open(name, flags));
}

int openat_off_stdio(int dir_fd, const char *name, int flags, mode_t mode)
{
    flags |= O_CLOEXEC;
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

proc_fd_name::proc_fd_name(int fd)
{
    snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
}

int reopen_directory(int dir_fd)
{
    return openat_off_stdio(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
}

bool name_leads_to(const char *name, int fd)
{
    struct stat by_name, held;
    return fstatat(AT_FDCWD, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0
           && same_inode(by_name, held);
}

int chmod_path_fd(int fd, const char *name, mode_t mode)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return -1;
    if (S_ISDIR(status.st_mode)) {
        int dir = reopen_directory(fd);
        if (dir >= 0) {
            int result = fchmod(dir, mode);
            int saved = errno;
            ::close(dir);
            errno = saved;
            return result;
        }
    }
    if (chmod(proc_fd_name(fd).text, mode) == 0)
        return 0;
    if (errno != ENOENT || name == nullptr)
        return -1;
    if (!name_leads_to(name, fd)) {
        errno = ENOENT;
        return -1;
    }
    return chmod(name, mode);
}

int chmod_path_only(int fd, mode_t mode)
{
    if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOSYS)
        return -1;
    // An older kernel: the descriptor's name in the process file system leads to the file
    // itself, never through a link put in its place.
    if (chmod(proc_fd_name(fd).text, mode) == 0)
        return 0;
    if (errno == ENOENT)
        errno = ENOSYS;
    return -1;
}

bool hold_parent(int dir_fd, const char *name, held_parent *held)
{
    // The last component starts after the last slash that something other than slashes
    // follows.
    size_t last = length_without_trailing_slashes(name, strlen(name));
    while (last > 0 && name[last - 1] != '/')
        --last;
    held->name = name + last;
    if (last == 0) {
        held->fd = dir_fd;
        return true;
    }
    // Everything in front of it, without its trailing slashes (a leading one stays).
    const size_t n = length_without_trailing_slashes(name, last);
    char *parent = static_cast<char *>(malloc(n + 1));
    if (parent == nullptr)
        return false;
    memcpy(parent, name, n);
    parent[n] = '\0';
    held->owned.reset(openat_off_stdio(dir_fd, parent, O_PATH | O_DIRECTORY));
    free(parent);
    held->fd = held->owned.get();
    return bool(held->owned);
}

// ---- directory calls ----

DIR *opendir_at(int dir_fd, const char *name, int *fd)
{
    int opened = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return nullptr;
    DIR *dir = fdopendir(opened);
    if (dir == nullptr) {
        int saved = errno;
        close(opened);
        errno = saved;
        return nullptr;
    }
    *fd = opened;
    return dir;
}

int rename_no_replace_emulated(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    if (flags != 0 && flags != RENAME_NOREPLACE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    size_t from_length = strlen(from);
    size_t to_length = strlen(to);
    bool slash = from_length != 0 && to_length != 0 && (from[from_length - 1] == '/' || to[to_length - 1] == '/');
    if (flags == RENAME_NOREPLACE && !slash) {
        // A new link is refused where any name stands, in one step, as renameat2 would
        // refuse; the old name goes once the new one is there.
        if (linkat(from_dir, from, to_dir, to, 0) == 0) {
            if (unlinkat(from_dir, from, 0) == 0)
                return 0;
            int saved = errno;
            unlinkat(to_dir, to, 0);
            errno = saved;
            return -1;
        }
        if (errno == EEXIST)
            return -1;
        // Directories cannot be linked, nor files on some file systems or of other
        // owners: for them only a check before the rename is left.
    }
    struct stat st;
    bool target_absent = false;
    if (flags == RENAME_NOREPLACE) {
        // Another process can create the target between this check and the rename;
        // nothing closes that moment for what cannot be linked.
        if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno == EOVERFLOW) {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT)
            return -1;
        target_absent = true;
    }
    if (slash) {
        // A trailing slash promises a directory; renameat alone would not hold either
        // name to that.
        struct stat source;
        if (fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (target_absent) {
            if (!S_ISDIR(source.st_mode)) {
                errno = ENOENT;
                return -1;
            }
        } else if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            if (!S_ISDIR(source.st_mode)) {
                errno = EISDIR;
                return -1;
            }
        } else if (errno != ENOENT || !S_ISDIR(source.st_mode)) {
            return -1; // errno is fstatat's, ENOENT for a missing target
        }
    }
    return renameat(from_dir, from, to_dir, to);
}

int rename_no_replace(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    if (syscall(SYS_renameat2, from_dir, from, to_dir, to, flags) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    return rename_no_replace_emulated(from_dir, from, to_dir, to, flags);
}
