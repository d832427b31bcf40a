// SPDX-License-Identifier: MIT
// Real clients of the two programs: the build and packaging tools that run install and
// test many times a day. Each case copies a small project from tests/clients/ into a
// scratch directory and runs the tool with a directory of logging wrappers first in
// PATH: each wrapper appends "$0 $*" to a log and then runs OUR build by its absolute
// path. The log proves which calls reached our programs; the staged trees, their modes
// and contents, and the programs that run from them prove the calls did their work.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace basalt_test;
using package_test::list_tree;
using package_test::run_tool;

namespace
{

const char *const sh = "/bin/sh";
const char *const bash = "/bin/bash";
const char *const make = "/usr/bin/make";
const char *const cc = "/usr/bin/cc";
const char *const autoreconf = "/usr/bin/autoreconf";
const char *const libtool = "/usr/bin/libtool";

// One client project in a scratch directory: its copy (src), the wrapper directory (bin)
// and the wrappers' log.
struct client {
    scratch_dir dir;
    std::string src = dir / "src";
    std::string bin = dir / "bin";
    std::string log = dir / "calls.log";

    /// Copies tests/clients/<project> and writes a logging wrapper for each of
    /// `programs` ("install", "test", "[").
    client(const std::string &project, const std::vector<std::string> &programs)
    {
        run_result r = run_tool("", {"/bin/cp", "-a", source_dir() + "/tests/clients/" + project, src},
                                {"PATH=/usr/bin:/bin", "LC_ALL=C"});
        EXPECT_EQ(r.status, 0) << r.err;
        make_dir(bin);
        for (const std::string &name : programs)
            write_file(bin + "/" + name,
                       "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> '" + log + "'\nexec '"
                           + (name == "test" ? test_program()
                              : name == "["  ? bracket_program()
                                             : install_program())
                           + "' \"$@\"\n",
                       0755);
    }

    /// The environment of a tool run: our wrappers first in PATH, then the system's.
    std::vector<std::string> env(const std::vector<std::string> &extra = {}) const
    {
        std::vector<std::string> e = {"PATH=" + bin + ":/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir.path()};
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    bool called(const std::string &line) const
    {
        const std::vector<std::string> all = calls();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};

// A staged program runs and prints what it should.
void expect_runs(const std::string &program, const std::string &out, const std::vector<std::string> &env = {})
{
    run_options o;
    o.program = program;
    o.env.insert(o.env.end(), env.begin(), env.end());
    run_result r = run(o);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    EXPECT_EQ(r.out, out) << program;
}

void expect_same_content(const std::string &staged, const std::string &original)
{
    EXPECT_EQ(read_file(staged), read_file(original)) << staged << " is no copy of " << original;
}

} // namespace

// configure finds our install by PATH (its own probe runs it), and `make install` and
// `make installdirs` use it for programs, scripts, manual pages, data and directories.
TEST(clients, automake_package_installs_with_our_install)
{
    REQUIRE_TOOLS(autoreconf, "/usr/bin/automake", "/usr/bin/autoconf", make, cc);
    client c("automake", {"install"});
    ASSERT_TOOL_OK(run_tool(c.src, {autoreconf, "-fi"}, c.env()));
    // Directories too are made with our install, as with the install-sh fall-back.
    ASSERT_TOOL_OK(run_tool(c.src, {sh, "./configure", "--prefix=/usr"}, c.env({"MKDIR_P=" + c.bin + "/install -d"})));
    EXPECT_TRUE(c.called(c.bin + "/install -c conftest.one conftest.two " + c.src + "/conftest.dir/"))
        << "configure did not probe our install";
    EXPECT_NE(read_file(c.src + "/Makefile").find("\nINSTALL = " + c.bin + "/install -c\n"), std::string::npos)
        << "configure did not choose our install";
    ASSERT_TOOL_OK(run_tool(c.src, {make}, c.env()));

    const std::string stage = c.dir / "stage";
    ASSERT_TOOL_OK(run_tool(c.src, {make, "install", "DESTDIR=" + stage}, c.env()));
    const std::map<std::string, std::string> dirs = {
        {"usr", "d0755"},
        {"usr/bin", "d0755"},
        {"usr/share", "d0755"},
        {"usr/share/doc", "d0755"},
        {"usr/share/doc/greet", "d0755"},
        {"usr/share/doc/greet/examples", "d0755"},
        {"usr/share/greet", "d0755"},
        {"usr/share/man", "d0755"},
        {"usr/share/man/man1", "d0755"},
    };
    std::map<std::string, std::string> want = dirs;
    const std::map<std::string, std::string> files = {
        {"usr/bin/greet", "f0755"},
        {"usr/bin/greet-all", "f0755"},
        {"usr/share/doc/greet/examples/example.txt", "f0644"},
        {"usr/share/greet/greeting.txt", "f0644"},
        {"usr/share/man/man1/greet.1", "f0644"},
    };
    want.insert(files.begin(), files.end());
    EXPECT_EQ(list_tree(stage), want);
    for (const auto &[staged, mode] : files)
        expect_same_content(stage + "/" + staged, c.src + "/" + staged.substr(staged.rfind('/') + 1));
    expect_runs(stage + "/usr/bin/greet", "hello\n");
    for (const std::string &call :
         {"-c greet " + stage + "/usr/bin", "-c greet-all " + stage + "/usr/bin",
          "-c -m 644 greet.1 " + stage + "/usr/share/man/man1", "-c -m 644 greeting.txt " + stage + "/usr/share/greet",
          "-d " + stage + "/usr/share/doc/greet/examples"})
        EXPECT_TRUE(c.called(c.bin + "/install " + call)) << "no call: install " << call;

    const std::string empty = c.dir / "dirs";
    ASSERT_TOOL_OK(run_tool(c.src, {make, "installdirs", "DESTDIR=" + empty}, c.env()));
    EXPECT_EQ(list_tree(empty), dirs);
    EXPECT_TRUE(c.called(c.bin + "/install -d " + empty + "/usr/share/greet"));
}

// The generated configure script, run by a bash whose built-ins test and [ are disabled,
// with our test and [ first in PATH: it completes and comes to the same conclusions as
// with the built-ins. configure neutralises BASH_ENV before it re-executes itself with
// CONFIG_SHELL, so CONFIG_SHELL is a small shell that sets BASH_ENV again for every bash
// it starts (configure's re-execution, config.status).
TEST(clients, automake_configure_runs_with_our_test)
{
    REQUIRE_TOOLS(autoreconf, "/usr/bin/automake", "/usr/bin/autoconf", make, cc, bash);
    client c("automake", {"test", "["});
    ASSERT_TOOL_OK(run_tool(c.src, {autoreconf, "-fi"}, c.env()));
    write_file(c.dir / "no-builtin-test", "enable -n test '['\n");
    const std::string shell = c.dir / "bash-without-test";
    write_file(shell,
               "#!/bin/sh\nBASH_ENV='" + c.dir / "no-builtin-test" + "'\nexport BASH_ENV\nexec /bin/bash \"$@\"\n",
               0755);

    const std::string builtin = c.dir / "with-builtin", ours = c.dir / "with-ours";
    make_dir(builtin);
    make_dir(ours);
    ASSERT_TOOL_OK(run_tool(builtin, {bash, c.src + "/configure", "--enable-shouting"},
                            {"PATH=/usr/bin:/bin", "LC_ALL=C", "CONFIG_SHELL=/bin/bash"}));
    ASSERT_TOOL_OK(
        run_tool(ours, {shell, c.src + "/configure", "--enable-shouting"}, c.env({"CONFIG_SHELL=" + shell})));

    const std::vector<std::string> calls = c.calls();
    EXPECT_GT(calls.size(), 100u) << "configure hardly ran our test";
    for (const std::string &call : calls)
        EXPECT_TRUE(call.rfind(c.bin + "/test ", 0) == 0 || call.rfind(c.bin + "/[ ", 0) == 0) << call;
    // The checks of configure.ac itself, with its operators of every kind.
    for (const std::string &call : std::vector<std::string>{
             "xyes = xyes", "8 -ge 8", "-f " + c.src + "/greeting.txt", "-r " + c.src + "/greeting.txt",
             "-s " + c.src + "/greeting.txt", "-d " + c.src + "/no-such-dir", "-n hello -a ! hello = bye"})
        EXPECT_TRUE(c.called(c.bin + "/test " + call)) << "no call: test " << call;
    for (const std::string &call :
         std::vector<std::string>{"-f " + c.src + "/greet.c ]", "xyes != xno -a -n hello ]",
                                  "-d " + c.src + "/greet.c ]", "! -s " + c.src + "/greeting.txt ]"})
        EXPECT_TRUE(c.called(c.bin + "/[ " + call)) << "no call: [ " << call;

    const std::string header = read_file(ours + "/config.h");
    EXPECT_EQ(header, read_file(builtin + "/config.h")) << "our test led configure to other conclusions";
    for (const char *line :
         {"#define GREET_SHOUT 1\n", "#define GREET_HAVE_DATA 1\n", "/* #undef GREET_ODD_TREE */\n",
          "#define GREET_WORD \"hello\"\n", "#define GREET_BRACKETS 1\n", "/* #undef GREET_BRACKETS_ODD */\n",
          "#define HAVE_UNISTD_H 1\n", "#define PACKAGE_VERSION \"1.2\"\n"})
        EXPECT_NE(header.find(line), std::string::npos) << "config.h lacks " << line;
}

// debhelper's staging of a package whose upstream makefile installs through PATH. The
// steps dh_installdirs, dh_install, dh_installdocs and dh_installman copy in-process (or
// with cp) and never run install, so the calls in the log come from dh_auto_install's
// run of the upstream `make install`; the later steps must carry the modes our install
// gave into the package tree.
TEST(clients, debhelper_stages_a_package_with_our_install)
{
    const std::vector<std::string> steps = {"dh_auto_build", "dh_auto_install", "dh_installdirs",
                                            "dh_install",    "dh_installdocs",  "dh_installman"};
    REQUIRE_TOOLS("/usr/bin/dh_auto_build", "/usr/bin/dh_auto_install", "/usr/bin/dh_installdirs",
                  "/usr/bin/dh_install", "/usr/bin/dh_installdocs", "/usr/bin/dh_installman", make, cc);
    REQUIRE_ROOT(); // dh_installdocs gives the package tree to root (chown -R 0:0)
    client c("debhelper", {"install"});
    for (const std::string &step : steps) {
        std::vector<std::string> argv = {"/usr/bin/" + step};
        if (step == "dh_auto_install")
            argv.push_back("--destdir=debian/tmp");
        ASSERT_TOOL_OK(run_tool(c.src, argv, c.env())) << step;
    }

    // What the upstream makefile staged, with the modes it asked our install for.
    const std::string tmp = c.src + "/debian/tmp";
    const std::map<std::string, std::string> staged = {
        {"etc", "d0755"},       {"etc/greet", "d0755"},       {"etc/greet/greet.conf", "f0640"},
        {"usr", "d0755"},       {"usr/bin", "d0755"},         {"usr/bin/greet", "f0755"},
        {"usr/share", "d0755"}, {"usr/share/greet", "d0755"}, {"usr/share/greet/greeting.txt", "f0644"},
    };
    EXPECT_EQ(list_tree(tmp), staged);
    for (const std::string &call :
         {"-d " + tmp + "/usr/bin " + tmp + "/usr/share/greet", "-s -m 0755 greet " + tmp + "/usr/bin/greet",
          "-m 0644 greeting.txt " + tmp + "/usr/share/greet",
          "-D -m 0640 greet.conf " + tmp + "/etc/greet/greet.conf"}) {
        const std::vector<std::string> calls = c.calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                [&](const std::string &line) {
                                    return line.rfind(c.bin + "/install ", 0) == 0 && line.size() >= call.size()
                                           && line.compare(line.size() - call.size(), call.size(), call) == 0;
                                }))
            << "no call: install ... " << call;
    }

    // The package tree: all of that, with the same modes, and what the later steps add.
    const std::string package = c.src + "/debian/greet";
    std::map<std::string, std::string> want = staged;
    want.insert({
        {"usr/share/doc", "d0755"},
        {"usr/share/doc/greet", "d0755"},
        {"usr/share/doc/greet/README", "f0644"},
        {"usr/share/doc/greet/copyright", "f0644"},
        {"usr/share/greet/examples", "d0755"},
        {"usr/share/man", "d0755"},
        {"usr/share/man/man1", "d0755"},
        {"usr/share/man/man1/greet.1", "f0644"},
        {"var", "d0755"},
        {"var/lib", "d0755"},
        {"var/lib/greet", "d0755"},
    });
    EXPECT_EQ(list_tree(package), want);
    // debhelper asks for -s with a strip program that does nothing (its own step strips
    // later), so the staged program is the built one byte for byte.
    for (const auto &[staged, original] : std::map<std::string, std::string>{
             {"usr/bin/greet", "greet"},
             {"usr/share/greet/greeting.txt", "greeting.txt"},
             {"etc/greet/greet.conf", "greet.conf"},
             {"usr/share/doc/greet/README", "README"},
             {"usr/share/man/man1/greet.1", "greet.1"},
         })
        expect_same_content(package + "/" + staged, c.src + "/" + original);
    expect_runs(package + "/usr/bin/greet", "hello from greet\n");
}

// libtool's install mode with our install as the install program: a shared and static
// library with its .la file, and a program linked against the library.
TEST(clients, libtool_installs_a_library_and_program_with_our_install)
{
    REQUIRE_TOOLS(libtool, cc);
    client c("libtool", {"install"});
    const std::vector<std::vector<std::string>> build = {
        {libtool, "--quiet", "--tag=CC", "--mode=compile", cc, "-c", "greet.c"},
        {libtool, "--quiet", "--tag=CC", "--mode=link", cc, "-o", "libgreet.la", "greet.lo", "-rpath", "/usr/lib",
         "-version-info", "2:0:1"},
        {libtool, "--quiet", "--tag=CC", "--mode=link", cc, "-o", "greet", "main.c", "libgreet.la"},
    };
    for (const std::vector<std::string> &argv : build)
        ASSERT_TOOL_OK(run_tool(c.src, argv, c.env())) << argv[3];

    const std::string stage = c.dir / "stage";
    make_dir(stage);
    make_dir(stage + "/usr");
    make_dir(stage + "/usr/lib");
    make_dir(stage + "/usr/bin");
    ASSERT_TOOL_OK(run_tool(
        c.src, {libtool, "--mode=install", c.bin + "/install", "-c", "libgreet.la", stage + "/usr/lib"}, c.env()));
    ASSERT_TOOL_OK(
        run_tool(c.src, {libtool, "--mode=install", c.bin + "/install", "-c", "greet", stage + "/usr/bin"}, c.env()));

    EXPECT_EQ(list_tree(stage), (std::map<std::string, std::string>{
                                    {"usr", "d0755"},
                                    {"usr/bin", "d0755"},
                                    {"usr/bin/greet", "f0755"},
                                    {"usr/lib", "d0755"},
                                    {"usr/lib/libgreet.a", "f0644"},
                                    {"usr/lib/libgreet.la", "f0755"},
                                    {"usr/lib/libgreet.so", "l:libgreet.so.1.1.0"},
                                    {"usr/lib/libgreet.so.1", "l:libgreet.so.1.1.0"},
                                    {"usr/lib/libgreet.so.1.1.0", "f0755"},
                                }));
    for (const auto &[built, staged] : std::map<std::string, std::string>{
             {".libs/libgreet.so.1.1.0", "usr/lib/libgreet.so.1.1.0"},
             {".libs/libgreet.lai", "usr/lib/libgreet.la"},
             {".libs/libgreet.a", "usr/lib/libgreet.a"},
             {".libs/greet", "usr/bin/greet"},
         }) {
        EXPECT_TRUE(c.called(c.bin + "/install -c " + built + " " + stage + "/" + staged))
            << "no call: install -c " << built;
        if (built != ".libs/libgreet.a") // libtool runs ranlib on the staged archive
            expect_same_content(stage + "/" + staged, c.src + "/" + built);
    }
    // The staged program loads the staged library: no other copy is on its search path.
    expect_runs(stage + "/usr/bin/greet", "hello from libgreet\n", {"LD_LIBRARY_PATH=" + stage + "/usr/lib"});
}
