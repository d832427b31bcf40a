// SPDX-License-Identifier: MIT
// Fresh trees of the checkout, configured as users and packagers configure them: with
// no options the programs installed under /usr/local find their catalogue there; a
// program-name prefix renames every program and page, and the uninstall target removes
// what was installed and nothing else; without msgfmt, msgmerge and help2man the programs still build
// and install, configure says what is left out, and asking for the missing parts fails.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace basalt_test;
using package_test::configure_and_build;
using package_test::list_tree;
using package_test::run_tool;

namespace
{

const char *const cmake = "/usr/bin/cmake";
const char *const ninja = "/usr/bin/ninja";

const std::vector<std::string> plain_env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};

// Every place a tool could be found under its name.
std::vector<std::string> everywhere(const std::vector<std::string> &tools)
{
    std::vector<std::string> files;
    for (const std::string &tool : tools)
        for (const char *dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
            files.push_back(std::string(dir) + "/" + tool);
    return files;
}

// text with every run of blanks and newlines made one space: configure wraps its
// messages.
std::string squeezed(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

} // namespace

// Configured without options and installed with `cmake --install` into /usr/local (a
// tmpfs there, in a private mount namespace), the programs speak German from the
// catalogue installed beside them.
TEST(package_build, default_configuration_finds_its_catalogue_under_usr_local)
{
    REQUIRE_TOOLS(cmake, ninja);
    REQUIRE_ROOT(); // the tmpfs over /usr/local
    REQUIRE_CATALOGUES();
    scratch_dir trees;
    const std::string tree = trees / "default";
    ASSERT_TOOL_OK(configure_and_build(tree, {}));

    run_options o;
    o.program = "/bin/sh";
    o.args = {"-c",
              "cmake --install \"$0\" >/dev/null || exit 9\n"
              "LC_ALL=de_DE.UTF-8 /usr/local/bin/test a b c; echo \"status $?\"\n"
              "LC_ALL=de_DE.UTF-8 /usr/local/bin/install --version",
              tree};
    o.tmpfs_dirs = {"/usr/local"};
    run_result r = run(o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "test: „b“: zweistelliger Operator erwartet\n");
    EXPECT_NE(r.out.find("status 2\ninstall (Quill basalt) 1.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Lizenz: MIT, Text unter <https://quill-basalt.example.org/license>.\n"), std::string::npos)
        << r.out;
}

TEST(package_build, program_prefix_renames_programs_pages_and_completion_and_uninstall_removes_them)
{
    REQUIRE_TOOLS(cmake, ninja, "/usr/bin/groff");
    scratch_dir trees, dest;
    const std::string tree = trees / "prefixed";
    ASSERT_TOOL_OK(configure_and_build(tree, {"-DBASALT_PROGRAM_PREFIX=q", "-DCMAKE_INSTALL_PREFIX=/usr"}));
    std::vector<std::string> env = plain_env;
    env.push_back("DESTDIR=" + dest.path());
    ASSERT_TOOL_OK(run_tool("", {cmake, "--install", tree}, env));

    std::map<std::string, std::string> files;
    for (const auto &[name, kind] : list_tree(dest.path()))
        if (kind[0] != 'd')
            files[name] = kind;
    std::map<std::string, std::string> want = {
        {"usr/bin/qinstall", "f0755"},
        {"usr/bin/qtest", "f0755"},
        {"usr/bin/q[", "f0755"},
        {"usr/share/man/man1/qtest.1", "f0644"},
        {"usr/share/man/man1/q[.1", "f0644"},
        {"usr/share/bash-completion/completions/qinstall", "f0644"},
    };
    if (have_install_page())
        want["usr/share/man/man1/qinstall.1"] = "f0644";
    if (have_catalogues())
        for (const std::string &lang : package_test::translated_languages())
            want["usr/share/locale/" + lang + "/LC_MESSAGES/basalt.mo"] = "f0644"; // the text domain keeps its name
    if (have_info_manual())
        want["usr/share/info/basalt.info"] = "f0644"; // the manual keeps its name, as the help texts give it
    EXPECT_EQ(files, want);
    const std::string completion = read_file(dest / "usr/share/bash-completion/completions/qinstall");
    EXPECT_NE(completion.find("\ncomplete -F _basalt_install qinstall\n"), std::string::npos) << completion;
    EXPECT_EQ(run(dest / "usr/bin/qtest", {"-n", "x"}).status, 0);
    run_result r = run(dest / "usr/bin/q[", {"-n", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "q[: missing ']'\n"); // the name as installed
    r = run(dest / "usr/bin/qinstall", {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "install (Quill basalt) 1.0");
    // The usage lines name both forms as installed.
    run_options bracket_help;
    bracket_help.program = dest / "usr/bin/q[";
    bracket_help.argv0 = "q[";
    bracket_help.args = {"--help"};
    r = run(bracket_help);
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")), "Usage: qtest EXPRESSION\n  or:  qtest\n  or:  q[ EXPRESSION ]\n"
                                                   "  or:  q[ ]\n  or:  q[ OPTION");

    // The pages name the installed programs, from the title on; q[.1 shows qtest.1.
    struct page {
        std::string file, head;
    };
    std::vector<page> pages = {{"qtest.1", "QTEST(1)"}, {"q[.1", "QTEST(1)"}};
    if (have_install_page())
        pages.push_back({"qinstall.1", "QINSTALL(1)"});
    for (const page &p : pages) {
        r = run_tool(dest / "usr/share/man", {"/usr/bin/groff", "-man", "-Tutf8", "-P-cbou", "man1/" + p.file},
                     plain_env);
        ASSERT_EQ(r.status, 0) << p.file << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), p.head) << p.file;
        const std::string name = r.out.substr(r.out.find("\nNAME\n") + 6, 40);
        EXPECT_EQ(name.substr(0, name.find(' ', name.find_first_not_of(' '))),
                  p.file == "qinstall.1" ? "       qinstall" : "       qtest,")
            << p.file;
        // No line begins with an unprefixed name (the synopsis and examples).
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find_first_not_of(' ');
            const std::string word = at == std::string::npos ? "" : line.substr(at, line.find(' ', at) - at);
            EXPECT_TRUE(word != "install" && word != "test" && word != "[") << p.file << ": " << line;
        }
    }

    // Uninstalling without the DESTDIR of the staged installation (as root, in a private
    // mount namespace whose /usr/bin holds other programs of the installed names) leaves
    // those files alone: this tree did not install them there.
    if (is_root()) {
        std::vector<std::string> installed;
        std::istringstream manifest(read_file(tree + "/install_manifest.txt"));
        for (std::string line; std::getline(manifest, line);)
            installed.push_back(line);
        run_options o;
        o.program = "/bin/sh";
        o.args = {"-c",
                  "for p in qinstall qtest 'q['; do printf 'not ours\\n' > \"/usr/bin/$p\"; done\n"
                  "ninja -C \"$0\" uninstall || exit 9\n"
                  "cat /usr/bin/qinstall /usr/bin/qtest '/usr/bin/q['",
                  tree};
        o.hidden_files = installed; // every directory of a listed file is a private, writable overlay
        r = run(o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Left alone: /usr/bin/qinstall"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("not ours\nnot ours\nnot ours\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Removing /usr"), std::string::npos) << r.out;
    } else if (in_ci()) {
        ADD_FAILURE() << "the uninstall beside other files needs root, and CI must run it";
    }

    // The uninstall target with the staged installation's DESTDIR removes every file the
    // installation made, and only those; a file changed since is left alone.
    write_file(dest / "usr/bin/other", "not ours\n", 0755);
    write_file(dest / "usr/share/man/man1/qtest.1", "changed since\n");
    r = run_tool("", {ninja, "-C", tree, "uninstall"}, env);
    ASSERT_TOOL_OK(r);
    std::map<std::string, std::string> left;
    for (const auto &[name, kind] : list_tree(dest.path()))
        if (kind[0] != 'd')
            left[name] = kind;
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"usr/bin/other", "f0755"},
                                                        {"usr/share/man/man1/qtest.1", "f0644"}}));
}

// A machine without the catalogue, manual-page and info tools (hidden in a private mount
// namespace): the default configuration builds and installs the programs, test.1, [.1
// and the completion, and says what it leaves out; asking for a missing part fails.
TEST(package_build, without_msgfmt_msgmerge_help2man_and_makeinfo)
{
    REQUIRE_TOOLS(cmake, ninja);
    REQUIRE_ROOT(); // the tools are hidden through a private mount
    const std::vector<std::string> hidden = everywhere({"msgfmt", "msgmerge", "help2man", "makeinfo"});
    scratch_dir trees, dest;
    const std::string tree = trees / "bare";
    run_result r = configure_and_build(tree, {}, hidden);
    ASSERT_TOOL_OK(r);
    const std::string said = squeezed(r.out + r.err);
    for (const char *line :
         {"msgfmt was not found (Debian package gettext), so the build leaves out the message "
          "catalogues.",
          "help2man was not found (Debian package help2man), so the build leaves out the manual "
          "page install.1.",
          "makeinfo was not found (Debian package texinfo), so the build leaves out the info "
          "manual basalt.info.",
          "-- Message catalogues: left out (BASALT_NLS=AUTO)", "-- Info manual: left out (BASALT_INFO=AUTO)",
          "-- Manual pages: test.1 [.1 (install.1 left out, BASALT_MANPAGES=AUTO)"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << r.out << r.err;
    EXPECT_EQ(said.find("msgmerge"), std::string::npos) << "msgmerge is no build requirement:\n" << said;

    std::vector<std::string> env = plain_env;
    env.push_back("DESTDIR=" + dest.path());
    ASSERT_TOOL_OK(run_tool("", {cmake, "--install", tree, "--prefix", "/usr"}, env));
    std::map<std::string, std::string> files;
    for (const auto &[name, kind] : list_tree(dest.path()))
        if (kind[0] != 'd')
            files[name] = kind;
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"usr/bin/install", "f0755"},
                         {"usr/bin/test", "f0755"},
                         {"usr/bin/[", "f0755"},
                         {"usr/share/man/man1/test.1", "f0644"},
                         {"usr/share/man/man1/[.1", "f0644"},
                         {"usr/share/bash-completion/completions/install", "f0644"},
                     }));
    EXPECT_EQ(run(dest / "usr/bin/test", {"-n", "x"}).status, 0);

    // An explicit request for a part whose tool is missing stops the configuration.
    struct row {
        std::string option, message;
    };
    const std::vector<row> rows = {
        {"-DBASALT_NLS=ON", "BASALT_NLS=ON asks for the message catalogues, but msgfmt was not found."},
        {"-DBASALT_MANPAGES=ON", "BASALT_MANPAGES=ON asks for the manual page install.1, but help2man was not found."},
        {"-DBASALT_INFO=ON", "BASALT_INFO=ON asks for the info manual basalt.info, but makeinfo was not found."},
    };
    int n = 0;
    for (const row &c : rows) {
        run_options o;
        o.program = cmake;
        o.args = {"-S", source_dir(), "-B", trees / std::to_string(n++), "-G", "Ninja", "-DBASALT_TESTS=OFF", c.option};
        o.hidden_files = hidden;
        r = run(o);
        EXPECT_NE(r.status, 0) << c.option;
        EXPECT_NE(squeezed(r.err).find(c.message), std::string::npos) << c.option << "\n" << r.err;
    }
}

// A cross build's install runs only under an emulator: help2man runs it for install.1
// through the one the toolchain names (a stand-in here, which logs and runs the program
// itself), and the page still names the program as installed; without a usable
// emulator the page is left out, as without help2man, and asking for it fails.
TEST(package_build, a_cross_build_makes_install_1_through_its_emulator)
{
    REQUIRE_TOOLS(cmake, ninja);
    if (!have_install_page()) {
        if (in_ci())
            FAIL() << "this build has no install.1 (help2man missing), and CI needs it";
        GTEST_SKIP() << "this build has no install.1 (help2man missing)";
    }
    scratch_dir dir;
    const std::string emulator = dir / "emulator", log = dir / "emulated.log";
    write_file(emulator, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nexec \"$@\"\n", 0755);
    // A system named on the command line makes the build a cross build.
    const std::string cross = "-DCMAKE_SYSTEM_NAME=Linux";
    const std::string tree = dir / "emulated";
    run_result r =
        configure_and_build(tree, {cross, "-DCMAKE_CROSSCOMPILING_EMULATOR=" + emulator, "-DBASALT_PROGRAM_PREFIX=q"});
    ASSERT_TOOL_OK(r);
    const std::vector<std::string> ran = lines_of(read_file(log));
    for (const char *option : {"--help", "--version"})
        EXPECT_TRUE(std::any_of(ran.begin(), ran.end(),
                                [&](const std::string &l) { return l.ends_with(std::string("/qinstall ") + option); }))
            << "help2man did not run install " << option << " through the emulator:\n"
            << read_file(log);
    const std::string page = read_file(tree + "/man/install.1");
    for (const char *part : {"\n.TH QINSTALL \"1\"", "\n.SH NAME\nqinstall \\- ", "\n.SH SYNOPSIS\n.B qinstall\n"})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page.substr(0, 600);
    EXPECT_EQ(page.find(".program"), std::string::npos) << "the page names the emulated copy's directory";

    struct row {
        std::string what;
        std::vector<std::string> options;
        bool configures;
        std::string message;
    };
    const std::vector<row> rows = {
        {"no emulator",
         {},
         true,
         "This cross build has no emulator to run install with (CMAKE_CROSSCOMPILING_EMULATOR), so the build leaves "
         "out the manual page install.1."},
        {"an emulator that is not there",
         {"-DCMAKE_CROSSCOMPILING_EMULATOR=" + dir / "missing"},
         true,
         "-- Manual pages: test.1 [.1 (install.1 left out, BASALT_MANPAGES=AUTO)"},
        {"the page asked for",
         {"-DBASALT_MANPAGES=ON"},
         false,
         "BASALT_MANPAGES=ON asks for the manual page install.1, but this cross build has no emulator to run install "
         "with."},
    };
    int n = 0;
    for (const row &c : rows) {
        std::vector<std::string> argv = {cmake,   "-S",  source_dir(),        "-B", dir / std::to_string(n++), "-G",
                                         "Ninja", cross, "-DBASALT_TESTS=OFF"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        r = run_tool("", argv, plain_env);
        EXPECT_EQ(r.status == 0, c.configures) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(squeezed(r.out + r.err).find(c.message), std::string::npos) << c.what << "\n" << r.out << r.err;
    }
}

// The same source gives the same programs wherever it is built: a second tree,
// configured as this build is (build type, compilers, flags, options) but in another
// directory, builds programs identical to this build's, byte for byte. CI's builds
// (the default build type, sanitizers, hardened Release, clang, the package's None) each
// check it for themselves.
TEST(package_build, another_build_directory_gives_the_same_programs)
{
    REQUIRE_TOOLS(cmake, ninja);
    // The cache entries that decide how the programs are compiled and linked.
    std::vector<std::string> options;
    std::istringstream cache(read_file(build_dir() + "/CMakeCache.txt"));
    for (std::string line; std::getline(cache, line);) {
        const std::string name = line.substr(0, line.find_first_of(":="));
        const bool wanted = (name.rfind("BASALT_", 0) == 0 && name != "BASALT_TESTS" && name != "BASALT_FUZZ")
                            || name.rfind("CMAKE_INSTALL_", 0) == 0 || name == "CMAKE_BUILD_TYPE"
                            || name == "CMAKE_C_COMPILER" || name == "CMAKE_CXX_COMPILER"
                            || name == "CMAKE_INTERPROCEDURAL_OPTIMIZATION" || name == "CMAKE_AR"
                            || name == "CMAKE_RANLIB" || name.ends_with("_FLAGS");
        if (wanted && line.find('=') != std::string::npos && line[0] != '#' && line[0] != '/')
            options.push_back("-D" + line);
    }
    scratch_dir trees;
    const std::string tree = trees / "elsewhere";
    ASSERT_TOOL_OK(configure_and_build(tree, options));
    for (const char *program : {"install", "test", "["}) {
        const std::string ours = read_file(build_dir() + "/bin/" + program),
                          theirs = read_file(tree + "/bin/" + program);
        ASSERT_FALSE(ours.empty()) << program;
        EXPECT_TRUE(ours == theirs) << program << " differs between " << build_dir() << " and " << tree;
    }
}

// scripts/demo asks for what building and running the programs needs, nothing of the
// suite, the fuzzing or the benchmarks: on a machine whose package database knows only
// the compiler, CMake, Ninja and libacl (a stand-in dpkg-query answers for it, and a
// stand-in apt-get fails), it builds the programs and shows them at work.
TEST(package_build, demo_needs_only_the_packages_that_build_the_programs)
{
    REQUIRE_TOOLS(cmake, ninja, "/usr/bin/bash");
    scratch_dir dir;
    const std::string bin = dir / "bin", log = dir / "asked.log";
    make_dir(bin);
    write_file(bin + "/dpkg-query",
               "#!/bin/sh\nfor p; do :; done\nprintf '%s\\n' \"$p\" >> '" + log
                   + "'\ncase $p in g++|cmake|ninja-build|libacl1-dev) printf 'install ok installed' ;;"
                     " *) exit 1 ;; esac\n",
               0755);
    write_file(bin + "/apt-get", "#!/bin/sh\nprintf 'apt-get %s\\n' \"$*\" >> '" + log + "'\nexit 1\n", 0755);
    run_result r = run_tool(source_dir(), {"/usr/bin/bash", "scripts/demo", dir / "tree"},
                            {"PATH=" + bin + ":/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir.path()});
    EXPECT_TOOL_OK(r);
    EXPECT_NE(r.out.find("test 123456789012345678901234567890 -gt 99 -> 0\n"), std::string::npos) << r.out;
    std::vector<std::string> asked;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
        asked.push_back(line);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"cmake", "g++", "libacl1-dev", "ninja-build"}));
}

// A distribution's build of the release tarball: scripts/debian-package exports it,
// lays a minimal debian/ of its own over the unpacked tree and runs dpkg-buildpackage
// there, here without the test suite (this suite is running already; CI builds the
// package with its tests, plain and with a program prefix). The script checks the
// package it made: the programs, pages, manual and catalogue under the prefixed names,
// the dependencies, and that lintian (pedantic) and blhc find nothing.
TEST(package_build, a_distribution_builds_the_release_tarball_into_a_clean_package)
{
    REQUIRE_TOOLS("/usr/bin/bash", "/usr/bin/dpkg-buildpackage", "/usr/bin/dh", "/usr/bin/lintian", "/usr/bin/blhc",
                  cmake, ninja);
    scratch_dir dir;
    run_options o;
    o.program = "/usr/bin/bash";
    o.args = {source_dir() + "/scripts/debian-package", "--nocheck", "--out", dir / "package", "q"};
    o.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir.path()};
    if (in_ci())
        o.env.push_back("CI=1");
    o.timeout_seconds = 280;
    run_result r = run(o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("lintian --pedantic: 0 tags"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Depends: libacl1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("debian-package: " + dir.path() + "/package/quill-basalt_1.0_"), std::string::npos) << r.out;
}
