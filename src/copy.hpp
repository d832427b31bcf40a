// SPDX-License-Identifier: MIT
// The copy engine's entry: makes one destination name a copy of one source file under
// the run's copy_options record. install's per-file work calls copy_file once per
// source.
#pragma once

#include "copy_options.hpp"
#include "destination.hpp"
#include "made_file.hpp"

#include <sys/stat.h>

/// The replacement of one destination as a critical section (signals.hpp): begun before
/// the first change of the destination's name, ended when its finishing is done (at the
/// latest when the record goes). When a termination signal came meanwhile, the end leaves
/// what a failed copy leaves, with this run's file removed as well: this run's backup put
/// back under the destination's name, or else no file of this run's making there (the
/// name is removed only while it still leads to that file, when it is known). Then the
/// process ends by that signal. The copy engine fills the fields as it goes; the caller
/// clears made once it has removed the file itself.
struct replacement_section {
    destination dest;
    char *backup_name = nullptr;     // the backup's full name (owned), once there is one
    const char *backup = nullptr;    // relative to dest.dir_fd, while it holds the old destination
    bool made = false;               // the destination's name holds a file of this run's making
    const made_file *file = nullptr; // that file, once it is held

    explicit replacement_section(const destination &dest);
    ~replacement_section();
    replacement_section(const replacement_section &) = delete;
    replacement_section &operator=(const replacement_section &) = delete;
};

/// Undoes the replacement after a step of the caller's own failed between the copy and
/// the end of its finishing, once the caller has removed this run's file: as after a
/// failed copy, this run's backup is put back (said with -v). The section then holds
/// neither any more.
void undo_replacement(replacement_section *section, const copy_options *options);

/// Copies source_name to dest. dest_state positive means the caller knows the
/// destination does not exist. An existing destination is moved to its backup name
/// (options->backup_type) or removed first; with verbose_output the copy is announced on
/// standard output. A regular source goes through copy_regular_file, a fifo, device or
/// socket becomes a new node of its kind with the bits of node_mode. When creation fails
/// after a backup was made, the backup is put back. *copied_into_self is always set to
/// false. True when the destination now holds the copy; every failure has been reported
/// (diagnose status 0). A non-null made then holds a descriptor of the file made (a node
/// is reopened and kept only when it is still the node made: ours, one link, same type),
/// so that the caller's finishing steps reach it and nothing that has come to stand under
/// its name since. A non-null section (begun by the caller for this destination) holds
/// the signals beyond the copy, until the caller ends it; otherwise copy_file holds them
/// for the copy alone.
bool copy_file(const char *source_name, const destination &dest, int dest_state, const copy_options *options,
               bool *copied_into_self, made_file *made = nullptr, replacement_section *section = nullptr);

/// Prints "SOURCE -> DESTINATION" on standard output, then " (backup: BACKUP)" when
/// backup is not null, then a newline; all names quoted as file names.
void report_copy(const char *source, const char *destination, const char *backup);

/// Whether copying is acceptable although the source (links followed) and the
/// destination turned out to be one file: decided from what the two names themselves are
/// (lstat of source_name, the destination without following a final link). Links and
/// separate hard links are fine, one directory entry copied onto itself is not. May end
/// the program like same_directory_entry.
bool same_file_allowed(const char *source_name, const destination &dest, const copy_options *options);

/// True when the simple backup of dest would be the source itself (so that backing up
/// the destination would destroy it); source_status is the source's status.
bool backup_would_destroy_source(const char *source_name, const destination &dest, const struct stat *source_status);
