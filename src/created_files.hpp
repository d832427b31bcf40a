// The destinations made in this run, so that a later source never overwrites or writes
// through what an earlier one just produced. The set exists only in install's
// target-directory forms; with no set every question answers "not made in this run".
#pragma once

#include <sys/stat.h>

struct hash_table;

/// A new empty set with room for 61 entries; out of memory ends the program.
hash_table *created_files_new();

/// Remembers (name, st's inode and device). Does nothing when set is null.
void record_created(hash_table *set, const char *name, const struct stat *st);

/// True when set holds (name, st's inode and device); false when set is null.
bool was_created(hash_table *set, const char *name, const struct stat *st);
