// SPDX-License-Identifier: MIT
// install -s: the strip program runs on each copy (before its owner and mode are set),
// receives a name starting with '-' as "./-name", and a strip that fails, dies or
// cannot be run removes the copy and fails the operand.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

using namespace basalt_test;
using namespace install_file_test;

TEST(install_strip, stand_in_receives_the_destination)
{
    struct row {
        std::vector<std::string> operands;
        const char *expected_log;
        const char *installed;
    };
    const row rows[] = {
        {{"src", "dst"}, "dst 600\n", "dst"},
        {{"--", "src", "-dst"}, "./-dst 600\n", "-dst"},
        {{"-t", "d", "--", "src", "-x"}, "d/src 600\nd/-x 600\n", "d/-x"},
        {{"src", "d"}, "d/src 600\n", "d/src"},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "src", "program");
        write_file(dir / "-x", "dash");
        make_dir(dir / "d");
        std::vector<std::string> args = {"-s", "--strip-program=" + strip_stand_in(dir), "-m", "750"};
        args.insert(args.end(), r.operands.begin(), r.operands.end());
        run_result res = install(dir.path(), args);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(read_file(dir / "strip.log"), r.expected_log);
        EXPECT_EQ(status_of(dir / r.installed).st_mode & 07777, 0750u);
    }
}

TEST(install_strip, program_found_in_the_search_path)
{
    scratch_dir dir;
    make_dir(dir / "bin");
    const std::string stand_in = strip_stand_in(dir);
    ASSERT_EQ(rename(stand_in.c_str(), (dir / "bin/strip").c_str()), 0);
    write_file(dir / "src", "program");
    run_options o = install_options(dir.path(), {"-s", "src", "dst"});
    o.set_env("PATH", dir / "bin" + ":/usr/bin:/bin");
    run_result res = run(o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(read_file(dir / "strip.log"), "dst 600\n");
}

TEST(install_strip, preserved_times_are_set_after_stripping)
{
    const struct timespec atime = {1100000000, 111111111}, mtime = {1100000500, 999999999};
    scratch_dir dir;
    write_file(dir / "src", "program");
    set_times(dir / "src", atime, mtime);
    // The stand-in rewrites the file, as a real strip would.
    const std::string strip = strip_stand_in(dir, "printf stripped > \"$1\"\n");
    run_result res = install(dir.path(), {"-p", "-s", "--strip-program=" + strip, "src", "dst"});
    ASSERT_EQ(res.status, 0) << res.err;
    struct stat st = status_of(dir / "dst"); // before reading it moves the access time
    EXPECT_EQ(read_file(dir / "dst"), "stripped");
    EXPECT_TRUE(same_time(st.st_atim, atime)) << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
    EXPECT_TRUE(same_time(st.st_mtim, mtime)) << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(install_strip, failing_strip_removes_the_copy)
{
    struct row {
        const char *what;
        std::string body; // of the strip program; empty: a program that does not exist
        const char *expected_err;
    };
    const row rows[] = {
        {"exit 1", "exit 1\n", "install: strip process terminated abnormally\n"},
        {"exit 255", "exit 255\n", "install: strip process terminated abnormally\n"},
        {"killed", "kill -9 $$\n", "install: strip process terminated abnormally\n"},
        {"missing", "",
         "install: cannot run '/nonexistent/strip': No such file or directory\n"
         "install: strip process terminated abnormally\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "a", "a");
        write_file(dir / "b", "b");
        make_dir(dir / "d");
        std::string program = "/nonexistent/strip";
        if (!r.body.empty()) {
            program = dir / "strip";
            write_script(program, r.body);
        }
        // With -v the copy's line is printed once, also when the child cannot exec.
        run_result res = install(dir.path(), {"-v", "-s", "--strip-program=" + program, "-t", "d", "a", "b"});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, std::string(r.expected_err) + r.expected_err);
        EXPECT_EQ(res.out, "'a' -> 'd/a'\n'b' -> 'd/b'\n");
        EXPECT_FALSE(exists(dir / "d/a"));
        EXPECT_FALSE(exists(dir / "d/b"));
    }
}
