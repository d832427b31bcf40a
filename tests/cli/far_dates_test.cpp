// SPDX-License-Identifier: MIT
// Files dated after January 2038, beyond a signed 32-bit count of seconds: on every
// architecture, 32-bit ones included, test sees such a file as it is, and install copies,
// compares and backs it up with its date.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// 2100-01-01 00:00:00 UTC (with nanoseconds), and 2000-01-01.
constexpr struct timespec year_2100 = {4102444800, 123456789};
constexpr struct timespec year_2000 = {946684800, 0};

// Dates path at t; stops the case when the scratch directory's file system cannot hold
// the date (it would clamp it rather than fail).
void date(const std::string &path, const struct timespec &t)
{
    set_times(path, t, t);
    ASSERT_TRUE(same_time(status_of(path).st_mtim, t)) << path << ": the file system did not keep the date";
}

} // namespace

TEST(far_dates, test_sees_a_file_dated_2100)
{
    scratch_dir dir;
    const std::string future = dir / "future", twin = dir / "twin", past = dir / "past";
    write_file(future, "data");
    write_file(past, "data");
    ASSERT_NO_FATAL_FAILURE(date(future, year_2100));
    ASSERT_NO_FATAL_FAILURE(date(past, year_2000));
    ASSERT_EQ(link(future.c_str(), twin.c_str()), 0);
    struct row {
        std::vector<std::string> words;
        int status;
    };
    const row rows[] = {
        {{"-e", future}, 0},        {{"-f", future}, 0},        {{"-s", future}, 0},
        {{future, "-ef", twin}, 0}, {{future, "-ef", past}, 1}, {{future, "-nt", past}, 0},
        {{past, "-nt", future}, 1}, {{future, "-ot", past}, 1}, {{past, "-ot", future}, 0},
    };
    for (const row &r : rows) {
        run_result res = run(test_program(), r.words);
        std::string text;
        for (const std::string &w : r.words)
            text += " " + w;
        EXPECT_EQ(res.status, r.status) << "test" << text << "\n" << res.err;
        EXPECT_EQ(res.err, "") << "test" << text;
    }
}

TEST(far_dates, install_keeps_compares_and_backs_up_a_file_dated_2100)
{
    scratch_dir dir;
    write_file(dir / "src", "program\n");
    ASSERT_NO_FATAL_FAILURE(date(dir / "src", year_2100));

    // -p: the copy gets the date, to the nanosecond.
    run_result res = install(dir.path(), {"-p", "src", "kept"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(same_time(status_of(dir / "kept").st_mtim, year_2100));

    // -C: a destination that is already the same is left as it is, the far date on both
    // sides.
    res = install(dir.path(), {"-p", "-m", "644", "src", "same"});
    ASSERT_EQ(res.status, 0) << res.err;
    const ino_t first = status_of(dir / "same").st_ino;
    const held_inode hold(dir / "same");
    res = install(dir.path(), {"-C", "-m", "644", "src", "same"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(status_of(dir / "same").st_ino, first) << "copied again";

    // -b: a destination dated 2100 goes to its backup name with its date.
    write_file(dir / "old", "old\n");
    ASSERT_NO_FATAL_FAILURE(date(dir / "old", year_2100));
    res = install(dir.path(), {"-b", "src", "old"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(dir / "old"), "program\n");
    EXPECT_EQ(read_file(dir / "old~"), "old\n");
    EXPECT_TRUE(same_time(status_of(dir / "old~").st_mtim, year_2100));
}
