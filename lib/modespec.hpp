// SPDX-License-Identifier: MIT
// Mode specifications in the notation of the chmod utility: an octal number or
// symbolic clauses such as u=rwx,go=rx. install compiles the -m argument once and
// applies it to mode 0, as a file and as a directory.
#pragma once

#include <sys/types.h>

enum mode_step_kind : char {
    STEP_END = 0,        // ends the list
    STEP_PLAIN = 1,      // ordinary bits
    STEP_X_IF_ANY_X = 2, // 'X': execute bits when some execute bit is set or for a directory
    STEP_COPY = 3,       // the owner, group or other bits of the mode built so far
};

/// One compiled action of a mode specification.
struct mode_step {
    char op;          // '=', '+' or '-'
    char kind;        // a mode_step_kind
    mode_t who;       // bits the who-letters select; 0 when the clause had none
    mode_t value;     // bits to set, add or remove; STEP_COPY: the class, 0700, 070 or 07
    mode_t mentioned; // bits named explicitly: a directory's unmentioned set-ID bits stay
};

/// Compiles text into a list of steps ending with a STEP_END entry, in one allocation
/// that the caller frees with free(). Null when text is not a valid specification. Out
/// of memory ends the program.
mode_step *compile_mode_spec(const char *text);

/// Applies list to old_mode for a directory or not; bits without who-letters are limited
/// to the complement of umask_value. Returns the new mode (bits 07777 only); *out_mask,
/// when out_mask is not null, receives the bits the list determined.
mode_t apply_mode_spec(mode_t old_mode, bool is_directory, mode_t umask_value, const mode_step *list, mode_t *out_mask);
