// SPDX-License-Identifier: MIT
// Installing the package as a packager does: `cmake --install` of this build tree into a
// staging directory (DESTDIR) puts the two programs, their manual pages, the compiled
// catalogues and the bash completion in the conventional places with the conventional
// modes, whatever the umask, and what it installs runs; --strip strips the programs.
// Also: the catalogue directory compiled in follows the prefix, the completion works in
// bash, and both manual pages render without a single warning, one line where a reader
// expects one.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace basalt_test;
using package_test::installed_name;
using package_test::list_tree;
using package_test::run_tool;

namespace
{

const char *const cmake = "/usr/bin/cmake";
const char *const groff = "/usr/bin/groff";
const char *const bash = "/usr/bin/bash";
const char *const bash_completion = "/usr/share/bash-completion/bash_completion";

// Stages the build tree's installation under dest with the prefix /usr, under the
// strictest umask: the modes must not depend on it.
run_result stage(const std::string &dest, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "umask 077 && exec \"$0\" \"$@\"", cmake, "--install", build_dir(), "--prefix", "/usr"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_tool("", argv, {"PATH=/usr/bin:/bin", "LC_ALL=C", "DESTDIR=" + dest});
}

// The page rendered as plain text: one long line per output line, no hyphenation, no
// stretched blanks.
run_result render(const std::string &page)
{
    return run(groff, {"-man", "-Tutf8", "-P-cbou", "-rLL=1000n", "-rHY=0", "-dAD=l", page});
}

// Whether the rendered text has line as one of its lines, leading blanks aside.
bool has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : lines_of(text))
        if (l.substr(std::min(l.find_first_not_of(' '), l.size())) == line)
            return true;
    return false;
}

} // namespace

TEST(package_install, stages_programs_pages_catalogues_and_completion_with_their_modes)
{
    REQUIRE_TOOLS(cmake);
    // A build without msgfmt or help2man installs less (see package_build_test); CI
    // builds everything.
    if (in_ci()) {
        EXPECT_TRUE(have_catalogues()) << "CI must build the message catalogues";
        EXPECT_TRUE(have_install_page()) << "CI must build install.1";
    }
    scratch_dir dest;
    run_result r = stage(dest.path());
    ASSERT_TOOL_OK(r);

    // Exactly these files, nothing else (no test programs, no stray build products),
    // under the names of this configuration's program prefix.
    const std::string bin = "usr/bin/", man = "usr/share/man/man1/",
                      completions = "usr/share/bash-completion/completions/";
    const std::string install = installed_name("install"), test = installed_name("test"), bracket = installed_name("[");
    std::map<std::string, std::string> want = {
        {"usr", "d0755"},
        {"usr/bin", "d0755"},
        {bin + bracket, "f0755"},
        {bin + install, "f0755"},
        {bin + test, "f0755"},
        {"usr/share", "d0755"},
        {"usr/share/man", "d0755"},
        {"usr/share/man/man1", "d0755"},
        {man + test + ".1", "f0644"},
        {man + bracket + ".1", "f0644"},
        {"usr/share/bash-completion", "d0755"},
        {"usr/share/bash-completion/completions", "d0755"},
        {completions + install, "f0644"},
    };
    // Each file staged and the file of the build it must be a copy of.
    std::map<std::string, std::string> origin = {
        {bin + install, build_dir() + "/bin/install"},
        {bin + test, build_dir() + "/bin/test"},
        {bin + bracket, build_dir() + "/bin/["},
        {man + test + ".1", build_dir() + "/man/test.1"},
        {man + bracket + ".1", build_dir() + "/man/[.1"},
        {completions + install, build_dir() + "/completion/" + install},
    };
    if (have_install_page()) {
        want[man + install + ".1"] = "f0644";
        origin[man + install + ".1"] = build_dir() + "/man/install.1";
    }
    // The info manual; the directory file is the package's install-info step's to keep.
    if (have_info_manual()) {
        want["usr/share/info"] = "d0755";
        want["usr/share/info/basalt.info"] = "f0644";
        origin["usr/share/info/basalt.info"] = build_dir() + "/doc/basalt.info";
    } else if (in_ci()) {
        ADD_FAILURE() << "CI must build the info manual";
    }
    const std::vector<std::string> langs = package_test::translated_languages();
    ASSERT_FALSE(langs.empty()) << "no translations in po/";
    if (have_catalogues()) {
        want["usr/share/locale"] = "d0755";
        for (const std::string &lang : langs) {
            const std::string dir = "usr/share/locale/" + lang;
            want[dir] = "d0755";
            want[dir + "/LC_MESSAGES"] = "d0755";
            want[dir + "/LC_MESSAGES/basalt.mo"] = "f0644";
            origin[dir + "/LC_MESSAGES/basalt.mo"] = build_dir() + "/locale/" + lang + "/LC_MESSAGES/basalt.mo";
        }
    }
    EXPECT_EQ(list_tree(dest.path()), want);
    for (const auto &[staged, built] : origin)
        EXPECT_EQ(read_file(dest / staged), read_file(built)) << staged << " differs from " << built;

    // The staged programs run.
    const std::string staged = dest / bin;
    EXPECT_EQ(run(staged + test, {"-n", "x"}).status, 0);
    EXPECT_EQ(run(staged + test, {"-n", ""}).status, 1);
    EXPECT_EQ(run(staged + test, {"1", "-lt"}).status, 2);
    EXPECT_EQ(run(staged + bracket, {"-n", "x", "]"}).status, 0);
    EXPECT_EQ(run(staged + bracket, {"-n", "x"}).status, 2);
    r = run(staged + install, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "install (Quill basalt) 1.0");
    scratch_dir work;
    write_file(work / "data", "staged\n", 0600);
    r = run(staged + install, {"-m", "0640", work / "data", work / "copy"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work / "copy"), "staged\n");
    EXPECT_EQ(list_tree(work.path())["copy"], "f0640");
}

TEST(package_install, strip_option_strips_every_program)
{
    REQUIRE_TOOLS(cmake);
    scratch_dir dest;
    ASSERT_TOOL_OK(stage(dest.path(), {"--strip"}));
    for (const char *program : {"install", "test", "["}) {
        auto has = [](const std::vector<std::string> &names, const char *name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        // The build's own copy has its symbol table, or this case could show nothing.
        ASSERT_TRUE(has(package_test::elf_section_names(build_dir() + "/bin/" + program), ".symtab")) << program;
        const std::string staged = dest / "usr/bin/" + installed_name(program);
        const std::vector<std::string> sections = package_test::elf_section_names(staged);
        EXPECT_TRUE(has(sections, ".text")) << staged;
        EXPECT_FALSE(has(sections, ".symtab")) << staged << " keeps its symbol table";
        EXPECT_FALSE(has(sections, ".debug_info")) << staged << " keeps its debugging information";
    }
    EXPECT_EQ(run(dest / "usr/bin/" + installed_name("test"), {"-n", "x"}).status, 0);
    EXPECT_EQ(run(dest / "usr/bin/" + installed_name("["), {"-n", "x", "]"}).status, 0);
    run_result r = run(dest / "usr/bin/" + installed_name("install"), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "install (Quill basalt) 1.0");
}

// The staged completion file, loaded the way bash-completion loads a completion when a
// command is first completed, completes the staged program's words: the long options
// of its --help, directories only after -t, files and directories for operands.
TEST(package_install, bash_completion_completes_options_directories_and_files)
{
    REQUIRE_TOOLS(cmake, bash);
    if (access(bash_completion, R_OK) != 0) {
        if (in_ci())
            FAIL() << bash_completion << " is missing, which CI must have (package bash-completion)";
        GTEST_SKIP() << bash_completion << " is missing";
    }
    scratch_dir dest, work;
    ASSERT_TOOL_OK(stage(dest.path()));
    make_dir(work / "dir1");
    make_dir(work / "dir2");
    write_file(work / "dfile", "");
    const std::string program = dest / "usr/bin/" + installed_name("install");
    // Completes the line as bash hands it to a completion: words split at blanks and at
    // "=", the last word the one being completed. Prints the completion specification
    // and the sorted candidates.
    const std::string script = R"(
source /usr/share/bash-completion/bash_completion
complete_line() {
    COMP_LINE=$1 COMP_POINT=${#1} COMP_WORDS=() COMPREPLY=()
    local word
    for word in $COMP_LINE; do
        while [[ $word == *=* ]]; do COMP_WORDS+=("${word%%=*}" "="); word=${word#*=}; done
        COMP_WORDS+=("$word")
    done
    [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    local name=${COMP_WORDS[0]##*/} spec
    spec=$(complete -p "$name" 2>/dev/null) || { _completion_loader "${COMP_WORDS[0]}"; spec=$(complete -p "$name"); }
    echo "$spec"
    local function=${spec#*-F }
    function=${function%% *}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
    printf '%s
' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '
' ' '
}
complete_line "$1")";
    struct row {
        std::string line;
        std::string candidates;
    };
    const std::vector<row> rows = {
        {" --st", "--strip --strip-program= "},
        {" --ta", "--target-directory= "},
        {" --backup", "--backup --backup= "},
        {" --backup=nu", "numbered "},
        {" --he", "--help "},
        {" -t d", "dir1 dir2 "},
        {" --target-directory=d", "dir1 dir2 "},
        {" -m 0644 d", "dfile dir1 dir2 "},
        {" -D dfile d", "dfile dir1 dir2 "},
    };
    for (const row &c : rows) {
        run_result r = run_tool(work.path(), {bash, "--norc", "--noprofile", "-c", script, "bash", program + c.line},
                                {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + work.path(),
                                 "BASH_COMPLETION_USER_DIR=" + dest.path() + "/usr/share/bash-completion"});
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
        // Our completion answered, not a fallback of bash-completion's.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "complete -F _basalt_install " + installed_name("install"))
            << c.line;
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.candidates) << c.line;
    }
}

TEST(package_install, staged_catalogue_translates_the_staged_program)
{
    REQUIRE_TOOLS(cmake);
    REQUIRE_ROOT(); // the staged catalogues are shown through a private mount
    REQUIRE_CATALOGUES();
    scratch_dir dest;
    ASSERT_TOOL_OK(stage(dest.path()));
    run_options o;
    o.program = dest / "usr/bin/" + installed_name("test");
    o.argv0 = "test";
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
        {"default configuration", {}, "/usr/local/share/locale"},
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

// The pages this build made: test.1 always, install.1 when help2man was found (CI must
// have it).
std::vector<std::string> built_pages()
{
    std::vector<std::string> pages = {build_dir() + "/man/test.1"};
    if (have_install_page())
        pages.push_back(build_dir() + "/man/install.1");
    else if (in_ci())
        ADD_FAILURE() << "CI must build install.1";
    return pages;
}

TEST(manual_pages, render_without_warnings)
{
    REQUIRE_TOOLS(groff);
    for (const std::string &page : built_pages()) {
        run_result r = run(groff, {"-man", "-ww", "-z", page});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
    }
}

// Both pages carry the version the programs print, the same date, and the copyright
// and licence lines of --version, each on a line of its own; install.1 also keeps the
// lines of its help footer apart and documents its exit statuses and environment.
TEST(manual_pages, version_copyright_and_footer_lines_come_from_the_build)
{
    REQUIRE_TOOLS(groff);
    run_result version = run(install_program(), {"--version"});
    ASSERT_EQ(version.status, 0);
    std::vector<std::string> copyright = lines_of(version.out);
    ASSERT_GE(copyright.size(), 5u) << version.out;
    const std::string version_word = copyright[0].substr(copyright[0].rfind(' ') + 1);
    copyright.erase(copyright.begin());
    copyright.resize(4); // the copyright line and the licence notice
    copyright[0].replace(copyright[0].find("(C)"), 3, "\u00a9");
    run_result help = run(install_program(), {"--help"});
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> footer = lines_of(help.out);
    footer.erase(footer.begin(), footer.end() - 4); // online help, translations, documentation, info

    std::string date;
    for (const std::string &page : built_pages()) {
        const std::string source = read_file(page);
        // .TH NAME SECTION DATE SOURCE MANUAL, each word perhaps in double quotes.
        const size_t th_at = source.find(".TH ");
        ASSERT_NE(th_at, std::string::npos) << page;
        std::istringstream th_line(source.substr(th_at + 4, source.find('\n', th_at) - th_at - 4));
        std::vector<std::string> fields;
        for (std::string word; th_line >> std::quoted(word);)
            fields.push_back(word);
        ASSERT_GE(fields.size(), 4u) << page;
        fields.erase(fields.begin(), fields.begin() + 2);
        const std::string th = source.substr(th_at, source.find('\n', th_at) - th_at);
        EXPECT_EQ(fields[1], "Quill basalt " + version_word) << page;
        EXPECT_EQ(th.find('@'), std::string::npos) << page << ": " << th;
        if (date.empty())
            date = fields[0];
        EXPECT_EQ(fields[0], date) << page << ": the pages of one build carry one date";

        run_result r = render(page);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string section = r.out.substr(r.out.find("\nCOPYRIGHT\n"));
        for (const std::string &line : copyright)
            EXPECT_TRUE(has_line(section, line)) << page << " lacks the line: " << line;
        if (page.ends_with("install.1")) {
            for (const std::string &line : footer)
                EXPECT_TRUE(has_line(r.out, line)) << page << " lacks the line: " << line;
            const std::string environment = r.out.substr(r.out.find("\nENVIRONMENT\n"));
            for (const char *entry : {"POSIXLY_CORRECT", "SIMPLE_BACKUP_SUFFIX", "VERSION_CONTROL",
                                      "LC_ALL, LC_MESSAGES, LC_CTYPE, LANG, LANGUAGE"})
                EXPECT_TRUE(has_line(environment, entry)) << page << " does not document " << entry;
            const std::string statuses = r.out.substr(r.out.find("\nEXIT STATUS\n"));
            for (const char *status : {"0      Every operand was installed", "1      The command line was invalid"})
                EXPECT_NE(statuses.find(status), std::string::npos) << page << " lacks the exit status " << status;
        }
    }
}

// Every example of test.1 can be typed into a shell as written: bash, with its built-ins
// test and [ switched off and our programs on PATH under their installed names, gives the
// answer the page states. So it does for the page of the build and for the one made
// under another program prefix (none, or q, whose bracket form the page must quote for
// bash).
TEST(manual_pages, test_page_examples_work_as_typed)
{
    REQUIRE_TOOLS(groff, bash);
    struct row {
        std::string example;
        int status;
    };
    const std::vector<row> rows = {
        {"test -f /etc/passwd -a -r /etc/passwd", 0},
        {"test \"$answer\" = yes -o \"$answer\" = y", 0},
        {"test 123456789012345678901234567890 -gt 99", 0},
        {"test ! -e missing", 0},
        {"test ! = !", 0},
        {"test \\( = \\)", 1},
        {"test \\( \\) \\)", 0},
        {"test \\( \\( a \\) \\)", 2},
        {"test \\( ! a \\)", 1},
        {"test \\( a -a b \\)", 0},
        {"test -n = x", 1},
        {"test -l abc -eq 3", 0},
        {"test -l a = a", 0},
        {"[ -d /tmp -a -w /tmp ]", 0},
    };
    struct page {
        std::string file, prefix;
    };
    for (const page &p : {page{build_dir() + "/man/test.1", BASALT_PROGRAM_PREFIX},
                          page{build_dir() + "/tests/manuals/test.1", package_test::other_prefix()}}) {
        SCOPED_TRACE(p.file);
        run_result r = render(p.file);
        ASSERT_EQ(r.status, 0) << r.err;
        // The page names the programs as installed and as typed: "qtest ! = !" and
        // "'q[' -d /tmp ... ]" under the prefix q.
        const std::string bracket_typed = p.prefix.empty() ? "[" : "'" + p.prefix + "['";
        auto as_shown = [&](const std::string &example) {
            const bool bracket_form = example.rfind("[ ", 0) == 0;
            return (bracket_form ? bracket_typed : p.prefix + "test") + example.substr(bracket_form ? 1 : 4);
        };
        scratch_dir dir;
        const std::string bin = dir / "bin";
        make_dir(bin);
        package_test::write_program_stand_ins(bin, p.prefix, dir / "calls.log");
        for (const row &c : rows) {
            const std::string shown = as_shown(c.example);
            EXPECT_NE(r.out.find(shown), std::string::npos) << "test.1 no longer shows " << shown;
            run_result ran = run_tool(dir.path(), {bash, "-c", "enable -n test [\nanswer=yes; " + shown},
                                      {"PATH=" + bin + ":/usr/bin:/bin", "LC_ALL=C"});
            EXPECT_EQ(ran.status, c.status) << shown << "\n" << ran.err;
            if (c.status != 2)
                EXPECT_EQ(ran.err, "") << shown;
            else
                EXPECT_EQ(ran.err.rfind(p.prefix + (c.example[0] == '[' ? "[: " : "test: "), 0), 0u)
                    << shown << ": " << ran.err;
        }
        EXPECT_EQ(lines_of(read_file(dir / "calls.log")).size(), rows.size())
            << "not every example reached our programs";
        // Every example the EXAMPLES section shows is in the table.
        const size_t begin = r.out.find("\nEXAMPLES\n"), end = r.out.find("\nCOPYRIGHT\n");
        ASSERT_NE(begin, std::string::npos);
        for (const std::string &line : lines_of(r.out.substr(begin, end - begin))) {
            const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
            if (text.rfind(p.prefix + "test ", 0) == 0 || text.rfind(bracket_typed + " ", 0) == 0) {
                EXPECT_TRUE(
                    std::any_of(rows.begin(), rows.end(), [&](const row &c) { return as_shown(c.example) == text; }))
                    << "an example without a check: " << text;
            }
        }
    }
}

// The page written by hand is the only documentation of test: it must cover every
// operator with its operands, the argument-count rules and the exit statuses.
TEST(manual_pages, test_page_covers_every_operator_and_exit_status)
{
    REQUIRE_TOOLS(groff);
    run_result r = render(build_dir() + "/man/test.1");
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
    // The bracket form: its synopsis, its options and its own diagnostic.
    entries.insert(entries.end(), {"[ EXPRESSION ]", "[ ]", "[ OPTION", "--help", "--version", "missing ']'"});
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

// The pages name the programs as they are installed (with the program prefix, if any): in
// the title, the NAME line, the synopsis and the cross references; and the page of "["
// shows test's page.
TEST(manual_pages, name_the_installed_programs)
{
    REQUIRE_TOOLS(cmake, groff);
    scratch_dir dest;
    ASSERT_TOOL_OK(stage(dest.path()));
    const std::string install = installed_name("install"), test = installed_name("test"), bracket = installed_name("[");
    auto upper = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    };
    struct row {
        std::string page, title, name_line, synopsis, see_also;
    };
    std::vector<row> rows = {
        {test + ".1", upper(test), test + ", " + bracket + " - evaluate a conditional expression", test + " EXPRESSION",
         install + "(1)"},
        {bracket + ".1", upper(test), test + ", " + bracket + " - evaluate a conditional expression",
         bracket + " EXPRESSION ]", install + "(1)"},
    };
    if (have_install_page())
        rows.push_back({install + ".1", upper(install), install + " - copy files into place and set their attributes",
                        install + " [OPTION]... [-T] SOURCE DEST", test + "(1)"});
    const std::string man_dir = dest / "usr/share/man";
    for (const row &c : rows) {
        // groff resolves the ".so" of a page like the manual reader, from the top of the
        // manual directory.
        run_result r = run_tool(man_dir, {groff, "-man", "-Tutf8", "-P-cbou", "-rLL=1000n", "man1/" + c.page},
                                {"PATH=/usr/bin:/bin", "LC_ALL=C"});
        ASSERT_EQ(r.status, 0) << c.page << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), c.title + "(1)") << c.page;
        EXPECT_TRUE(has_line(r.out, c.name_line)) << c.page << "\n" << r.out.substr(0, 400);
        EXPECT_TRUE(has_line(r.out, c.synopsis)) << c.page;
        const size_t see_also = r.out.find("\nSEE ALSO\n");
        ASSERT_NE(see_also, std::string::npos) << c.page;
        EXPECT_NE(r.out.find(c.see_also, see_also), std::string::npos) << c.page;
    }
    EXPECT_EQ(read_file(man_dir + "/man1/" + bracket + ".1"), ".so man1/" + test + ".1\n");
}
