// SPDX-License-Identifier: MIT
// Whether two status records describe one file. Used wherever a name is checked against
// a file already held or seen: test's -ef, the directory-entry comparison of the file-name
// helpers, and install's checks that a name still leads to the file it opened or made.
#pragma once

#include <sys/stat.h>

/// True when a and b have the same inode on the same device: one file, whatever its names.
inline bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}
