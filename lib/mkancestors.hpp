// SPDX-License-Identifier: MIT
// The directory helpers: making a name's missing ancestors one component at a time
// (changing into each, under a saved working directory), making a whole directory path,
// and giving a directory its owner and mode. install uses them for -D and -d; the
// caller supplies how one component is made and how a new directory is announced.
#pragma once

#include "savewd.hpp"

#include <cstddef>
#include <sys/types.h>

/// Makes one ancestor: component is a name relative to the working directory, prefix
/// the whole name cut just after it. 0, or -1 with errno.
using make_one_function = int (*)(const char *prefix, const char *component, void *options);

/// Tells the user about a directory made by make_directory_path.
using announce_function = void (*)(const char *dir, void *options);

/// Walks name from the left, making (through make_one) and entering every component
/// but the last: "." components are skipped, ".." ones entered without being made, and
/// once a component was made in this walk the later ones are entered without following
/// a symbolic link. The process is left in the last ancestor. Returns the offset of the
/// last component; -1 with errno, name cut just after the ancestor that failed; or -2
/// in a parent whose child now does the work. Prints only what make_one prints.
ptrdiff_t make_ancestors(char *name, savewd *wd, make_one_function make_one, void *options);

/// What a directory is to end up as: the mode bits in mode_mask as in mode (the other
/// bits of an existing directory stay), and the owner and group, each unless all ones.
struct directory_request {
    mode_t mode;
    mode_t mode_mask;
    uid_t owner;
    gid_t group;
};

/// How make_directory_path makes what is missing and tells the user about it. Both
/// routines are handed options.
struct directory_maker {
    make_one_function make_one; // makes each missing ancestor; none: the ancestors are not made
    announce_function announce; // told about the final directory once mkdir made it
    void *options;
};

/// Makes dir with its missing ancestors (only when the maker has make_one) and gives the
/// final directory, new or existing, what request asks for. A new final directory is
/// announced. True on success, and in a parent whose child now does the work. Failures
/// are reported ("cannot create directory %s", "cannot change permissions of %s",
/// "cannot change owner and permissions of %s") and give false.
bool make_directory_path(char *dir, savewd *wd, const directory_maker &maker, const directory_request &request);

/// Gives the directory (by descriptor fd, or by name when fd is negative) the owner and
/// group of request and then its mode, changing only what differs. made_mode is all ones
/// unless the directory was made in this run; then changes by name do not follow a
/// symbolic link. fd is closed in any case. 0, or -1 with errno (ENOTDIR when it is not
/// a directory). Prints nothing.
int adjust_directory(int fd, const char *name, mode_t made_mode, const directory_request &request);
