// SPDX-License-Identifier: MIT
// The destinations made in this run, so that a later source never overwrites or writes
// through what an earlier one just produced. The set exists only in install's
// target-directory forms; with no set every question answers "not made in this run".
#pragma once

#include <cstdint>
#include <sys/stat.h>

struct hash_table;

/// One remembered destination: its name relative to the target directory and the inode
/// and device it had right after it was made. Owned by the set.
///
/// The set holds no directory: it exists only in the target-directory forms, where every
/// destination of the run lies in the one target directory and is named by one component
/// inside it (dest.relative). That name alone then tells the entries apart.
struct file_identity {
    char *name;
    uint64_t inode;
    uint64_t device;
};

/// A new empty set with room for 61 entries; out of memory ends the program.
hash_table *created_files_new();

/// Remembers (name, st's inode and device); name is relative to the run's target
/// directory. Does nothing when set is null.
void record_created(hash_table *set, const char *name, const struct stat *st);

/// True when set holds (name, st's inode and device); false when set is null. name is a
/// destination's name relative to the run's target directory, as record_created got it.
/// Names are compared as entries of their directories (same_directory_entry, relative to
/// the working directory): for names of one component both directory parts are "." and
/// the test comes down to equal names; it ends the program when a directory part cannot
/// be examined.
bool was_created(hash_table *set, const char *name, const struct stat *st);

/// The set's hash of a name: each byte, taken as a signed 8-bit value, is added to the
/// running value rotated left by 9 bits (64-bit); the result modulo bucket_count.
uint64_t name_hash(const char *name, uint64_t bucket_count);
