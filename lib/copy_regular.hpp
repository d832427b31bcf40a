// SPDX-License-Identifier: MIT
// The copy of one regular file into its destination: open or make the destination, clone
// or move the data (lib/transfer), then the times (on request) and the mode. Used by the
// copy engine for every regular source.
#pragma once

#include "copy_options.hpp"
#include "destination.hpp"

#include <sys/stat.h>

struct made_file;

/// Copies source_name's data to dest, creating it with options->explicit_mode unless
/// *is_new_destination is false, in which case an existing name is opened or replaced
/// first; on return *is_new_destination tells whether this call created the file
/// (whether or not the copy then succeeded). source_status is the
/// caller's status of the source (a source with another device or inode at open time is
/// skipped). Tries a clone, then the kernel copy, then reads and writes that recreate
/// holes. Sets times with keep_times (a failure is reported, the copy still succeeds)
/// and the mode through the access ACL, except for a file made here under a directory
/// descriptor (held for the run) without a default ACL that has the mode already.
/// Messages name dest.name. With debug_report it prints "copy offload: ..., reflink: ...,
/// sparse detection: ..." on standard output after closing, unless the source could not
/// be opened. Returns true on success; every failure has been reported. All descriptors
/// are closed (the copy buffer, and clones and kernel copies found refused between two
/// file systems, are kept for the run), but a non-null made receives a descriptor of the
/// new destination and its status, for the caller's finishing steps (after a failure, of
/// the file this call made, if any, for the caller's undo). Without copy_data
/// the destination is made but gets no data: made (needed then) also receives a
/// descriptor of the source, for the caller to bring the data itself.
bool copy_regular_file(const char *source_name, const destination &dest, const copy_options *options,
                       const struct stat *source_status, bool *is_new_destination, made_file *made = nullptr);
