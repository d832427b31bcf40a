// SPDX-License-Identifier: MIT
// The option scanner of install's command line: short options clustered after one '-',
// long options (full names or unambiguous prefixes) after "--", and operands moved
// behind the options unless POSIXLY_CORRECT asks for strict ordering. It prints its own
// messages; the caller decides how to end (install: the try-help line and status 1).
#pragma once

#include <cstddef>

/// Argument kinds of a long option.
enum : int {
    OPTION_NO_ARGUMENT = 0,
    OPTION_REQUIRED_ARGUMENT = 1,
    OPTION_OPTIONAL_ARGUMENT = 2, // only attached with '='
};

/// One entry of a long-option table; the table ends with an entry whose name is null.
struct long_option {
    const char *name;  // without the leading "--"
    int argument_kind; // OPTION_NO_ARGUMENT, OPTION_REQUIRED_ARGUMENT, OPTION_OPTIONAL_ARGUMENT
    int *flag_target;  // when not null, a match stores value here and the scan returns 0
    int value;         // the code returned (or stored) for a match
};

enum option_ordering {
    ORDER_STOP_AT_OPERAND, // the first operand ends the options ('+' prefix, POSIXLY_CORRECT)
    ORDER_PERMUTE,         // operands are moved behind the options
    ORDER_RETURN_IN_ORDER, // operands are returned as option code 1 ('-' prefix)
};

/// The scanner's memory between calls.
struct option_scan_state {
    int next_index;    // next argument to look at; 0 asks for a fresh start
    int report_errors; // nonzero: print messages
    int bad_option;    // option character or long value of the last error, or 0
    char *argument;    // argument of the option just returned (or the operand, code 1)
    bool initialized;  // the ordering has been chosen
    char *next_char;   // rest of a pending cluster of short options
    option_ordering ordering;
    int first_operand; // block of skipped operands not yet moved: [first, last)
    int last_operand;
};

/// The program-wide scanning values, copied into and out of the scan state on each call.
extern int scan_next_index;    // initially 1; set to 0 to start a new scan
extern int scan_report_errors; // initially 1
extern int scan_bad_option;    // initially '?'
extern char *scan_argument;    // the option argument, or null

/// Allocation of the flag table that lists the candidates of an ambiguous abbreviation
/// (calloc unless replaced). When it gives null the message names no candidates; tests
/// replace it to reach that form.
extern void *(*scan_flag_table_alloc)(size_t count, size_t size);

/// Returns the next option of argv: the short option character, a long option's value
/// (0 after storing it through flag_target), '?' for an unknown option, a missing or
/// unwanted argument or an ambiguous prefix (':' for a missing argument when
/// short_options starts, after any '+' or '-', with ':'), 1 for an operand in
/// return-in-order mode, and -1 at the end of the options, when scan_next_index is the
/// index of the first operand. Permutes argv in place (the strings are not changed).
/// long_options may be null; long_index_out, when not null, receives the table position
/// of a matched long option. Messages go to standard error, prefixed with argv[0] as given.
int scan_option(int argc, char **argv, const char *short_options, const long_option *long_options, int *long_index_out);

/// scan_option on an explicit state record, leaving the program-wide values alone.
int scan_option_with_state(int argc, char **argv, const char *short_options, const long_option *long_options,
                           int *long_index_out, option_scan_state *state);
