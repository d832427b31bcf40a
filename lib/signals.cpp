// SPDX-License-Identifier: MIT
// Termination signals held back during critical sections (see signals.hpp). The handler
// only looks at and sets flags; everything else happens on the main path.
#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace
{

constexpr int termination_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

// What the handler and the main path share. Signal sets are one bit per signal number.
// The handler runs with the four blocked, so its updates never interleave; the main path
// clears caught only outside a section.
struct signal_state {
    volatile sig_atomic_t in_section;
    volatile sig_atomic_t caught;
    sig_atomic_t ignored; // by the caller, before the handler was put in their place
    bool catching;        // the handler is in place
};

signal_state held;

constexpr sig_atomic_t bit(int sig)
{
    return static_cast<sig_atomic_t>(1u << sig);
}

void block_termination_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : termination_signals)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Restores the default action and lets sig through: delivered (pending or raised) it
// ends the process. Async-signal-safe.
void die_by(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void on_termination_signal(int sig)
{
    if (held.in_section) {
        held.caught = held.caught | bit(sig);
        return;
    }
    int saved = errno;
    die_by(sig);
    errno = saved;
}

// One call per signal puts the handler in place and tells what was there; a signal the
// caller ignored gets that back at once. One arriving in between finds the section open,
// is only remembered, and is forgotten below.
void catch_termination_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : termination_signals)
        sigaddset(&action.sa_mask, sig);
    // Calls that a remembered signal interrupts go on as if nothing had come.
    action.sa_flags = SA_RESTART;
    for (int sig : termination_signals) {
        struct sigaction old;
        if (sigaction(sig, &action, &old) == 0 && old.sa_handler == SIG_IGN) {
            held.ignored = held.ignored | bit(sig);
            sigaction(sig, &old, nullptr);
        }
    }
}

// The lowest-numbered signal that came and was not one the caller ignored, or 0.
int pending_signal()
{
    const sig_atomic_t came = held.caught & ~held.ignored;
    for (int sig : termination_signals)
        if (came & bit(sig))
            return sig;
    return 0;
}

} // namespace

void begin_critical_section()
{
    held.caught = 0;
    held.in_section = 1;
    if (!held.catching) {
        held.catching = true;
        catch_termination_signals();
    }
}

int end_critical_section()
{
    if (pending_signal() == 0) {
        held.in_section = 0;
        // A signal between the look above and the end of the section was remembered
        // still; one after it acts at once.
        if (pending_signal() == 0)
            return 0;
    }
    block_termination_signals();
    held.in_section = 0;
    return pending_signal();
}

void end_by_signal(int sig)
{
    die_by(sig);
    // Blocked or ignored all the same: end as a signal's death would be reported.
    _exit(128 + sig);
}
