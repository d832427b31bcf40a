// Backup files: the four backup types and their keywords, the simple suffix, numbered
// backup names found by scanning the destination's directory, and the rename of a
// destination to its backup name without overwriting another backup.
#pragma once

#include "copy_options.hpp"

/// The suffix of simple backups; "~" until set_simple_backup_suffix runs.
extern const char *simple_backup_suffix;

/// Sets simple_backup_suffix from argument (-S), or from SIMPLE_BACKUP_SUFFIX when
/// argument is null. Empty candidates, and candidates that are not a single final
/// component, give "~".
void set_simple_backup_suffix(const char *argument);

/// The backup type named by argument (when not null or empty), else by VERSION_CONTROL
/// (when set and not empty, with the context "$VERSION_CONTROL"), else
/// numbered_existing_backups. A bad or ambiguous keyword is reported on standard error
/// with the list of valid ones, then failure_action runs (it does not return).
enum backup_type backup_type_from_control(const char *context, const char *argument, void (*failure_action)());

/// Renames name (relative to dir_fd, which may be AT_FDCWD) to its backup name for type
/// and returns that backup name, relative in the same way, newly allocated (the caller
/// frees it). On failure returns null with errno; ENOENT means name vanished. Prints
/// nothing.
char *rename_to_backup(int dir_fd, const char *name, enum backup_type type);

/// renameat, with flags RENAME_NOREPLACE refusing to replace an existing target
/// (emulated when the system lacks renameat2). 0, or -1 with errno.
int rename_no_replace(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags);
