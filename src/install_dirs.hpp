// SPDX-License-Identifier: MIT
// install's directory work: the missing ancestors of a destination (-D) and whole
// directory trees (-d).
#pragma once

/// Creates every missing ancestor of destination with mode 0755 (announced with -v).
/// save_always keeps and restores the working directory even when both names are
/// absolute. True when they all exist afterwards; failures are reported.
bool make_leading_dirs(const char *source, const char *destination, bool save_always);

/// Form 4: creates each of the count directories in names with its missing ancestors
/// and gives it directory_mode, new_owner and new_group. Returns the exit status (0 or
/// 1); failures are reported and the next name is handled.
int install_directory_operands(int count, char **names);
