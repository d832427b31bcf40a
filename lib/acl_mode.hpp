// Setting a file's permission mode exactly: through an access ACL made from the mode,
// which also drops extended ACL entries, with a plain mode change where ACLs are not
// supported; and lchmod, which never follows a final symbolic link.
#pragma once

#include <sys/stat.h>

/// Gives the file (by descriptor, or by name when fd is -1) the mode. 0, or -1 with
/// errno. Prints nothing.
int set_mode_with_acl(const char *name, int fd, mode_t mode);

/// set_mode_with_acl, reporting a failure as "setting permissions for %s" (the name
/// quoted as a word). 0 or -1.
int set_mode_reporting(const char *name, int fd, mode_t mode);

// lchmod(name, mode) is defined by this program (exported under that name): 0, or -1
// with errno; EOPNOTSUPP for a symbolic link. Its declaration comes from <sys/stat.h>.
