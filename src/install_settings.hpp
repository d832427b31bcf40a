// SPDX-License-Identifier: MIT
// install's program-wide settings, shared by the front end (install.cpp), the per-file
// work (install_file.cpp) and the directory work (install_dirs.cpp). Start-up writes
// them before the first operand is handled; afterwards they are only read.
#pragma once

#include "copy_options.hpp"

#include <sys/types.h>

struct install_settings {
    mode_t file_mode = 0755;                  // every installed file ends with this mode
    mode_t directory_mode = 0755;             // mode of each directory of -d
    mode_t directory_mode_mask = 07777;       // the bits of directory_mode the -m text determined
    uid_t new_owner = static_cast<uid_t>(-1); // all ones: leave the owner alone
    gid_t new_group = static_cast<gid_t>(-1); // all ones: leave the group alone
    bool strip_requested = false;
    const char *strip_program = "strip";
    bool make_directories = false;
    bool compare_first = false;
};

/// The run's settings and the copy engine's record.
extern install_settings settings;
extern copy_options options;
