// SPDX-License-Identifier: MIT
// The copy engine's entry: makes one destination name a copy of one source file under
// the run's copy_options record, as the create-and-fill step of an install job
// (install_job.hpp).
#pragma once

#include "copy_options.hpp"
#include "destination.hpp"
#include "install_job.hpp"

#include <sys/stat.h>

/// Copies job->source_name to job->dest under job->options: examines both, refuses what
/// would lose data, moves an existing destination to its backup name (backup_type) or
/// removes it, announces the copy with verbose_output, then makes the destination by the
/// source's type: a regular source through copy_regular_file (without its data unless
/// copy_data), a fifo, device or socket as a new node of its kind with the bits of
/// node_mode. When creation fails after a backup was made, the backup is put back. True
/// when the destination now holds the copy, and job->made a descriptor of it (a node is
/// reopened and kept only when it is still the node made: ours, one link, same type), so
/// that the finishing steps reach it and nothing that has come to stand under its name
/// since; every failure has been reported (diagnose status 0).
bool copy_file(install_job *job);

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
