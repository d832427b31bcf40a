// SPDX-License-Identifier: MIT
// Checked conversion of text to an unsigned number, for command-line arguments such as
// install's numeric owner and group. Unlike strtoumax it refuses signs, empty digits
// and trailing text instead of returning a guess.
#pragma once

#include <cstdint>

/// Result bits of xstrtoumax.
enum strtol_error : int {
    LONGINT_OK = 0,
    LONGINT_OVERFLOW = 1,
    LONGINT_INVALID_SUFFIX_CHAR = 2,
    LONGINT_INVALID = 4,
};

/// Reads an unsigned number from text in base strtol_base (0: "0x"/"0X" hexadecimal,
/// a leading 0 octal, else decimal; a '+' sign is allowed). Leading white space is
/// skipped; a '-' after it, no digits, or a conversion error other than ERANGE give
/// LONGINT_INVALID. ERANGE gives LONGINT_OVERFLOW (with *value the largest number). A
/// character after the digits that is not in valid_suffixes (null counts as "") adds
/// LONGINT_INVALID_SUFFIX_CHAR; one that is stays unread and is left for the caller (no
/// scaling is applied). *end, when end is not null, receives the position after the
/// digits. A base outside 0 to 36 stops the program by assertion.
strtol_error xstrtoumax(const char *text, char **end, int strtol_base, uintmax_t *value, const char *valid_suffixes);
