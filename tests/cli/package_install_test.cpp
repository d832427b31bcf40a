// Installing the package as a packager does: `cmake --install` of this build tree into a
// staging directory (DESTDIR) puts the two programs, their manual pages and the compiled
// catalogues in the conventional places with the conventional modes, and what it
// installs runs. Also: the catalogue directory compiled in follows a configured prefix,
// and both manual pages render without a single warning.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace basalt_test;
using package_test::list_tree;
using package_test::run_tool;

namespace
{

const char *const cmake = "/usr/bin/cmake";
const char *const groff = "/usr/bin/groff";

// Stages the build tree's installation under dest with the prefix /usr.
run_result stage(const std::string &dest)
{
    return run_tool("", {cmake, "--install", build_dir(), "--prefix", "/usr"},
                    {"PATH=/usr/bin:/bin", "LC_ALL=C", "DESTDIR=" + dest});
}

} // namespace

TEST(package_install, stages_programs_pages_and_catalogues_with_their_modes)
{
    REQUIRE_TOOLS(cmake);
    scratch_dir dest;
    run_result r = stage(dest.path());
    ASSERT_TOOL_OK(r);

    // Exactly these files, nothing else (no test programs, no stray build products).
    std::map<std::string, std::string> want = {
        {"usr", "d0755"},
        {"usr/bin", "d0755"},
        {"usr/bin/install", "f0755"},
        {"usr/bin/test", "f0755"},
        {"usr/share", "d0755"},
        {"usr/share/man", "d0755"},
        {"usr/share/man/man1", "d0755"},
        {"usr/share/man/man1/install.1", "f0644"},
        {"usr/share/man/man1/test.1", "f0644"},
    };
    // Each file staged and the file of the build or checkout it must be a copy of.
    std::map<std::string, std::string> origin = {
        {"usr/bin/install", build_dir() + "/bin/install"},
        {"usr/bin/test", build_dir() + "/bin/test"},
        {"usr/share/man/man1/install.1", build_dir() + "/man/install.1"},
        {"usr/share/man/man1/test.1", source_dir() + "/man/test.1"},
    };
    const std::vector<std::string> langs = package_test::translated_languages();
    ASSERT_FALSE(langs.empty()) << "no translations in po/";
    want["usr/share/locale"] = "d0755";
    for (const std::string &lang : langs) {
        const std::string dir = "usr/share/locale/" + lang;
        want[dir] = "d0755";
        want[dir + "/LC_MESSAGES"] = "d0755";
        want[dir + "/LC_MESSAGES/basalt.mo"] = "f0644";
        origin[dir + "/LC_MESSAGES/basalt.mo"] = build_dir() + "/locale/" + lang + "/LC_MESSAGES/basalt.mo";
    }
    EXPECT_EQ(list_tree(dest.path()), want);
    for (const auto &[staged, built] : origin)
        EXPECT_EQ(read_file(dest / staged), read_file(built)) << staged << " differs from " << built;

    // The staged programs run.
    const std::string bin = dest / "usr/bin";
    EXPECT_EQ(run(bin + "/test", {"-n", "x"}).status, 0);
    EXPECT_EQ(run(bin + "/test", {"-n", ""}).status, 1);
    EXPECT_EQ(run(bin + "/test", {"1", "-lt"}).status, 2);
    r = run(bin + "/install", {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "install (Quill basalt) 1.0");
    scratch_dir work;
    write_file(work / "data", "staged\n", 0600);
    r = run(bin + "/install", {"-m", "0640", work / "data", work / "copy"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work / "copy"), "staged\n");
    EXPECT_EQ(list_tree(work.path())["copy"], "f0640");
}

TEST(package_install, staged_catalogue_translates_the_staged_program)
{
    REQUIRE_TOOLS(cmake);
    REQUIRE_ROOT(); // the staged catalogues are shown through a private mount
    scratch_dir dest;
    ASSERT_TOOL_OK(stage(dest.path()));
    run_options o;
    o.program = dest / "usr/bin/test";
    o.args = {"a", "b", "c"};
    o.set_env("LC_ALL", "de_DE.UTF-8");
    o.catalog_dir = dest / "usr/share/locale";
    run_result r = run(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: „b“: zweistelliger Operator erwartet\n");
}

TEST(package_install, catalogue_directory_follows_a_configured_prefix)
{
    REQUIRE_TOOLS(cmake, "/usr/bin/ninja");
    struct row {
        const char *what;
        std::vector<std::string> options;
        const char *localedir;
    };
    const std::vector<row> rows = {
        {"default configuration", {}, "/usr/share/locale"},
        {"explicit prefix", {"-DCMAKE_INSTALL_PREFIX=/opt/basalt"}, "/opt/basalt/share/locale"},
        {"explicit /usr prefix", {"-DCMAKE_INSTALL_PREFIX=/usr"}, "/usr/share/locale"},
        {"explicit directory wins",
         {"-DCMAKE_INSTALL_PREFIX=/opt/basalt", "-DBASALT_LOCALEDIR=/srv/catalogues"},
         "/srv/catalogues"},
    };
    scratch_dir trees;
    // The definition the compiler gets, as the generated build file spells it.
    auto compiled_dir = [](const std::string &tree) {
        const std::string ninja = read_file(tree + "/build.ninja");
        const std::string key = "-DBASALT_LOCALEDIR=\\\"";
        size_t at = ninja.find(key);
        if (at == std::string::npos)
            return std::string("(not defined)");
        at += key.size();
        return ninja.substr(at, ninja.find("\\\"", at) - at);
    };
    auto configure = [&](const std::string &tree, const std::vector<std::string> &options) {
        std::vector<std::string> argv = {cmake, "-S", source_dir(), "-B", tree, "-G", "Ninja", "-DBASALT_TESTS=OFF"};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_tool("", argv, {"PATH=/usr/bin:/bin", "LC_ALL=C"});
    };
    int n = 0;
    for (const row &c : rows) {
        const std::string tree = trees / std::to_string(n++);
        run_result r = configure(tree, c.options);
        ASSERT_TOOL_OK(r) << c.what;
        EXPECT_EQ(compiled_dir(tree), c.localedir) << c.what;
    }
    // A prefix given when an existing default tree is configured again counts as given.
    const std::string tree = trees / "0";
    ASSERT_TOOL_OK(configure(tree, {"-DCMAKE_INSTALL_PREFIX=/opt/later"}));
    EXPECT_EQ(compiled_dir(tree), "/opt/later/share/locale");
}

TEST(manual_pages, render_without_warnings)
{
    REQUIRE_TOOLS(groff);
    for (const std::string &page : {source_dir() + "/man/test.1", build_dir() + "/man/install.1"}) {
        run_result r = run(groff, {"-man", "-ww", "-z", page});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
    }
}

// The page written by hand is the only documentation of test: it must cover every
// operator with its operands, the argument-count rules and the exit statuses.
TEST(manual_pages, test_page_covers_every_operator_and_exit_status)
{
    REQUIRE_TOOLS(groff);
    // Plain text, one long line per output line, no hyphenation, no overstriking.
    run_result r = run(groff, {"-man", "-Tutf8", "-P-cbou", "-rLL=250n", "-rHY=0", source_dir() + "/man/test.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string &text = r.out;
    std::vector<std::string> entries;
    for (const char *op : {"-b", "-c", "-d", "-e", "-f", "-g", "-G", "-h", "-k", "-L", "-N", "-O", "-p", "-r", "-s",
                           "-S", "-u", "-w", "-x"})
        entries.push_back(std::string(op) + " FILE");
    entries.insert(entries.end(), {"-n STRING", "-z STRING", "-t FD"});
    for (const char *op : {"=", "==", "!="})
        entries.push_back(std::string("STRING1 ") + op + " STRING2");
    for (const char *op : {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"})
        entries.push_back(std::string("INTEGER1 ") + op + " INTEGER2");
    for (const char *op : {"-nt", "-ot", "-ef"})
        entries.push_back(std::string("FILE1 ") + op + " FILE2");
    entries.insert(entries.end(), {"! EXPRESSION", "( EXPRESSION )", "EXPRESSION1 -a EXPRESSION2",
                                   "EXPRESSION1 -o EXPRESSION2", "-l STRING"});
    for (const std::string &entry : entries)
        EXPECT_NE(text.find(entry), std::string::npos) << "test.1 does not document " << entry;
    for (const char *section : {"ARGUMENT COUNT", "0 words", "1 word", "2 words", "3 words", "4 words",
                                "5 or more words", "INTEGER OPERANDS", "EXIT STATUS"})
        EXPECT_NE(text.find(section), std::string::npos) << "test.1 lacks " << section;
    const std::string statuses = text.substr(text.find("EXIT STATUS"));
    for (const char *status : {"0      The expression is true", "1      The expression is false",
                               "2      The words do not form a valid expression"})
        EXPECT_NE(statuses.find(status), std::string::npos) << "test.1 lacks the exit status line " << status;
}
