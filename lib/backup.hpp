// SPDX-License-Identifier: MIT
// Backup names: the four backup types, the simple suffix, numbered backup names found by
// scanning the destination's directory, and the rename of a destination to its backup
// name without overwriting another backup. The keywords that name the types are
// backup_keyword's.
#pragma once

#include "alloc.hpp"
#include "destination.hpp"

#include <cstddef>
#include <cstdint>

/// How a replaced destination is kept: not at all, under the simple suffix, numbered
/// when numbered backups of it exist (else simple), or numbered.
enum backup_type : int32_t {
    no_backups = 0,
    simple_backups = 1,
    numbered_existing_backups = 2,
    numbered_backups = 3, // the highest valid value
};

/// The suffix of simple backups; "~" until set_simple_backup_suffix runs.
extern const char *simple_backup_suffix;

/// Sets simple_backup_suffix from argument (-S), or from SIMPLE_BACKUP_SUFFIX when
/// argument is null. Empty candidates, and candidates that are not a single final
/// component, give "~".
void set_simple_backup_suffix(const char *argument);

/// Renames name (relative to dir_fd, which may be AT_FDCWD) to its backup name for type
/// and returns that backup name, relative in the same way, newly allocated (the caller
/// frees it). On failure returns null with errno; ENOENT means name vanished, ENOMEM
/// that memory ran out, EEXIST that the name shortened to fit the directory's name
/// limit exists already (a shortened name never replaces a file, whatever the type) or
/// that a numbered name is taken although the rescan does not list it. Prints nothing.
char *rename_to_backup(int dir_fd, const char *name, enum backup_type type);

/// A destination's backup, once the old file has been moved to it: full is the backup's
/// full name (the destination's directory part, then the backup's last component), for
/// messages; relative, a tail of full, reaches it under the destination's dir_fd.
struct backup_names {
    owned_string full;
    const char *relative = nullptr;
};

/// rename_to_backup for dest (dest.dir_fd, dest.relative), giving *backup both names of
/// the backup made. False with errno as above (*backup left empty). Prints nothing.
bool rename_to_backup(const destination &dest, enum backup_type type, backup_names *backup);

/// The numbered backup name that a scan of a directory holding the entries
/// entries[0..count) gives the final component component (no slash, no trailing
/// slashes): component, ".~", one above the highest number among its numbered backups
/// there (1 when there is none) and "~". Newly allocated (the caller frees it); null with
/// ENOMEM when memory runs out.
char *next_numbered_backup_name(const char *component, const char *const *entries, size_t count);

/// Called, when set, just before each rename attempt of rename_to_backup with the
/// directory and the candidate name relative to it. Lets tests make a name appear
/// between the directory scan and the rename.
extern void (*backup_rename_hook)(int dir_fd, const char *candidate);
