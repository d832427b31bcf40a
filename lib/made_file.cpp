// SPDX-License-Identifier: MIT
// Finishing a file through the descriptor install holds of it.
#include "made_file.hpp"

#include "acl_mode.hpp"
#include "frame.hpp"
#include "quote.hpp"
#include "timestamps.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

int made_file_chown(const made_file &file, uid_t owner, gid_t group)
{
    if (file.path_only)
        return fchownat(file.fd.get(), "", owner, group, AT_EMPTY_PATH);
    return fchown(file.fd.get(), owner, group);
}

int made_file_chmod(const made_file &file, mode_t mode)
{
    if (!file.path_only)
        return fchmod(file.fd.get(), mode);
    // A path-only descriptor cannot change a mode itself, and a node made with its final
    // bits needs no change at all. Anyone who may write to its directory can put a link
    // to another file under its name, so the change goes through the descriptor alone.
    struct stat now;
    if (fstat(file.fd.get(), &now) == 0 && (now.st_mode & 07777) == mode)
        return 0;
    return chmod_path_only(file.fd.get(), mode);
}

int made_file_set_mode_with_acl(const made_file &file, mode_t mode)
{
    if (!file.path_only)
        return set_mode_with_acl(nullptr, file.fd.get(), mode);
    // The descriptor's name in the process file system leads to the node and nothing else.
    if (set_mode_with_acl(proc_fd_name(file.fd.get()).text, -1, mode) == 0)
        return 0;
    if (errno != ENOENT || file.name == nullptr)
        return -1;
    // Without one, the ACL goes by the node's own name, proved to lead to it, through a call
    // that never follows a final link: an access ACL that says no more than the mode is no
    // ACL at all, so removing it is writing that one. The mode then goes through the
    // descriptor, when it is not the one the node has already.
    if (!name_leads_to(file.name, file.fd.get())) {
        errno = ENOENT;
        return -1;
    }
    if (lremovexattr(file.name, "system.posix_acl_access") != 0 && errno != ENODATA && acl_error_is_real(errno))
        return -1;
    return made_file_chmod(file, mode);
}

int made_file_set_times(const made_file &file, const struct timespec times[2])
{
    if (file.path_only)
        return utimensat(file.fd.get(), "", times, AT_EMPTY_PATH);
    // Even the last fall-back reaches the file through its descriptor, never through a
    // name that may stand for another file by now.
    return set_times_at(file.fd.get(), file.fd.get(), "", times, AT_EMPTY_PATH);
}

void report_mode_failure(const made_file &file, const char *format, const char *quoted_name)
{
    if (file.path_only && errno == ENOSYS)
        diagnose(0, 0,
                 _("cannot change permissions of %s: the kernel cannot change them through a descriptor, "
                   "and no process file system is mounted"),
                 quoted_name);
    else
        diagnose(0, errno, format, quoted_name);
}

bool finish_made_file(const made_file &file, const struct timespec *times, mode_t mode, bool mode_is_exact)
{
    if (times != nullptr && made_file_set_times(file, times) != 0)
        diagnose(0, errno, _("preserving times for %s"), quote_file_name(file.name));
    // Owner, group, security context and extended attributes stay as made.
    if (mode_is_exact || made_file_set_mode_with_acl(file, mode) == 0)
        return true;
    report_mode_failure(file, _("setting permissions for %s"), quote_word(file.name));
    return false;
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
