// SPDX-License-Identifier: MIT
// The waits of the test harness itself: the runner stops a program at its time limit even
// after the program has closed its outputs, and the hold tracer keeps install at the
// chosen call for as long as the other side takes, then fails, saying what it waited for,
// when the call never comes or nobody lets it go. The race cases lean on both.
#include "install_file_support.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <time.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

} // namespace

TEST(harness, a_program_that_closes_its_outputs_is_still_stopped_at_its_time_limit)
{
    run_options o;
    o.program = "/bin/sh";
    o.args = {"-c", "exec >&- 2>&-; exec /bin/sleep 60"};
    o.timeout_seconds = 1;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    run_result r;
    EXPECT_NONFATAL_FAILURE(r = run(o), "waited 1 s for /bin/sh -c");
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(seconds_since(start), 30) << "the runner waited for the program to end by itself";
}

// install stays stopped at the close of the file it made, its mode still 0600, until the
// other side lets it go: after a pause that would have closed a timed window, install has
// still not finished the file.
TEST(harness, the_tracer_holds_install_until_it_is_released)
{
    scratch_dir dir;
    write_file(dir / "src", "program");
    make_dir(dir / "sync");
    std::string mode_when_held, mode_before_release;
    pid_t other = fork();
    if (other == 0) {
        const std::string script = shell_wait_until_exists(dir / "sync/held") + "/usr/bin/stat -c %a '" + dir / "dst"
                                   + "' > '" + dir / "held-mode'\n/bin/sleep 1\n/usr/bin/stat -c %a '" + dir / "dst"
                                   + "' > '" + dir / "later-mode'\n: > '" + dir / "sync/released'\n";
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(other, 0);
    const run_result res = run(
        held_at(install_options(dir.path(), {"-m", "755", "src", dir / "dst"}), {"close", dir / "dst"}, dir / "sync"));
    const int other_status = wait_for_child(other, 120, "the releasing side");
    ASSERT_TRUE(WIFEXITED(other_status) && WEXITSTATUS(other_status) == 0) << other_status;
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(dir / "sync/held"), "close " + dir / "dst\n");
    EXPECT_EQ(read_file(dir / "held-mode"), "600\n");
    EXPECT_EQ(read_file(dir / "later-mode"), "600\n") << "install went on before it was released";
    EXPECT_EQ(status_of(dir / "dst").st_mode & 07777, 0755u);
}

TEST(harness, the_tracer_fails_saying_what_it_waited_for)
{
    struct row {
        const char *what;
        held_call call;
        std::string message;
    };
    scratch_dir dir;
    write_file(dir / "src", "program");
    const row rows[] = {
        {"a call that never comes", {"mknodat", dir / "dst"}, "ended after 0 mknodat calls about "},
        {"nobody releases it",
         {"close", dir / "dst", false, 1, 1},
         "for 1 s, and " + dir / "sync/released never appeared"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        remove_tree(dir / "sync");
        make_dir(dir / "sync");
        const run_result res =
            run(held_at(install_options(dir.path(), {"-m", "755", "src", dir / "dst"}), r.call, dir / "sync"));
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.status, 125);
        EXPECT_EQ(res.err.rfind("hold_tracer: ", 0), 0u) << res.err;
        EXPECT_NE(res.err.find(install_program()), std::string::npos) << res.err;
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    }
}
