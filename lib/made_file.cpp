// SPDX-License-Identifier: MIT
// Finishing a file through the descriptor install holds of it.
#include "made_file.hpp"

#include "acl_mode.hpp"
#include "timestamps.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace
{

// The name under which the process file system reaches the file behind fd itself.
struct proc_name {
    char text[32];
    explicit proc_name(int fd) { snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

} // namespace

int made_file_chown(const made_file &file, uid_t owner, gid_t group)
{
    if (file.path_only)
        return fchownat(file.fd.get(), "", owner, group, AT_EMPTY_PATH);
    return fchown(file.fd.get(), owner, group);
}

int made_file_chmod(const made_file &file, mode_t mode)
{
    // A path-only descriptor cannot change a mode itself; its /proc/self/fd name leads
    // to the same inode and to nothing else.
    if (file.path_only)
        return chmod(proc_name(file.fd.get()).text, mode);
    return fchmod(file.fd.get(), mode);
}

int made_file_set_mode_with_acl(const made_file &file, mode_t mode)
{
    if (file.path_only)
        return set_mode_with_acl(proc_name(file.fd.get()).text, -1, mode);
    return set_mode_with_acl(nullptr, file.fd.get(), mode);
}

int made_file_set_times(const made_file &file, const struct timespec times[2])
{
    if (file.path_only)
        return utimensat(file.fd.get(), "", times, AT_EMPTY_PATH);
    return set_times(file.fd.get(), nullptr, times);
}

bool reopen_made_file(int dir_fd, const char *name, mode_t type, dev_t rdev, made_file *file)
{
    bool path_only = type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK;
    int flags = path_only ? O_PATH : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    unique_fd fd(openat_off_stdio(dir_fd, name, flags | O_NOFOLLOW));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0)
        return false;
    bool device = type == S_IFCHR || type == S_IFBLK;
    if ((status.st_mode & S_IFMT) != type || status.st_uid != geteuid() || status.st_nlink != 1
        || (device && status.st_rdev != rdev))
        return false;
    file->fd = std::move(fd);
    file->path_only = path_only;
    file->status = status;
    return true;
}
