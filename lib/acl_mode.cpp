// SPDX-License-Identifier: MIT
// Permission modes through access ACLs, and the program's own lchmod.
#include "acl_mode.hpp"

#include "fdio.hpp"
#include "frame.hpp"
#include "quote.hpp"

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <type_traits>
#include <unistd.h>

namespace
{
struct acl_deleter {
    void operator()(std::remove_pointer_t<acl_t> *acl) const { acl_free(acl); }
};
using acl_handle = std::unique_ptr<std::remove_pointer_t<acl_t>, acl_deleter>;
} // namespace

bool acl_error_is_real(int errnum)
{
    return errnum != ENOSYS && errnum != EOPNOTSUPP && errnum != EINVAL && errnum != EBUSY;
}

// The plain mode change, by descriptor or (fd -1) by name.
static int change_mode(const char *name, int fd, mode_t mode)
{
    return fd == -1 ? chmod(name, mode) : fchmod(fd, mode);
}

int set_mode_with_acl(const char *name, int fd, mode_t mode)
{
    // An ACL carries only the permission bits, so the set-ID and sticky bits go first.
    bool mode_applied = false;
    if (mode & (S_ISUID | S_ISGID | S_ISVTX)) {
        if (change_mode(name, fd, mode) != 0)
            return -1;
        mode_applied = true;
    }

    int result;
    int acl_errno = 0;
    acl_handle acl(acl_from_mode(mode));
    if (!acl) {
        result = -1;
        acl_errno = errno;
    } else {
        int written = fd == -1 ? acl_set_file(name, ACL_TYPE_ACCESS, acl.get()) : acl_set_fd(fd, acl.get());
        if (written == 0)
            return 0; // the ACL holds the permission bits: no mode change follows
        acl_errno = errno;
        // Where ACLs are not supported, the plain mode change below is all there is.
        result = acl_error_is_real(acl_errno) ? -1 : 0;
    }
    acl.reset();

    if (mode_applied) {
        errno = acl_errno;
        return result;
    }
    if (result == 0)
        return change_mode(name, fd, mode);
    change_mode(name, fd, mode);
    errno = acl_errno;
    return -1;
}

int set_mode_reporting(const char *name, int fd, mode_t mode)
{
    int result = set_mode_with_acl(name, fd, mode);
    if (result != 0)
        diagnose(0, errno, _("setting permissions for %s"), quote_word(name));
    return result;
}

int directory_has_default_acl(int dir_fd)
{
    // The attribute's size alone tells whether it holds entries (a 4-byte header, then 8
    // bytes each). It is asked of the directory itself, whatever its path has become:
    // through a descriptor that can read it, or where the directory may not be read,
    // through the descriptor's name in the process file system (a lookup there costs a
    // new process more than the rest of this probe).
    ssize_t size;
    unique_fd dir(reopen_directory(dir_fd));
    if (dir)
        size = fgetxattr(dir.get(), "system.posix_acl_default", nullptr, 0);
    else
        size = getxattr(proc_fd_name(dir_fd).text, "system.posix_acl_default", nullptr, 0);
    if (size < 0)
        return errno == ENODATA || !acl_error_is_real(errno) ? 0 : -1;
    return size > 4 ? 1 : 0;
}

// Without a process file system, by name: a final slash must name a directory, and a
// symbolic link is refused rather than followed.
static int lchmod_by_name(const char *name, mode_t mode)
{
    size_t length = strlen(name);
    if (length > 0 && name[length - 1] == '/') {
        struct stat status;
        if (lstat(name, &status) != 0)
            return -1;
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
    }
    char byte;
    if (readlink(name, &byte, 1) >= 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return chmod(name, mode);
}

int lchmod(const char *name, mode_t mode) noexcept
{
    int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char byte;
    if (readlinkat(fd, "", &byte, 1) >= 0) {
        close(fd);
        errno = EOPNOTSUPP; // the mode of a symbolic link is never changed
        return -1;
    }
    int error = errno;
    if (error == EINVAL) {
        // Not a link: the descriptor reaches the file itself, with no window for the name
        // to be replaced by a link (a directory through a descriptor of it for reading,
        // anything else through its name in the process file system).
        if (chmod_path_fd(fd, nullptr, mode) == 0) {
            close(fd);
            errno = 0;
            return 0;
        }
        error = errno;
    }
    close(fd);
    if (error != ENOENT) {
        errno = error;
        return -1;
    }
    return lchmod_by_name(name, mode);
}
