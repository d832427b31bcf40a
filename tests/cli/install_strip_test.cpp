// SPDX-License-Identifier: MIT
// install -s: the strip program runs on each copy (before its owner and mode are set),
// receives a name that reaches it through a directory install holds (a name starting with
// '-' as "./-name"), inherits no descriptor but that directory's, and a strip that fails,
// dies or cannot be run removes the copy and fails the operand.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <utility>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// Replaces each "/proc/self/fd/N" in text by "DIR" and collects the numbers N.
std::string with_held_dirs_named(const std::string &text, std::vector<int> *numbers)
{
    const std::string prefix = "/proc/self/fd/";
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(prefix, at)) != std::string::npos;) {
        size_t end = found + prefix.size();
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        numbers->push_back(atoi(text.c_str() + found + prefix.size()));
        out += text.substr(at, found - at) + "DIR";
        at = end;
    }
    return out + text.substr(at);
}

// Descriptors of this test process that every child it starts inherits (from whatever
// started the test).
bool passed_on_by_the_test(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// The descriptors above 2 that a listing of "ls -l /proc/self/fd" shows, with what they
// lead to; ls's own descriptor of the listed directory and those that the test itself
// passes on aside.
std::vector<std::pair<int, std::string>> inherited(const std::string &listing)
{
    std::vector<std::pair<int, std::string>> fds;
    size_t at = 0;
    for (size_t arrow; (arrow = listing.find(" -> ", at)) != std::string::npos;) {
        size_t line_start = listing.rfind('\n', arrow);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        size_t line_end = listing.find('\n', arrow);
        std::string before = listing.substr(line_start, arrow - line_start);
        std::string target = listing.substr(arrow + 4, line_end - arrow - 4);
        int fd = atoi(before.c_str() + before.rfind(' ') + 1);
        if (fd > 2 && !(target.rfind("/proc/", 0) == 0 && target.ends_with("/fd")) && !passed_on_by_the_test(fd))
            fds.emplace_back(fd, target);
        at = line_end == std::string::npos ? listing.size() : line_end;
    }
    return fds;
}

std::string canonical(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    std::string r = resolved != nullptr ? resolved : "";
    free(resolved);
    return r;
}

} // namespace

// The strip program's argument reaches the copy through a directory that install holds:
// under the working directory the name as it stands, elsewhere the /proc/self/fd name of
// the directory's descriptor, which is the one descriptor the program inherits.
TEST(install_strip, stand_in_receives_the_destination)
{
    struct row {
        std::vector<std::string> operands;
        const char *expected_log; // DIR: the held directory's /proc/self/fd name
        const char *installed;
        const char *held; // the directory behind DIR; empty: none is handed on
    };
    const row rows[] = {
        {{"src", "dst"}, "dst 600\n", "dst", ""},
        {{"--", "src", "-dst"}, "./-dst 600\n", "-dst", ""},
        {{"-t", "d", "--", "src", "-x"}, "DIR/src 600\nDIR/-x 600\n", "d/-x", "d"},
        {{"src", "d"}, "DIR/src 600\n", "d/src", "d"},
        {{"src", "d/dst"}, "DIR/dst 600\n", "d/dst", "d"},
        {{"-D", "-t", "new/sub", "src"}, "DIR/src 600\n", "new/sub/src", "new/sub"},
        {{"-D", "src", "other/sub/dst"}, "DIR/dst 600\n", "other/sub/dst", "other/sub"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.installed);
        scratch_dir dir;
        write_file(dir / "src", "program");
        write_file(dir / "-x", "dash");
        make_dir(dir / "d");
        const std::string strip = strip_stand_in(dir, "printf ' stripped' >> \"$1\"\n/usr/bin/ls -l /proc/self/fd >> '"
                                                          + dir / "fds.log" + "'\n");
        std::vector<std::string> args = {"-s", "--strip-program=" + strip, "-m", "750"};
        args.insert(args.end(), r.operands.begin(), r.operands.end());
        run_result res = install(dir.path(), args);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        std::vector<int> numbers;
        EXPECT_EQ(with_held_dirs_named(read_file(dir / "strip.log"), &numbers), r.expected_log);
        EXPECT_EQ(status_of(dir / r.installed).st_mode & 07777, 0750u);
        EXPECT_TRUE(read_file(dir / r.installed).ends_with(" stripped"));
        std::vector<std::pair<int, std::string>> expected;
        if (*r.held != '\0')
            for (int n : numbers)
                expected.emplace_back(n, canonical(dir / r.held));
        std::vector<std::pair<int, std::string>> seen = inherited(read_file(dir / "fds.log"));
        EXPECT_EQ(seen, expected) << read_file(dir / "fds.log");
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
