// SPDX-License-Identifier: MIT
// The program frame shared by test and install: the name the program was invoked under,
// message translation, the one diagnostic routine, and the at-exit check that standard
// streams were written without loss. Every user-visible failure of either program goes
// through diagnose().
#pragma once

#include <cstdarg>
#include <cstdio>
#include <libintl.h>

/// Sets the locale up from the environment and binds the text domain "basalt", once,
/// when start_program has deferred that and it has not happened yet. Everything that
/// prints, translates, quotes or asks the locale calls it first, so that a run which
/// prints nothing never loads a locale. errno is preserved.
void set_up_locale();
extern bool locale_pending;
inline void need_locale()
{
    if (locale_pending) [[unlikely]]
        set_up_locale();
}

/// gettext after need_locale: the translation of text in the program's locale. Like
/// gettext, it hands back a format of the same shape, so formats are checked through it.
__attribute__((format_arg(1))) inline const char *translate(const char *text)
{
    need_locale();
    return gettext(text);
}

#define _(text) translate(text)
#define N_(text) (text)

/// The name the program was invoked under, after set_invocation_name's trimming. Used in
/// the "Try ... --help" hint, usage lines and install's verbose lines. Diagnostics use
/// the short name (program_invocation_short_name) instead.
extern const char *invocation_name;

/// Exit status of the frame's own failures (memory exhausted, lost output): 1 unless the
/// program changes it at start (test sets 2).
extern int failure_status;

/// Records argv0 as the invocation name. A name whose directory ends in "/.libs/" loses
/// that directory, and a further "lt-" prefix is dropped from both names. A null argv0
/// is reported (untranslated) and aborts.
void set_invocation_name(const char *argv0);

/// Program start for both programs, in order: invocation name, the failure status and
/// the at-exit routine. The locale from the environment and the text domain "basalt"
/// bound to the catalogue directory are set up on first need (need_locale): nothing
/// either program decides depends on the locale, only what it prints.
void start_program(const char *argv0, int status_on_failure, void (*at_exit_routine)());

/// Writes "NAME: MESSAGE[: SYSTEM TEXT]\n" to standard error, flushing standard output
/// first when it is open. errnum 0 adds no system text. Exits with status when it is
/// nonzero; returns only for status 0. The format is already translated by the caller.
void diagnose(int status, int errnum, const char *format, ...) __attribute__((format(printf, 3, 4)));

/// "memory exhausted" through diagnose with failure_status; never returns. The
/// allocation wrappers (alloc.hpp) and every other caller that cannot get memory end here.
[[noreturn]] void memory_exhausted();

/// diagnose() with an argument list: the message is formatted into a new string first.
/// Out of memory ends through memory_exhausted(); any other formatting failure reports
/// "unable to display error message" and aborts. errno is preserved across the free.
void diagnose_va(int status, int errnum, const char *format, va_list args) __attribute__((format(printf, 3, 0)));

/// Closes stream. Returns 0 when nothing was lost, EOF otherwise with errno describing
/// the cause (errno 0 when the cause is an earlier write failure). A close failing with
/// EBADF while nothing was pending counts as success.
int close_stream_checked(FILE *stream);

/// At-exit routine of test: standard output must close cleanly ("write error"), then
/// standard error (silently). A failure ends the process with _exit(failure_status).
void close_output_at_exit();

/// At-exit routine of install: synchronises and closes standard input ("error closing
/// file"), then does close_output_at_exit's work.
void close_input_at_exit();
