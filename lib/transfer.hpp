// Moving a regular file's bytes into its destination: clone, in-kernel copy, or reads
// and writes that keep holes; then the destination's times (on request) and mode. Used
// by the copy engine for every regular source.
#pragma once

#include "copy_options.hpp"

#include <sys/stat.h>

/// Copies source_name's data to the destination dest_relative under dest_dir_fd
/// (AT_FDCWD: as it stands), creating it with options->explicit_mode unless
/// *is_new_destination is false, in which case an existing name is opened or replaced
/// first. source_status is the caller's status of the source. Sets times with
/// keep_times and the mode through the access ACL. Messages name dest_name. Returns
/// true on success; every failure has been reported. All descriptors are closed.
bool copy_regular_file(const char *source_name, const char *dest_name, int dest_dir_fd, const char *dest_relative,
                       const copy_options *options, const struct stat *source_status, bool *is_new_destination);
