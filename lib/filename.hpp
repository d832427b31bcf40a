// SPDX-License-Identifier: MIT
// Small helpers on file names: the last component of a name, a name built inside a
// directory, and whether two names are one directory entry. Used by install's front end,
// the copy engine, the set of remembered destinations and the backup names.
#pragma once

#include <cstddef>

/// Skips leading slashes, then returns the start of the last component; trailing slashes
/// stay part of it ("a/b/" gives "b/"; "", "/" and "//" give the empty tail).
const char *final_component(const char *name);

/// The length of name's first length bytes without their trailing slashes; slashes
/// alone keep one ("//" gives 1, so the root stays the root), and 0 stays 0.
size_t length_without_trailing_slashes(const char *name, size_t length);

/// Length of a final component without its trailing slashes, at least 1 when the
/// component is not empty (a component of slashes only counts 1).
size_t component_length(const char *component);

/// A new string holding dir and name joined by one slash: dir loses the trailing slashes
/// of its last component; a dir without a last component (empty, or slashes only) stays
/// whole and gets "." before a name that starts with '/', so the result never begins
/// with two slashes that were not in dir. *name_start receives the offset of name in it.
char *join_file_name(const char *dir, const char *name, size_t *name_start);

/// True when both names denote the same entry of the same directory: equal final
/// components (trailing slashes aside) in directories with the same inode and device.
/// A directory part that cannot be examined ends the program with status 1.
bool same_directory_entry(int dir_fd_a, const char *name_a, int dir_fd_b, const char *name_b);
