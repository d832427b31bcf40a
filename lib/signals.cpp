// SPDX-License-Identifier: MIT
// Termination signals held back during critical sections (see signals.hpp). The handler
// only looks at two flags; everything else happens on the main path.
#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace
{

constexpr int termination_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

volatile sig_atomic_t in_section;
volatile sig_atomic_t caught_signal;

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
    if (in_section) {
        if (caught_signal == 0)
            caught_signal = sig;
        return;
    }
    int saved = errno;
    die_by(sig);
    errno = saved;
}

} // namespace

void catch_termination_signals()
{
    for (int sig : termination_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        // Calls that a remembered signal interrupts go on as if nothing had come.
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
}

void begin_critical_section()
{
    caught_signal = 0;
    in_section = 1;
}

int end_critical_section()
{
    if (caught_signal == 0) {
        in_section = 0;
        // A signal between the look above and the end of the section was remembered
        // still; one after it acts at once.
        if (caught_signal == 0)
            return 0;
    }
    block_termination_signals();
    in_section = 0;
    return caught_signal;
}

void end_by_signal(int sig)
{
    die_by(sig);
    // Blocked or ignored all the same: end as a signal's death would be reported.
    _exit(128 + sig);
}
