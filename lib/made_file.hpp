// SPDX-License-Identifier: MIT
// A file that install created, held by a descriptor so that its finishing steps (owner,
// group, mode, times) reach that very file whatever happens to its name meanwhile: anyone
// who may write to the destination's directory can swap the name between two calls. The
// copy engine hands one out for every destination it makes; install finishes through it.
#pragma once

#include "fdio.hpp"

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

/// A descriptor of a file this run made (or, in compare mode, examined), with its status
/// when it was proved to be that file. path_only: opened for path use only (device and
/// socket nodes, which must never be opened for reading or writing); the calls below then
/// reach the file through AT_EMPTY_PATH or chmod_path_only, and only an inherited ACL
/// goes by name (one that leads to it from the working directory, proved to before it
/// is used, never followed through a final link) where no process file system is
/// mounted. name is also the one that messages give.
struct made_file {
    unique_fd fd;
    bool path_only = false;
    struct stat status = {};
    const char *name = nullptr;
};

/// Changes the file's owner and group (-1 leaves one unchanged). 0, or -1 with errno.
int made_file_chown(const made_file &file, uid_t owner, gid_t group);

/// Sets the file's mode with a plain mode change (none for a path-only file that has the
/// mode already; for the others, chmod_path_only). 0, or -1 with errno; for a path-only
/// file ENOSYS when the system offers no way that reaches the file itself.
int made_file_chmod(const made_file &file, mode_t mode);

/// set_mode_with_acl on the file: the mode through its access ACL. A path-only file where
/// no process file system is mounted has its access ACL removed by name (proved just
/// before to lead to it; never through a final link), then its mode set through the
/// descriptor (chmod_path_only). 0, or -1 with errno, ENOSYS as for made_file_chmod.
int made_file_set_mode_with_acl(const made_file &file, mode_t mode);

/// Reports the failure of one of the two calls above (errno as it left it): for ENOSYS on
/// a path-only file, that no way is left to change the mode without following a name;
/// otherwise format (one %s, for quoted_name) with the errno text.
void report_mode_failure(const made_file &file, const char *format, const char *quoted_name);

/// Gives the file the times {access, modification} (set_times_at on an open descriptor,
/// falling back to that descriptor itself). 0, or -1 with errno.
int made_file_set_times(const made_file &file, const struct timespec times[2]);

/// The last steps of a copy: the times (unless times is null; a failure is reported as
/// "preserving times for NAME" and does not count), then the mode through the access ACL
/// unless mode_is_exact ("setting permissions for NAME"). NAME is file.name. False when
/// the mode could not be set.
bool finish_made_file(const made_file &file, const struct timespec *times, mode_t mode, bool mode_is_exact);

/// Opens name under dir_fd as a made_file without following a final symbolic link
/// (non-blocking, so a fifo put there cannot hold us; for path use only when type is a
/// device or socket type) and keeps it only when it is of type `type` (S_IFREG, S_IFIFO,
/// ...), owned by the effective user, with one link, and for a device with number rdev.
/// True when *file now holds it; false otherwise (*file is left empty).
bool reopen_made_file(int dir_fd, const char *name, mode_t type, dev_t rdev, made_file *file);
