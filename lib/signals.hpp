// SPDX-License-Identifier: MIT
// Termination signals (SIGHUP, SIGINT, SIGPIPE, SIGTERM) held back while install
// replaces a destination: one that arrives in the middle is remembered, the copy engine
// brings the destination to a state it can be left in, and then the process ends by
// that signal, as it would have at once. Outside such a section the signals act as
// they always do. install's start-up catches them; the copy engine marks the sections.
#pragma once

/// Catches the four signals, except those ignored already (a caller's choice that
/// stays). Outside a section a caught signal ends the process as its default action
/// would. Call once; until then the sections hold nothing back.
void catch_termination_signals();

/// Starts a section: from now on a caught termination signal is only remembered.
void begin_critical_section();

/// Ends the section. 0 when no termination signal came; otherwise the first one that
/// came, and the four signals stay blocked so that the caller can clean up before
/// end_by_signal.
int end_critical_section();

/// Ends the process by sig, with its default action.
[[noreturn]] void end_by_signal(int sig);
