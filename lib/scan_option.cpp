// SPDX-License-Identifier: MIT
// The option scanner. It works on the caller's argument vector in place: operands met
// between options are collected into one block, and that block is rotated behind the
// options taken since, so that at the end every operand sits after every option in its
// original order.
#include "scan_option.hpp"

#include "frame.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int scan_next_index = 1;
int scan_report_errors = 1;
int scan_bad_option = '?';
char *scan_argument = nullptr;

void *(*scan_flag_table_alloc)(size_t count, size_t size) = calloc;

static option_scan_state global_state;

static bool is_operand(const char *arg)
{
    return arg[0] != '-' || arg[1] == '\0';
}

// Exchanges the skipped operands [first_operand, last_operand) with the options taken
// since, [last_operand, next_index), keeping each block's order, without a buffer: the
// shorter block is swapped with the far end of the longer one until one block is used up.
static void rotate_operands(char **argv, option_scan_state *state)
{
    int bottom = state->first_operand;
    int middle = state->last_operand;
    int top = state->next_index;
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            // The lower block is shorter: swap it with the top end of the upper block.
            int length = middle - bottom;
            for (int i = 0; i < length; ++i) {
                char *saved = argv[bottom + i];
                argv[bottom + i] = argv[top - length + i];
                argv[top - length + i] = saved;
            }
            top -= length;
        } else {
            // The upper block is not longer: swap it with the bottom end of the lower one.
            int length = top - middle;
            for (int i = 0; i < length; ++i) {
                char *saved = argv[bottom + i];
                argv[bottom + i] = argv[middle + i];
                argv[middle + i] = saved;
            }
            bottom += length;
        }
    }
    state->first_operand += state->next_index - state->last_operand;
    state->last_operand = state->next_index;
}

static void initialize(const char *short_options, option_scan_state *state)
{
    state->next_char = nullptr;
    state->first_operand = state->last_operand = state->next_index;
    if (short_options[0] == '-')
        state->ordering = ORDER_RETURN_IN_ORDER;
    else if (short_options[0] == '+' || getenv("POSIXLY_CORRECT") != nullptr)
        state->ordering = ORDER_STOP_AT_OPERAND;
    else
        state->ordering = ORDER_PERMUTE;
    state->initialized = true;
}

// What one call of the scanner was given, as it travels to the routines that read it.
struct scan_call {
    int argc;
    char **argv;
    const long_option *long_options;
    int *long_index_out;
    int missing_code; // returned for a missing argument: '?', or ':' when asked for
};

// Reports an ambiguous abbreviation. flags, when not null, marks the candidates to list,
// one flag per entry of the table.
static void report_ambiguous(const scan_call &call, const char *prefix, const char *typed, const unsigned char *flags)
{
    if (flags == nullptr) {
        fprintf(stderr, _("%s: option '%s%s' is ambiguous\n"), call.argv[0], prefix, typed);
        return;
    }
    flockfile(stderr);
    fprintf(stderr, _("%s: option '%s%s' is ambiguous; possibilities:"), call.argv[0], prefix, typed);
    for (int i = 0; call.long_options[i].name != nullptr; ++i)
        if (flags[i])
            fprintf(stderr, " '%s%s'", prefix, call.long_options[i].name);
    fprintf(stderr, "\n");
    funlockfile(stderr);
}

// The long option at state->next_char (the text after prefix) in argv[state->next_index].
static int scan_long_option(const scan_call &call, const char *prefix, option_scan_state *state)
{
    const long_option *long_options = call.long_options;
    char **argv = call.argv;
    char *name_end = state->next_char;
    while (*name_end != '\0' && *name_end != '=')
        ++name_end;
    const size_t name_length = static_cast<size_t>(name_end - state->next_char);

    // An exact name wins at once, also over longer names that start with it.
    const long_option *found = nullptr;
    int found_index = -1;
    int count = 0;
    for (const long_option *p = long_options; p->name != nullptr; ++p, ++count) {
        if (strncmp(p->name, state->next_char, name_length) == 0 && strlen(p->name) == name_length) {
            found = p;
            found_index = count;
            break;
        }
    }

    if (found == nullptr) {
        // Prefix match: later candidates that behave exactly like the first are harmless.
        unsigned char *flags = nullptr;
        bool ambiguous = false;
        for (int i = 0; i < count; ++i) {
            const long_option *p = &long_options[i];
            if (strncmp(p->name, state->next_char, name_length) != 0)
                continue;
            if (found == nullptr) {
                found = p;
                found_index = i;
            } else if (p->argument_kind != found->argument_kind || p->flag_target != found->flag_target
                       || p->value != found->value) {
                if (!ambiguous && state->report_errors) {
                    flags = static_cast<unsigned char *>(scan_flag_table_alloc(static_cast<size_t>(count), 1));
                    if (flags != nullptr)
                        flags[found_index] = 1;
                }
                ambiguous = true;
                if (flags != nullptr)
                    flags[i] = 1;
            }
        }
        if (ambiguous) {
            if (state->report_errors)
                report_ambiguous(call, prefix, state->next_char, flags);
            free(flags);
            state->next_char += strlen(state->next_char);
            state->next_index++;
            state->bad_option = 0;
            return '?';
        }
    }

    if (found == nullptr) {
        if (state->report_errors)
            fprintf(stderr, _("%s: unrecognized option '%s%s'\n"), argv[0], prefix, state->next_char);
        state->next_char = nullptr;
        state->next_index++;
        state->bad_option = 0;
        return '?';
    }

    state->next_char = nullptr;
    state->next_index++;
    if (*name_end == '=') {
        if (found->argument_kind == OPTION_NO_ARGUMENT) {
            if (state->report_errors)
                fprintf(stderr, _("%s: option '%s%s' doesn't allow an argument\n"), argv[0], prefix, found->name);
            state->bad_option = found->value;
            return '?';
        }
        state->argument = name_end + 1;
    } else if (found->argument_kind == OPTION_REQUIRED_ARGUMENT) {
        if (state->next_index >= call.argc) {
            if (state->report_errors)
                fprintf(stderr, _("%s: option '%s%s' requires an argument\n"), argv[0], prefix, found->name);
            state->bad_option = found->value;
            return call.missing_code;
        }
        state->argument = argv[state->next_index++];
    }

    if (call.long_index_out != nullptr)
        *call.long_index_out = found_index;
    if (found->flag_target != nullptr) {
        *found->flag_target = found->value;
        return 0;
    }
    return found->value;
}

// Moves to the next argument when no cluster is pending. Returns 0 when a cluster or a
// long option is to be scanned, else the scan's result (-1 or 1).
static int advance(int argc, char **argv, option_scan_state *state)
{
    if (state->last_operand > state->next_index)
        state->last_operand = state->next_index;
    if (state->first_operand > state->next_index)
        state->first_operand = state->next_index;

    if (state->ordering == ORDER_PERMUTE) {
        if (state->first_operand != state->last_operand && state->last_operand != state->next_index)
            rotate_operands(argv, state);
        else if (state->last_operand != state->next_index)
            state->first_operand = state->next_index;
        while (state->next_index < argc && is_operand(argv[state->next_index]))
            state->next_index++;
        state->last_operand = state->next_index;
    }

    // "--" ends the options in every ordering; it counts as one of the options taken.
    if (state->next_index != argc && strcmp(argv[state->next_index], "--") == 0) {
        state->next_index++;
        if (state->first_operand != state->last_operand && state->last_operand != state->next_index)
            rotate_operands(argv, state);
        else if (state->first_operand == state->last_operand)
            state->first_operand = state->next_index;
        state->last_operand = argc;
        state->next_index = argc;
    }

    if (state->next_index == argc) {
        // Leave the index at the first of the operands moved behind the options.
        if (state->first_operand != state->last_operand)
            state->next_index = state->first_operand;
        return -1;
    }

    if (is_operand(argv[state->next_index])) {
        if (state->ordering == ORDER_STOP_AT_OPERAND)
            return -1;
        state->argument = argv[state->next_index++];
        return 1;
    }
    return 0;
}

int scan_option_with_state(int argc, char **argv, const char *short_options, const long_option *long_options,
                           int *long_index_out, option_scan_state *state)
{
    if (argc < 1)
        return -1;
    state->argument = nullptr;
    if (state->next_index == 0 || !state->initialized) {
        if (state->next_index == 0)
            state->next_index = 1;
        initialize(short_options, state);
    }
    if (short_options[0] == '-' || short_options[0] == '+')
        ++short_options;
    int missing_code = '?';
    if (short_options[0] == ':') {
        state->report_errors = 0;
        missing_code = ':';
    }

    if (state->next_char == nullptr || *state->next_char == '\0') {
        int result = advance(argc, argv, state);
        if (result != 0)
            return result;
        char *arg = argv[state->next_index];
        if (long_options != nullptr && arg[1] == '-') {
            state->next_char = arg + 2;
            return scan_long_option({argc, argv, long_options, long_index_out, missing_code}, "--", state);
        }
        state->next_char = arg + 1;
    }

    // One character of a short-option cluster.
    char c = *state->next_char++;
    const char *spec = strchr(short_options, c);
    if (*state->next_char == '\0')
        state->next_index++;
    if (spec == nullptr || c == ':' || c == ';') {
        if (state->report_errors)
            fprintf(stderr, _("%s: invalid option -- '%c'\n"), argv[0], c);
        state->bad_option = c;
        return '?';
    }
    if (spec[1] != ':')
        return c;

    if (spec[2] == ':') {
        // Optional argument: only the rest of this word.
        if (*state->next_char != '\0') {
            state->argument = state->next_char;
            state->next_index++;
        }
    } else if (*state->next_char != '\0') {
        state->argument = state->next_char;
        state->next_index++;
    } else if (state->next_index == argc) {
        if (state->report_errors)
            fprintf(stderr, _("%s: option requires an argument -- '%c'\n"), argv[0], c);
        state->bad_option = c;
        c = static_cast<char>(missing_code);
    } else {
        state->argument = argv[state->next_index++];
    }
    state->next_char = nullptr;
    return c;
}

int scan_option(int argc, char **argv, const char *short_options, const long_option *long_options, int *long_index_out)
{
    global_state.next_index = scan_next_index;
    global_state.report_errors = scan_report_errors;
    int result = scan_option_with_state(argc, argv, short_options, long_options, long_index_out, &global_state);
    scan_next_index = global_state.next_index;
    scan_argument = global_state.argument;
    scan_bad_option = global_state.bad_option;
    return result;
}
