// SPDX-License-Identifier: MIT
// install's option table: the short-option string and the long options in the order in
// which ambiguous abbreviations list their candidates. Shared by the front end and the
// fuzz target that drives the scanner with exactly these options.
#pragma once

#include "scan_option.hpp"

// Codes of the long options that have no short letter; none is an option letter.
enum : int {
    DEBUG_OPTION = 128,
    PRESERVE_CONTEXT_OPTION = 129,
    STRIP_PROGRAM_OPTION = 130,
    HELP_OPTION = -130,
    VERSION_OPTION = -131,
};

inline constexpr char install_short_options[] = "bcCsDdg:m:o:pt:TvS:Z";

inline constexpr long_option install_long_options[] = {
    {"backup", OPTION_OPTIONAL_ARGUMENT, nullptr, 'b'},
    {"compare", OPTION_NO_ARGUMENT, nullptr, 'C'},
    {"context", OPTION_OPTIONAL_ARGUMENT, nullptr, 'Z'},
    {"debug", OPTION_NO_ARGUMENT, nullptr, DEBUG_OPTION},
    {"directory", OPTION_NO_ARGUMENT, nullptr, 'd'},
    {"group", OPTION_REQUIRED_ARGUMENT, nullptr, 'g'},
    {"mode", OPTION_REQUIRED_ARGUMENT, nullptr, 'm'},
    {"no-target-directory", OPTION_NO_ARGUMENT, nullptr, 'T'},
    {"owner", OPTION_REQUIRED_ARGUMENT, nullptr, 'o'},
    {"preserve-timestamps", OPTION_NO_ARGUMENT, nullptr, 'p'},
    {"preserve-context", OPTION_NO_ARGUMENT, nullptr, PRESERVE_CONTEXT_OPTION},
    {"strip", OPTION_NO_ARGUMENT, nullptr, 's'},
    {"strip-program", OPTION_REQUIRED_ARGUMENT, nullptr, STRIP_PROGRAM_OPTION},
    {"suffix", OPTION_REQUIRED_ARGUMENT, nullptr, 'S'},
    {"target-directory", OPTION_REQUIRED_ARGUMENT, nullptr, 't'},
    {"verbose", OPTION_NO_ARGUMENT, nullptr, 'v'},
    {"help", OPTION_NO_ARGUMENT, nullptr, HELP_OPTION},
    {"version", OPTION_NO_ARGUMENT, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};
