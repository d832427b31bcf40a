// SPDX-License-Identifier: MIT
// Termination signals (SIGHUP, SIGINT, SIGPIPE, SIGTERM) held back while install
// replaces a destination: one that arrives in the middle is remembered, the copy engine
// brings the destination to a state it can be left in, and then the process ends by
// that signal, as it would have at once. Outside such a section the signals act as
// they always do. The copy engine marks the sections; the first one catches the signals.
#pragma once

/// Starts a section: from now on a termination signal is only remembered. The first
/// section of the run catches the four signals, except those ignored already (a
/// caller's choice that stays); a run that replaces nothing never touches them.
void begin_critical_section();

/// Ends the section. 0 when no termination signal came; otherwise one that came, and
/// the four signals stay blocked so that the caller can clean up before end_by_signal.
int end_critical_section();

/// Ends the process by sig, with its default action.
[[noreturn]] void end_by_signal(int sig);
