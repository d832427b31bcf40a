// SPDX-License-Identifier: MIT
// The programs start in every environment with nothing but the C library (and libacl
// for install): the C++ runtime is linked in, never loaded.
#include "process.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace basalt_test;

static std::vector<std::string> shared_libraries(const std::string &program)
{
    run_options o;
    o.program = "/usr/bin/ldd";
    o.args = {program};
    run_result r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

static void expect_only(const std::string &program, const std::vector<std::string> &allowed)
{
#ifdef BASALT_SANITIZED
    GTEST_SKIP() << "a sanitized build loads the sanitizer runtimes";
#endif
    ASSERT_FALSE(program.empty());
    std::vector<std::string> names = shared_libraries(program);
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        bool ok = name == "linux-vdso.so.1" || name.find("ld-linux") != std::string::npos;
        for (const std::string &a : allowed)
            ok = ok || name == a;
        EXPECT_TRUE(ok) << program << " loads " << name;
    }
}

TEST(linkage, test_needs_only_the_c_library)
{
#ifdef BASALT_STATIC_TEST
    // Built with the static-linking option: not even the C library is loaded.
    run_options o;
    o.program = "/usr/bin/ldd";
    o.args = {test_program()};
    const run_result r = run(o);
    EXPECT_EQ(r.out, "\tstatically linked\n") << r.err;
#else
    expect_only(test_program(), {"libc.so.6"});
#endif
}

// [ is test built again with its own entry routine: whatever test loads (and nothing
// more), however the build links test.
TEST(linkage, bracket_is_linked_like_test)
{
    ASSERT_FALSE(bracket_program().empty());
    const std::vector<std::string> names = shared_libraries(bracket_program());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names, shared_libraries(test_program()));
}

TEST(linkage, install_needs_only_the_c_library_and_libacl)
{
    expect_only(install_program(), {"libc.so.6", "libacl.so.1"});
}
