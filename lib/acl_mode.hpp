// SPDX-License-Identifier: MIT
// Setting a file's permission mode exactly: through an access ACL made from the mode,
// which also drops extended ACL entries, with a plain mode change where ACLs are not
// supported; and lchmod, which never follows a final symbolic link. The copy engine sets
// the mode of every file it makes through set_mode_with_acl (finish_made_file); the
// directory code uses lchmod for directories it has no descriptor for.
#pragma once

#include <sys/stat.h>

/// Gives the file (by descriptor, or by name when fd is -1) the mode. Set-ID and sticky
/// bits are applied with a plain mode change first; then an access ACL made from the mode
/// is written; where the file system does not support ACLs (acl_error_is_real false),
/// the plain mode change alone decides. 0, or -1 with errno (a failed ACL write still
/// tries the plain mode change and keeps the ACL's errno). Prints nothing.
int set_mode_with_acl(const char *name, int fd, mode_t mode);

/// set_mode_with_acl, reporting a failure as "setting permissions for %s" (the name
/// quoted as a word) with the errno text. 0 or -1.
int set_mode_reporting(const char *name, int fd, mode_t mode);

/// Whether the directory behind dir_fd (any descriptor, O_PATH included) has a default
/// ACL, whose entries new files under it inherit: 1 yes, 0 no (or the file system has no
/// ACLs), -1 with errno when it cannot be told.
int directory_has_default_acl(int dir_fd);

/// False for the errors by which a file system says it has no ACLs (ENOSYS, EOPNOTSUPP,
/// EINVAL, EBUSY), true for every other errno value.
bool acl_error_is_real(int errnum);

// lchmod(name, mode) is defined by this program (exported under that name): 0, or -1
// with errno; EOPNOTSUPP for a symbolic link (neither it nor its target changes);
// ENOTDIR for a name ending in '/' that is not a directory. It works through a
// descriptor of the file (chmod_path_fd), or by name where no process file system shows
// a file that is not a readable directory.
// Its declaration comes from <sys/stat.h>.
