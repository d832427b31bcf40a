// SPDX-License-Identifier: MIT
// The info manual the help texts point at ("info '(basalt) test invocation'"): installed
// into a prefix, the info reader finds each node the programs name and the entries of
// the directory file, and every example of the manual, typed into a shell whose
// built-ins are switched off, prints what the manual says it prints.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace basalt_test;
using package_test::installed_name;
using package_test::run_tool;

namespace
{

const char *const cmake = "/usr/bin/cmake";
const char *const info = "/usr/bin/info";
const char *const bash = "/usr/bin/bash";

#define REQUIRE_INFO_MANUAL()                                                                                          \
    do {                                                                                                               \
        if (!have_info_manual()) {                                                                                     \
            if (in_ci())                                                                                               \
                FAIL() << "this build has no info manual (makeinfo missing), and CI needs it";                         \
            GTEST_SKIP() << "this build has no info manual (makeinfo missing)";                                        \
        }                                                                                                              \
    } while (0)

} // namespace

TEST(info_manual, the_reader_finds_each_node_from_an_installed_tree)
{
    REQUIRE_TOOLS(cmake, info, "/usr/bin/install-info");
    REQUIRE_INFO_MANUAL();
    scratch_dir prefix;
    ASSERT_TOOL_OK(
        run_tool("", {cmake, "--install", build_dir(), "--prefix", prefix.path()}, {"PATH=/usr/bin:/bin", "LC_ALL=C"}));
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + prefix.path(),
                                          "INFOPATH=" + prefix.path() + "/share/info"};
    // Each node the help texts name, and each entry of the directory file, by the names
    // the programs are installed under.
    struct row {
        std::string asked, node;
    };
    const std::vector<row> rows = {
        {"(basalt) test invocation", "test invocation"},
        {"(basalt) [ invocation", "[ invocation"},
        {"(basalt) install invocation", "install invocation"},
        {installed_name("test"), "test invocation"},
        {installed_name("["), "[ invocation"},
        {installed_name("install"), "install invocation"},
    };
    for (const row &c : rows) {
        run_result r = run_tool(prefix.path(), {info, "--output=-", c.asked}, env);
        EXPECT_EQ(r.status, 0) << c.asked << ": " << r.err;
        const std::string head = "File: basalt.info,  Node: " + c.node + ",";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << c.asked << ":\n" << r.out.substr(0, 300);
    }
    const std::string dir = read_file(prefix / "share/info/dir");
    for (const std::string &entry : {"* " + installed_name("test") + ": (basalt)test invocation.",
                                     "* " + installed_name("[") + ": (basalt)[ invocation.",
                                     "* " + installed_name("install") + ": (basalt)install invocation."})
        EXPECT_NE(dir.find(entry), std::string::npos) << entry << "\n" << dir;
}

// The examples: in the manual's plain text, a line "     $ COMMAND" and the indented
// lines after it, which are what COMMAND prints. They run one after the other in one
// empty directory, each in a bash of its own with the built-ins test and [ switched off,
// so that the programs come from PATH: logging stand-ins there run our build, and their
// log shows that ours answered. The build's manual and the one made under another
// program prefix (none, or q, whose bracket form bash would take for an array element
// unless the example quotes it) both run as typed.
TEST(info_manual, examples_run_as_typed)
{
    REQUIRE_TOOLS(bash);
    REQUIRE_INFO_MANUAL();
    struct manual {
        std::string file, prefix;
    };
    for (const manual &m : {manual{build_dir() + "/doc/basalt.info", BASALT_PROGRAM_PREFIX},
                            manual{build_dir() + "/tests/manuals/basalt.info", package_test::other_prefix()}}) {
        SCOPED_TRACE(m.file);
        const std::vector<std::string> text = lines_of(read_file(m.file));
        struct example {
            std::string command, output;
        };
        std::vector<example> examples;
        const std::string indent = "     ";
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i].rfind(indent + "$ ", 0) != 0)
                continue;
            example e{text[i].substr(indent.size() + 2), ""};
            for (; i + 1 < text.size() && text[i + 1].rfind(indent, 0) == 0 && text[i + 1].rfind(indent + "$ ", 0) != 0;
                 ++i)
                e.output += text[i + 1].substr(indent.size()) + "\n";
            examples.push_back(e);
        }
        ASSERT_GE(examples.size(), 20u) << "the manual has lost its examples";

        scratch_dir dir;
        const std::string bin = dir / "bin", work = dir / "work", log = dir / "calls.log";
        make_dir(bin);
        make_dir(work);
        package_test::write_program_stand_ins(bin, m.prefix, log);
        size_t calls = 0;
        for (const example &e : examples) {
            // The first word as the shell reads it: a quoted program name counts too.
            std::string first = e.command.substr(0, e.command.find(' '));
            if (first.size() > 2 && first.front() == '\'' && first.back() == '\'')
                first = first.substr(1, first.size() - 2);
            if (first == m.prefix + "test" || first == m.prefix + "[" || first == m.prefix + "install")
                ++calls;
            run_result r = run_tool(work, {bash, "-c", "enable -n test [\nexec 2>&1\n" + e.command},
                                    {"PATH=" + bin + ":/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir.path()});
            EXPECT_EQ(r.out, e.output) << "$ " << e.command;
            EXPECT_EQ(r.err, "") << "$ " << e.command;
        }
        EXPECT_GE(lines_of(read_file(log)).size(), calls) << "not every example reached our programs";
    }
}
