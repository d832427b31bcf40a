// SPDX-License-Identifier: MIT
// Backup files: the four backup types and their keywords, the simple suffix, numbered
// backup names found by scanning the destination's directory, and the rename of a
// destination to its backup name without overwriting another backup.
#pragma once

#include "copy_options.hpp"

#include <cstddef>
#include <dirent.h>

/// The suffix of simple backups; "~" until set_simple_backup_suffix runs.
extern const char *simple_backup_suffix;

/// The backup keywords in listing and matching order ("none", "off", "simple", "never",
/// "existing", "nil", "numbered", "t"), null-terminated, and the type each one names.
extern const char *const backup_keywords[];
extern const backup_type backup_values[];

/// Sets simple_backup_suffix from argument (-S), or from SIMPLE_BACKUP_SUFFIX when
/// argument is null. Empty candidates, and candidates that are not a single final
/// component, give "~".
void set_simple_backup_suffix(const char *argument);

/// The index in keywords (null-terminated) of the keyword argument names: an exact
/// match, else the only keyword it abbreviates, or several that all share one value.
/// -1 when it abbreviates none, -2 when it is ambiguous.
ptrdiff_t match_keyword(const char *argument, const char *const *keywords, const backup_type *values);

/// match_keyword's index. On no match or an ambiguous one, reports "invalid argument %s
/// for %s" or "ambiguous argument %s for %s" (argument, context) on standard error,
/// lists the valid keywords grouped by value, and calls failure_action, which must not
/// return (a returning one aborts). context is untranslated: it is translated only for
/// the report, so that a run whose keyword matches loads no catalogue.
ptrdiff_t keyword_or_die(const char *context, const char *argument, const char *const *keywords,
                         const backup_type *values, void (*failure_action)());

/// The backup type named by argument (when not null or empty), else by VERSION_CONTROL
/// (when set and not empty, with the context "$VERSION_CONTROL"), else
/// numbered_existing_backups. A bad or ambiguous keyword is reported on standard error
/// with the list of valid ones, then failure_action runs (it does not return).
enum backup_type backup_type_from_control(const char *context, const char *argument, void (*failure_action)());

/// Renames name (relative to dir_fd, which may be AT_FDCWD) to its backup name for type
/// and returns that backup name, relative in the same way, newly allocated (the caller
/// frees it). On failure returns null with errno; ENOENT means name vanished, ENOMEM
/// that memory ran out, EEXIST that the name shortened to fit the directory's name
/// limit exists already (a shortened name never replaces a file, whatever the type) or
/// that a numbered name is taken although the rescan does not list it. Prints nothing.
char *rename_to_backup(int dir_fd, const char *name, enum backup_type type);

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
