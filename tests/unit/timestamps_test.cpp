// SPDX-License-Identifier: MIT
// Timestamps: the nanosecond bounds, and the fall-backs to microseconds and to the name
// on systems without the nanosecond calls (made to look so by the fault shim).
#include "timestamps.hpp"

#include "process.hpp"
#include "scratch.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace basalt_test;

TEST(set_times, nanoseconds_must_lie_in_range)
{
    struct row {
        long access_ns, modify_ns;
        int result, error;
    };
    // The range is 0 to 999999999: both ends pass, and one step beyond either end gives EINVAL.
    // UTIME_OMIT lies outside the range on Linux but is a special value that must be let through.
    const row rows[] = {
        {999999999, 0, 0, 0},        {0, 999999999, 0, 0}, {1000000000, 0, -1, EINVAL},
        {0, 1000000000, -1, EINVAL}, {-1, 0, -1, EINVAL},  {UTIME_OMIT, 5, 0, 0},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "f", "x");
        int fd = open((dir / "f").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Known starting times, different in each field, so that an unchanged, a swapped or a
        // half-written pair shows up below.
        const struct timespec before[2] = {{100, 1}, {200, 2}};
        ASSERT_EQ(futimens(fd, before), 0);
        const struct timespec times[2] = {{1000, r.access_ns}, {2000, r.modify_ns}};
        // Cleared because a successful call need not reset errno, and the accepted rows expect 0.
        errno = 0;
        EXPECT_EQ(set_times_at(fd, AT_FDCWD, nullptr, times, 0), r.result) << r.access_ns << " " << r.modify_ns;
        EXPECT_EQ(errno, r.error) << r.access_ns << " " << r.modify_ns;
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        // A refused pair changes nothing; UTIME_OMIT keeps that one time.
        bool set = r.result == 0;
        bool omit = r.access_ns == UTIME_OMIT;
        // In the UTIME_OMIT row the access time stays at 100 s and 1 ns while the modification
        // time becomes 2000 s and 5 ns.
        EXPECT_EQ(st.st_atim.tv_sec, set && !omit ? 1000 : 100);
        EXPECT_EQ(st.st_atim.tv_nsec, set && !omit ? r.access_ns : 1);
        EXPECT_EQ(st.st_mtim.tv_sec, set ? 2000 : 200);
        EXPECT_EQ(st.st_mtim.tv_nsec, set ? r.modify_ns : 2);
    }
}

TEST(set_times, falls_back_when_the_nanosecond_calls_are_missing)
{
    struct row {
        const char *what;
        const char *faults;
        const char *name; // "-": no name
        // 0 means the times are not compared, as in the rows where the calls fail.
        long expected_ns; // of both times afterwards
        std::string out;  // the driver's reports for two calls
        size_t futimens_calls, futimesat_calls, utimensat_calls;
    };
    const std::string ok = "result=0 errno=0\n";
    // The counts cover two calls in one driver run. In the first row futimens fails once and is
    // then skipped, while futimesat runs twice and cuts 123456789 ns to 123456000. With EPERM
    // futimens is tried both times and nothing else follows.
    const row rows[] = {
        {"microseconds; futimens is not tried again", "futimens:ENOSYS", "-", 123456000, ok + ok, 1, 2, 0},
        {"by name when both descriptor calls are missing", "futimens:ENOSYS,futimesat:ENOSYS", "f", 123456789, ok + ok,
         1, 2, 2},
        {"no name to fall back to", "futimens:ENOSYS,futimesat:ENOSYS", "-", 0,
         "result=-1 errno=ENOSYS\nresult=-1 errno=ENOSYS\n", 1, 2, 0},
        {"another futimens error is returned as it is", "futimens:EPERM", "f", 0,
         "result=-1 errno=EPERM\nresult=-1 errno=EPERM\n", 2, 0, 0},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "f", "x");
        std::string log = dir / "log";
        run_options o =
            driver_options({"set-times", dir / "f", "1000", "123456789", "2000", "123456789", r.name, "2"}, r.faults);
        // The name "f" is relative, so the driver must run in the directory that holds the file.
        o.cwd = dir.path();
        o.set_env("BASALT_FAULT_LOG", log);
        run_result res = run(o);
        EXPECT_EQ(res.out, r.out) << r.what << "\n" << res.err;
        struct stat st;
        ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
        if (r.expected_ns != 0) {
            EXPECT_EQ(st.st_atim.tv_sec, 1000) << r.what;
            EXPECT_EQ(st.st_atim.tv_nsec, r.expected_ns) << r.what;
            EXPECT_EQ(st.st_mtim.tv_sec, 2000) << r.what;
            EXPECT_EQ(st.st_mtim.tv_nsec, r.expected_ns) << r.what;
        }
        // The log shows which calls were attempted, which the results alone cannot: the first two
        // rows print the same output.
        EXPECT_EQ(log_lines(log, "futimens").size(), r.futimens_calls) << r.what;
        EXPECT_EQ(log_lines(log, "futimesat").size(), r.futimesat_calls) << r.what;
        EXPECT_EQ(log_lines(log, "utimensat").size(), r.utimensat_calls) << r.what;
    }
}
