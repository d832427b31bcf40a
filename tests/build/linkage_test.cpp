// SPDX-License-Identifier: MIT
// The programs start in every environment with nothing but the C library (and libacl
// for install): the C++ runtime is linked in, never loaded, and no other library is
// even recorded as needed. install exports its own lchmod and nothing else; test
// exports nothing.
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace basalt_test;

static std::vector<std::string> output_lines(const std::string &program, const std::vector<std::string> &args)
{
    run_options o;
    o.program = program;
    o.args = args;
    run_result r = run(o);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

static std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// What the dynamic loader brings in, the program's own dependencies and theirs.
static std::vector<std::string> loaded_libraries(const std::string &program)
{
    std::vector<std::string> names;
    for (const std::string &line : output_lines("/usr/bin/ldd", {program})) {
        std::vector<std::string> w = words_of(line);
        if (!w.empty())
            names.push_back(w[0]);
    }
    return names;
}

static bool is_dynamic_loader(const std::string &name)
{
    return name.find("ld-linux") != std::string::npos;
}

// The kernel's virtual shared object, which ldd lists under its architecture's name
// (linux-gate.so.1 on i386, linux-vdso64.so.1 on s390x).
static bool is_kernel_object(const std::string &name)
{
    return name == "linux-vdso.so.1" || name == "linux-gate.so.1" || name == "linux-vdso32.so.1"
           || name == "linux-vdso64.so.1";
}

// The program's NEEDED entries, sorted. The dynamic loader, part of the C library, is
// left out: the linked-in unwinder asks it for the frames of loaded objects.
static std::vector<std::string> needed_libraries(const std::string &program)
{
    std::vector<std::string> names;
    const std::string marker = "Shared library: [";
    for (const std::string &line : output_lines("/usr/bin/readelf", {"-d", "-W", program})) {
        size_t at = line.find(marker);
        if (line.find("(NEEDED)") == std::string::npos || at == std::string::npos)
            continue;
        std::string name = line.substr(at + marker.size(), line.find(']', at) - at - marker.size());
        if (!is_dynamic_loader(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The symbols the program itself defines in its dynamic symbol table, sorted. Objects
// of the C library copied into the program (stdout, __progname...) keep that library's
// version and are not the program's own; nor is _IO_stdin_used, the mark of the C
// library's start-up file, which is exported where the C library looks it up in the
// program to learn which stdio it was built for (i386).
static std::vector<std::string> exported_symbols(const std::string &program)
{
    std::vector<std::string> names;
    for (const std::string &line : output_lines("/usr/bin/readelf", {"--dyn-syms", "-W", program})) {
        // Num: Value Size Type Bind Vis Ndx Name
        std::vector<std::string> w = words_of(line);
        if (w.size() < 8 || w[0].back() != ':' || w[6] == "UND" || w[6] == "Ndx" || w[4] == "LOCAL")
            continue;
        const std::string &name = w[7];
        const std::string version = name.substr(std::min(name.find('@'), name.size()));
        if (version.rfind("@GLIBC_", 0) == 0 || version.rfind("@ACL_", 0) == 0 || name == "_IO_stdin_used")
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct linkage_case {
    const char *what;
    std::string program;
    std::vector<std::string> needed;  // exactly, sorted
    std::vector<std::string> exports; // exactly, sorted
};

static void expect_linkage(const linkage_case &c)
{
#ifdef BASALT_SANITIZED
    GTEST_SKIP() << "a sanitized build loads the sanitizer runtimes";
#endif
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.program.empty());
    std::vector<std::string> names = loaded_libraries(c.program);
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        bool ok = is_kernel_object(name) || is_dynamic_loader(name);
        for (const std::string &a : c.needed)
            ok = ok || name == a;
        EXPECT_TRUE(ok) << c.program << " loads " << name;
    }
    EXPECT_EQ(needed_libraries(c.program), c.needed);
    EXPECT_EQ(exported_symbols(c.program), c.exports);
}

// test and [ load the C library alone and export nothing; built with the
// static-linking option they load nothing at all.
static void expect_test_linkage(const char *what, const std::string &program)
{
#ifdef BASALT_STATIC_TEST
    SCOPED_TRACE(what);
    ASSERT_FALSE(program.empty());
    run_options o;
    o.program = "/usr/bin/ldd";
    o.args = {program};
    const run_result r = run(o);
    EXPECT_EQ(r.out, "\tstatically linked\n") << r.err;
    EXPECT_EQ(needed_libraries(program), std::vector<std::string>{});
#else
    expect_linkage({what, program, {"libc.so.6"}, {}});
#endif
}

TEST(linkage, test_needs_only_the_c_library)
{
    expect_test_linkage("test", test_program());
}

// [ is test built again with its own entry routine: linked exactly like test.
TEST(linkage, bracket_is_linked_like_test)
{
    expect_test_linkage("[", bracket_program());
}

TEST(linkage, install_needs_only_the_c_library_and_libacl)
{
    expect_linkage({"install", install_program(), {"libacl.so.1", "libc.so.6"}, {"lchmod"}});
}
