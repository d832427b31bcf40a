// SPDX-License-Identifier: MIT
// Installing one source file: compare mode, the copy, the strip program, timestamps,
// then owner, group and mode. Reads the run's settings (install_settings.hpp).
#pragma once

#include "destination.hpp"

/// Installs source as dest. True on success; every failure is reported.
bool install_one_file(const char *source, const destination &dest);

/// Installs source into target_dir under the source's last name component. position is
/// the source's index among the sources (0 for the first). *target_dir_fd is shared by
/// all sources; -1 (only with -D and a missing -t directory) makes the first source
/// create the directory and open it into *target_dir_fd.
bool install_into_directory(const char *source, int position, const char *target_dir, int *target_dir_fd);
