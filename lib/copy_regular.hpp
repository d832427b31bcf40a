// SPDX-License-Identifier: MIT
// The copy of one regular file into its destination: open or make the destination, clone
// or move the data (lib/transfer), then the times (on request) and the mode. Used by the
// copy engine for every regular source.
#pragma once

#include "copy_options.hpp"
#include "destination.hpp"
#include "fdio.hpp"

#include <sys/stat.h>

struct made_file;

/// One regular file's copy: what the copy engine asks for, then what became of it.
struct regular_copy {
    const char *source_name;
    destination dest;
    const struct stat *source_status; // the caller's status of the source
    bool is_new_destination;          // the name is known to be free: the file is made at once
    bool copy_data = true;            // false: the file is made without data (see data_source)
    made_file *made = nullptr;        // when not null, receives the file made (see below)

    bool created = false;  // this call made the file, whether or not the copy then succeeded
    unique_fd data_source; // without copy_data, given made: the source, for the caller's data

    regular_copy(const char *source_name, const destination &dest, const struct stat *source_status,
                 bool is_new_destination)
        : source_name(source_name), dest(dest), source_status(source_status), is_new_destination(is_new_destination)
    {
    }
};

/// Copies copy->source_name's data to copy->dest, creating it with options->explicit_mode;
/// unless is_new_destination, an existing name is opened or replaced first. A source with
/// another device or inode at open time than source_status is skipped. Tries a clone,
/// then the kernel copy, then reads and writes that recreate holes. Sets times with
/// keep_times (a failure is reported, the copy still succeeds) and the mode through the
/// access ACL, except for a file made here under a directory descriptor (held for the
/// run) without a default ACL that has the mode already. Messages name dest.name. With
/// debug_report it prints "copy offload: ..., reflink: ..., sparse detection: ..." on
/// standard output after closing, unless the source could not be opened. Returns true on
/// success; every failure has been reported. All descriptors are closed (the copy buffer,
/// and clones and kernel copies found refused between two file systems, are kept for the
/// run), but a non-null made receives a descriptor of the new destination and its status,
/// for the caller's finishing steps (after a failure, of the file this call made, if any,
/// for the caller's undo).
bool copy_regular_file(regular_copy *copy, const copy_options *options);
