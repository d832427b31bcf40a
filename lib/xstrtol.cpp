// SPDX-License-Identifier: MIT
// Checked unsigned conversion.
#include "xstrtol.hpp"

#include "check.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>

// Parses an unsigned number from text, reporting overflow and an unaccepted following character as
// flags that can be combined, and every other failure as plain invalid, with the value left
// unwritten.
static bool is_blank_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

strtol_error xstrtoumax(const char *text, char **end, int strtol_base, uintmax_t *value, const char *valid_suffixes)
{
    BASALT_CHECK(0 <= strtol_base && strtol_base <= 36, "0 <= strtol_base && strtol_base <= 36", "lib/xstrtol",
                 "xstrtoumax");

    char *digits_end;
    char **end_out = end != nullptr ? end : &digits_end;

    // strtoumax would quietly negate a leading '-'; an unsigned argument never has one.
    const char *p = text;
    while (is_blank_space(*p))
        ++p;
    if (*p == '-') {
        *end_out = const_cast<char *>(text);
        return LONGINT_INVALID;
    }

    // strtoumax leaves errno alone on success, so a stale value would look like a failure.
    errno = 0;
    uintmax_t number = strtoumax(text, end_out, strtol_base);
    if (*end_out == text)
        return LONGINT_INVALID;
    int result = LONGINT_OK;
    // Overflow carries on: UINTMAX_MAX is stored and the suffix is still checked.
    if (errno == ERANGE)
        result = LONGINT_OVERFLOW;
    else if (errno != 0)
        return LONGINT_INVALID;
    *value = number;
    // With suffixes "kM", "12k" yields 12 and leaves the end at 'k', unscaled.
    if (**end_out != '\0' && (valid_suffixes == nullptr || strchr(valid_suffixes, **end_out) == nullptr))
        result |= LONGINT_INVALID_SUFFIX_CHAR;
    return static_cast<strtol_error>(result);
}
