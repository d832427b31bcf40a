// SPDX-License-Identifier: MIT
// Both programs under valgrind's memcheck: a handful of ordinary runs, including failing
// ones, must show no invalid access, no use of uninitialised memory and no definitely
// lost block. Memory that lives until exit by design (the set of created destinations,
// the quoting slots) is still reachable and not an error. A build whose debug
// information this valgrind cannot read (DWARF 5, as clang 14 writes it) is checked
// through copies of the programs without debug information: memcheck needs none, and
// the reports keep the symbol names.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

const char valgrind[] = "/usr/bin/valgrind";
constexpr int valgrind_error_status = 99;

struct memcheck_case {
    const char *what;
    bool install; // else test
    std::vector<std::string> args;
    int status;
    const char *err; // the program's own diagnostics, exactly
};

run_result under_memcheck(const std::string &program, const std::vector<std::string> &args, const std::string &cwd)
{
    run_options o;
    o.program = valgrind;
    o.args = {"-q", "--error-exitcode=" + std::to_string(valgrind_error_status), "--leak-check=full",
              "--errors-for-leak-kinds=definite", program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = cwd;
    o.timeout_seconds = 240;
    return run(o);
}

// True when valgrind gives up on program's debug information before running it.
bool unreadable_debug_information(const std::string &program)
{
    scratch_dir dir;
    const run_result r = under_memcheck(program, {}, dir.path());
    return r.err.find("Valgrind: debuginfo reader:") != std::string::npos;
}

// program itself, or a copy in dir without its debug information when valgrind cannot
// read that.
std::string checkable(const std::string &program, const scratch_dir &dir)
{
    if (!unreadable_debug_information(program))
        return program;
    const std::string copy = dir / program.substr(program.rfind('/') + 1); // the same short name
    run_options o;
    o.program = "/usr/bin/objcopy";
    o.args = {"--strip-debug", program, copy};
    const run_result r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(unreadable_debug_information(copy)) << copy;
    return copy;
}

bool skip_reason(std::string *why)
{
#ifdef BASALT_SANITIZED
    *why = "the sanitized build has its own memory checks, and valgrind cannot run it";
    return true;
#else
    if (access(valgrind, X_OK) != 0) {
        *why = std::string(valgrind) + " is not installed (scripts/bootstrap installs it)";
        return true;
    }
    return false;
#endif
}

} // namespace

TEST(valgrind, both_programs_run_clean)
{
    std::string why;
    if (skip_reason(&why)) {
#ifndef BASALT_SANITIZED
        if (in_ci())
            FAIL() << why;
#endif
        GTEST_SKIP() << why;
    }
    const memcheck_case cases[] = {
        {"test: a true expression", false, {"-n", "x", "-a", "(", "1", "-lt", "2", ")"}, 0, ""},
        {"test: a false comparison", false, {"-l", "abc", "-gt", "99999999999999999999999"}, 1, ""},
        {"test: file operators", false, {"-d", "/", "-a", "!", "-e", "missing", "-o", "/", "-ef", "/"}, 0, ""},
        {"test: an invalid integer", false, {"1", "-eq", "x"}, 2, "test: invalid integer 'x'\n"},
        {"test: a missing parenthesis", false, {"(", "a", "-a", "b"}, 2, "test: ')' expected\n"},
        {"test: extra words", false, {"a", "b", "c", "d"}, 2, "test: extra argument 'b'\n"},
        {"install: files into a directory", true, {"-v", "-m", "u=rw,go=r", "-t", "dir", "a", "b"}, 0, ""},
        {"install: the same name twice",
         true,
         {"-t", "dir", "a", "sub/a"},
         1,
         "install: will not overwrite just-created 'dir/a' with 'sub/a'\n"},
        {"install: compare mode and backups", true, {"-C", "-b", "a", "dir/b"}, 0, ""},
        {"install: directories", true, {"-d", "-m", "700", "new/one/two", "new/three"}, 0, ""},
        {"install: leading directories", true, {"-D", "a", "deep/er/a"}, 0, ""},
        {"install: help", true, {"--help"}, 0, ""},
        {"install: a missing source",
         true,
         {"missing", "a", "dir"},
         1,
         "install: cannot stat 'missing': No such file or directory\n"},
        {"install: an invalid mode", true, {"-m", "u+q", "a", "x"}, 1, "install: invalid mode 'u+q'\n"},
        {"install: an ambiguous option", true, {"--pres", "a", "x"}, 1, nullptr},
    };
    scratch_dir copies;
    const std::string test_path = checkable(test_program(), copies);
    const std::string install_path = checkable(install_program(), copies);
    for (const memcheck_case &c : cases) {
        SCOPED_TRACE(c.what);
#ifdef BASALT_STATIC_TEST
        // memcheck cannot take over the allocator of a statically linked program and
        // flags the C library's own start-up; the default build checks test.
        if (!c.install)
            continue;
#endif
        scratch_dir dir;
        write_file(dir / "a", "first file\n");
        write_file(dir / "b", std::string(200000, 'b'));
        make_dir(dir / "dir");
        make_dir(dir / "sub");
        write_file(dir / "sub/a", "another a\n");
        const run_result r = under_memcheck(c.install ? install_path : test_path, c.args, dir.path());
        EXPECT_NE(r.status, valgrind_error_status) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.signal, 0);
        if (c.err != nullptr)
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
    }
}
