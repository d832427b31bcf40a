// SPDX-License-Identifier: MIT
// Where one copy goes, as the copy engine and install's per-file work hand it on: the
// name that messages show, and the directory descriptor and name that system calls use.
#pragma once

/// One destination: name is its full name (for messages and the backup's full name);
/// system calls reach it as relative under dir_fd (AT_FDCWD: as it stands), relative
/// being a tail of name. The strings are borrowed and outlive the record.
struct destination {
    const char *name;
    int dir_fd;
    const char *relative;
};

/// relative, or "." for an empty one: status, time and rename calls then reach the
/// directory itself, where removal and creation take relative as it is.
inline const char *status_name(const destination &dest)
{
    return *dest.relative != '\0' ? dest.relative : ".";
}
