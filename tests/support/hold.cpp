// SPDX-License-Identifier: MIT
// The test's side of a held call: a watcher thread waits for the shim's word on the
// "held" fifo, does the test's work and answers on "release"; the program runs meanwhile
// in the runner as any other. Every wait ends with the program's run.
#include "hold.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace basalt_test
{

call_hold::call_hold()
{
    for (const char *name : {"held", "release"})
        EXPECT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0) << dir_ / name << ": " << strerror(errno);
}

run_result call_hold::run(run_options o, const std::function<void(const std::string &call)> &while_held)
{
    held_call_.clear();
    o.set_env("BASALT_HOLD_DIR", dir_.path());
    // The reader of "held" is open for the whole run (the shim's hold needs one), and
    // with no writer yet it reports nothing until the shim has written.
    const int held = open((dir_ / "held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int stop[2];
    if (held < 0 || pipe2(stop, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot watch for a held call: " << strerror(errno);
        if (held >= 0)
            close(held);
        return run_result{};
    }
    std::thread watcher([&] {
        for (;;) {
            struct pollfd fds[2] = {{held, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                ADD_FAILURE() << "poll: " << strerror(errno);
                return;
            }
            if (fds[1].revents != 0)
                return; // the program has ended without a hold
            char call[64];
            ssize_t n = read(held, call, sizeof call);
            if (n <= 0)
                continue;
            held_call_.assign(call, static_cast<size_t>(n));
            while_held(held_call_);
            // The shim opened "release" before it wrote, so a reader is there.
            const int release = open((dir_ / "release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (release < 0 || write(release, "go", 1) != 1)
                ADD_FAILURE() << "cannot release the held " << held_call_ << ": " << strerror(errno);
            if (release >= 0)
                close(release);
            return;
        }
    });
    // The runner bounds the program's run; the watcher ends with it at the latest.
    run_result result = basalt_test::run(o);
    (void)!write(stop[1], "x", 1);
    watcher.join();
    close(stop[0]);
    close(stop[1]);
    close(held);
    return result;
}

} // namespace basalt_test
