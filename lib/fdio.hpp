// SPDX-License-Identifier: MIT
// Descriptor helpers of the copy engine: an owning descriptor, opens that never hand out
// 0, 1 or 2, reads and writes that finish what they can, the directory calls (a rename
// that never replaces its target, a directory stream opened under a descriptor, the
// directory that holds a name), and the ways to reach a file behind a descriptor for
// path use only.
#pragma once

#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

/// Owns one descriptor and closes it when it goes out of scope.
class unique_fd
{
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes the descriptor held (if any) and takes fd; returns close's result.
    int reset(int fd = -1)
    {
        int r = 0;
        if (fd_ >= 0)
            r = ::close(fd_);
        fd_ = fd;
        return r;
    }

  private:
    int fd_ = -1;
};

/// fd from an open call, moved to 3 or above when it is 0, 1 or 2 (the low one closed,
/// errno as the duplication left it, EMFILE when the limit allows no descriptor above
/// 2; the new one close-on-exec). -1 passes through; -1 when duplication fails.
int fd_off_stdio(int fd);

/// open / openat followed by fd_off_stdio, always close-on-exec: no program that install
/// starts inherits a descriptor by accident. The mode is passed only with O_CREAT.
int open_off_stdio(const char *name, int flags, mode_t mode = 0);
int openat_off_stdio(int dir_fd, const char *name, int flags, mode_t mode = 0);

/// One read / write, repeated on EINTR; a request above 0x7ff00000 bytes refused with
/// EINVAL is repeated with exactly 0x7ff00000 bytes.
ssize_t read_retry(int fd, void *buf, size_t count);
ssize_t write_retry(int fd, const void *buf, size_t count);

/// Moves count bytes unless end of file (read_all: errno 0), a zero-byte write
/// (write_all: errno ENOSPC) or an error stops it; returns the bytes moved.
size_t read_all(int fd, void *buf, size_t count);
size_t write_all(int fd, const void *buf, size_t count);

/// The name under which the process file system shows the file behind fd itself
/// ("/proc/self/fd/N"): the one place such a name is made. Every use has a way that needs
/// no process file system.
struct proc_fd_name {
    char text[32];
    explicit proc_fd_name(int fd);
};

/// A descriptor, opened for reading, of the directory behind dir_fd (any descriptor,
/// O_PATH included), through the directory's own "." entry, which leads nowhere else:
/// fchmod, fchown and fgetxattr work on it. -1 with errno (EACCES: it may not be read).
int reopen_directory(int dir_fd);

/// True when name, taken from the working directory without following a final symbolic
/// link, leads to the file behind fd right now.
bool name_leads_to(const char *name, int fd);

/// Changes the mode of the file behind fd, a descriptor for path use only (fchmod refuses
/// those): a directory through reopen_directory, else through its proc_fd_name; without
/// a process file system (ENOENT), by name, when given and proved by name_leads_to just
/// before (a window that only the first two ways close). 0, or -1 with errno.
int chmod_path_fd(int fd, const char *name, mode_t mode);

/// Changes the mode of the file behind fd, a descriptor for path use only, through that
/// descriptor alone: the fchmodat2 call on it (AT_EMPTY_PATH), or where the kernel lacks
/// that call, its proc_fd_name. Never through a name that could lead to another file by
/// now. 0, or -1 with errno; ENOSYS when neither way exists.
int chmod_path_only(int fd, mode_t mode);

/// The directory that holds name under dir_fd: dir_fd itself when name is one component,
/// else the name's directory part opened for path use (owned here), so that later calls
/// need no path whose directories someone could repoint meanwhile.
struct held_parent {
    unique_fd owned;
    int fd = AT_FDCWD;
    const char *name = nullptr; // name's last component, in it
};

/// Fills *held for name under dir_fd. False with errno when the directory cannot be opened.
bool hold_parent(int dir_fd, const char *name, held_parent *held);

/// renameat, with flags RENAME_NOREPLACE refusing to replace an existing target
/// (emulated when the system lacks renameat2). 0, or -1 with errno.
int rename_no_replace(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags);

/// rename_no_replace's stand-in for systems without renameat2: flags other than 0 and
/// RENAME_NOREPLACE fail with EOPNOTSUPP; with RENAME_NOREPLACE an existing target
/// fails with EEXIST, in one step (a new link, then the old name removed) for whatever
/// can be linked, by a check before renameat for the rest (directories). Names ending
/// in '/' must denote directories. 0, or -1 with errno.
int rename_no_replace_emulated(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags);

/// Opens name (relative to dir_fd) as a directory stream and stores its descriptor in
/// *fd. Null with errno on failure, with no descriptor left open.
DIR *opendir_at(int dir_fd, const char *name, int *fd);

/// Closes a directory stream: the deleter of a std::unique_ptr<DIR, dir_closer>, which
/// then closes the stream (and its descriptor) on every path.
struct dir_closer {
    void operator()(DIR *dir) const { closedir(dir); }
};
