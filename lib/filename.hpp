// SPDX-License-Identifier: MIT
// Small helpers on file names: the last component of a name, and a name built inside a
// directory. Used by install's front end, the copy engine and the backup names.
#pragma once

#include <cstddef>

/// Skips leading slashes, then returns the start of the last component; trailing slashes
/// stay part of it ("a/b/" gives "b/"; "", "/" and "//" give the empty tail).
const char *final_component(const char *name);

/// Length of a final component without its trailing slashes, at least 1 when the
/// component is not empty (a component of slashes only counts 1).
size_t component_length(const char *component);

/// A new string holding dir and name joined by one slash: dir loses the trailing slashes
/// of its last component; a dir without a last component (empty, or slashes only) stays
/// whole and gets "." before a name that starts with '/', so the result never begins
/// with two slashes that were not in dir. *name_start receives the offset of name in it.
char *join_file_name(const char *dir, const char *name, size_t *name_start);
