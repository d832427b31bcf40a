// SPDX-License-Identifier: MIT
// install's command line as a user meets it: every refusal that comes before the first
// operand is handled, in the order the checks run, the scanner's messages, the help and
// version texts, and the reading of numeric owners and groups.
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace basalt_test;

namespace
{

// Expected tail of usage errors. It carries the short name that options() passes as argv[0] by
// default, so a test that runs under another name has to build its own hint.
const std::string try_help = "Try 'install --help' for more information.\n";

// Every name below dir, so that a refused command line can be shown to change nothing.
std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    // A directory that cannot be opened yields an empty list, not an error, so a caller sees no
    // difference between that and an empty directory.
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // Without this skip the recursion below would enter "." and ".." and list the same
            // tree again and again.
            if (name == "." || name == "..")
                continue;
            names.push_back(name);
            struct stat st;
            // lstat does not follow links, so a symbolic link to a directory is listed by name but
            // not entered, and a link that points back up cannot cause a loop. The name was
            // already added above, so a failed lstat still leaves the entry in the list.
            if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                for (const std::string &inner : listing(dir + "/" + name))
                    names.push_back(name + "/" + inner);
        }
        closedir(d);
    }
    // readdir gives entries in no fixed order. Sorting makes two listings comparable with ==, and
    // lets a test write its expected list in byte order.
    std::sort(names.begin(), names.end());
    return names;
}

// A working directory with two files, a file in the way and an empty directory.
class install_cmdline : public testing::Test
{
  protected:
    // GoogleTest builds a new fixture object for each test, so these four entries are made afresh
    // in an empty directory and no test sees what another left behind.
    void SetUp() override
    {
        write_file(work / "a", "alpha\n");
        write_file(work / "b", "beta\n");
        write_file(work / "file", "in the way\n");
        make_dir(work / "dir");
    }

    // Describes a run of the install under test without starting it, so that a test can still
    // change the environment, directory or user before run(). The program path and argv[0] are
    // separate: messages begin with the name given here, wherever the binary lies.
    run_options options(const std::vector<std::string> &args, const std::string &argv0 = "install")
    {
        run_options o;
        o.program = install_program();
        o.args = args;
        o.argv0 = argv0;
        o.cwd = work.path();
        return o;
    }

    // Working directory of the runs that options() describes. Relative operands such as "a" and
    // "dir" in the tables resolve against it unless a test sets another cwd.
    scratch_dir work;
};

// One refused command line. err is the complete expected standard error, warnings included. Status
// 1 and an empty standard output are common to the table and so are not columns.
struct refusal {
    const char *what;
    std::vector<std::string> args;
    std::string err;
};

// Runs each bad command line and compares its whole output. The cases can share one working
// directory because a refusal must leave it as it was, which the listing after each run confirms.
TEST_F(install_cmdline, refusals_before_any_operand_is_handled)
{
    // Rows that hold two mistakes pin the order of the checks, since only the message of the
    // earlier one may appear. For example {"-m", "bad"} has both a bad mode and no operand, and
    // expects only the missing operand. When a check is moved in install, these are the rows that
    // change.
    const refusal cases[] = {
        // Scanning.
        {"-t twice", {"-t", "dir", "-t", "dir", "a"}, "install: multiple target directories specified\n"},
        {"-t twice, the second missing",
         {"-t", "dir", "--target-directory=nowhere"},
         "install: multiple target directories specified\n"},
        // With -d.
        {"-d with -s", {"-d", "-s", "x"}, "install: the strip option may not be used when installing a directory\n"},
        {"-d with -t", {"-d", "-t", "dir", "x"}, "install: target directory not allowed when installing a directory\n"},
        {"-d, -s and -t: the strip message first",
         {"-t", "dir", "-s", "-d"},
         "install: the strip option may not be used when installing a directory\n"},
        // Operand count.
        {"no operand", {}, "install: missing file operand\n" + try_help},
        {"no operand with -d", {"-d"}, "install: missing file operand\n" + try_help},
        {"no operand with -t", {"-t", "dir"}, "install: missing file operand\n" + try_help},
        {"the count comes before the mode", {"-m", "bad"}, "install: missing file operand\n" + try_help},
        {"the count comes before -T", {"-T", "-t", "dir"}, "install: missing file operand\n" + try_help},
        {"one operand", {"a"}, "install: missing destination file operand after 'a'\n" + try_help},
        {"one operand, quoted", {"a b"}, "install: missing destination file operand after 'a b'\n" + try_help},
        {"one operand with -D", {"-D", "a"}, "install: missing destination file operand after 'a'\n" + try_help},
        // Destination form.
        {"-t with -T",
         {"-T", "-t", "dir", "a", "b"},
         "install: cannot combine --target-directory (-t) and --no-target-directory (-T)\n"},
        {"-T with three operands", {"-T", "a", "b", "c"}, "install: extra operand 'c'\n" + try_help},
        {"-T with three directories and -d", {"-d", "-T", "x", "y", "z"}, "install: extra operand 'z'\n" + try_help},
        {"missing -t directory",
         {"-t", "nowhere", "a"},
         "install: failed to access 'nowhere': No such file or directory\n"},
        {"missing -t directory two levels deep",
         {"-t", "no/where", "a"},
         "install: failed to access 'no/where': No such file or directory\n"},
        {"-t naming a file", {"-t", "file", "a"}, "install: failed to access 'file': Not a directory\n"},
        {"-t naming a file, with -D", {"-D", "-t", "file", "a"}, "install: failed to access 'file': Not a directory\n"},
        {"-t below a file, with -D",
         {"-D", "-t", "file/sub", "a"},
         "install: failed to access 'file/sub': Not a directory\n"},
        {"last of three is missing", {"a", "b", "nowhere"}, "install: target 'nowhere': No such file or directory\n"},
        {"last of three is missing, with -D",
         {"-D", "a", "b", "no/where"},
         "install: target 'no/where': No such file or directory\n"},
        {"last of three is a file", {"a", "b", "file"}, "install: target 'file': Not a directory\n"},
        // Mode.
        {"invalid mode", {"-m", "0888", "a", "dir"}, "install: invalid mode '0888'\n"},
        {"invalid symbolic mode", {"--mode=u=755", "-t", "dir", "a"}, "install: invalid mode 'u=755'\n"},
        {"empty mode", {"--mode=", "a", "b"}, "install: invalid mode ''\n"},
        {"the target is checked before the mode",
         {"-m", "bad", "a", "b", "nowhere"},
         "install: target 'nowhere': No such file or directory\n"},
        // Strip program, compare mode.
        {"--strip-program without -s warns and goes on",
         {"--strip-program=true", "-o", "4294967296", "a", "dir"},
         "install: WARNING: ignoring --strip-program option as -s option was not specified\n"
         "install: invalid user '4294967296'\n"},
        {"the mode is checked before the strip program",
         {"--strip-program=true", "-m", "9", "a", "dir"},
         "install: invalid mode '9'\n"},
        {"-C with -p",
         {"-C", "-p", "a", "dir"},
         "install: options --compare (-C) and --preserve-timestamps are mutually exclusive\n" + try_help},
        {"-C with -s",
         {"--compare", "--strip", "a", "dir"},
         "install: options --compare (-C) and --strip are mutually exclusive\n" + try_help},
        {"-C with -p and -s: -p first",
         {"-s", "-p", "-C", "a", "dir"},
         "install: options --compare (-C) and --preserve-timestamps are mutually exclusive\n" + try_help},
        {"-C with a set-ID mode warns and goes on",
         {"-C", "-m", "4755", "-o", "-1", "a", "dir"},
         "install: the --compare (-C) option is ignored when you specify a mode with non-permission bits\n"
         "install: invalid user '-1'\n"},
        {"-C with a sticky symbolic mode",
         {"-C", "-m", "+t", "-g", "12x", "a", "dir"},
         "install: the --compare (-C) option is ignored when you specify a mode with non-permission bits\n"
         "install: invalid group '12x'\n"},
        {"the warning follows the mutual exclusions",
         {"-C", "-m", "4755", "-p", "a", "dir"},
         "install: options --compare (-C) and --preserve-timestamps are mutually exclusive\n" + try_help},
        // Owner and group.
        {"owner above 32 bits", {"-o", "4294967296", "a", "dir"}, "install: invalid user '4294967296'\n"},
        {"negative owner", {"-o", "-1", "a", "dir"}, "install: invalid user '-1'\n"},
        {"owner with a trailing letter", {"--owner=12x", "a", "dir"}, "install: invalid user '12x'\n"},
        {"empty owner", {"--owner=", "a", "dir"}, "install: invalid user ''\n"},
        {"unknown owner name", {"-o", "no such user", "a", "dir"}, "install: invalid user 'no such user'\n"},
        {"owner beyond 64 bits",
         {"-o", "99999999999999999999", "a", "dir"},
         "install: invalid user '99999999999999999999'\n"},
        {"owner then group: the owner first", {"-o", "x1", "-g", "x2", "a", "dir"}, "install: invalid user 'x1'\n"},
        {"group above 32 bits", {"-g", "4294967296", "a", "dir"}, "install: invalid group '4294967296'\n"},
        {"negative group", {"-g", " -1", "a", "dir"}, "install: invalid group ' -1'\n"},
        {"group with a trailing letter", {"--group=12x", "a", "dir"}, "install: invalid group '12x'\n"},
        {"empty group", {"-g", "", "a", "dir"}, "install: invalid group ''\n"},
        {"a valid owner, then the group",
         {"-o", "0", "-g", "nosuchgroup", "a", "dir"},
         "install: invalid group 'nosuchgroup'\n"},
        // The security-context options only warn.
        {"context options warn",
         {"--preserve-context", "-Z", "--context", "--context=system_u", "a"},
         "install: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n"
         "install: warning: ignoring --context; it requires an SELinux-enabled kernel\n"
         "install: missing destination file operand after 'a'\n"
             + try_help},
        // The scanner's messages, then the try-help line.
        {"unknown letter", {"-q", "a", "dir"}, "install: invalid option -- 'q'\n" + try_help},
        {"unknown long option", {"--quux=1", "a", "dir"}, "install: unrecognized option '--quux=1'\n" + try_help},
        {"--pres is ambiguous",
         {"--pres", "a", "dir"},
         "install: option '--pres' is ambiguous; possibilities: '--preserve-timestamps' '--preserve-context'\n"
             + try_help},
        {"--stri is ambiguous",
         {"--stri", "a", "dir"},
         "install: option '--stri' is ambiguous; possibilities: '--strip' '--strip-program'\n" + try_help},
        {"--= lists every entry",
         {"--="},
         "install: option '--=' is ambiguous; possibilities: '--backup' '--compare' '--context' '--debug' "
         "'--directory' '--group' '--mode' '--no-target-directory' '--owner' '--preserve-timestamps' "
         "'--preserve-context' '--strip' '--strip-program' '--suffix' '--target-directory' '--verbose' '--help' "
         "'--version'\n"
             + try_help},
        {"unwanted argument",
         {"--verb=1", "a", "dir"},
         "install: option '--verbose' doesn't allow an argument\n" + try_help},
        {"missing long argument", {"a", "dir", "--mode"}, "install: option '--mode' requires an argument\n" + try_help},
        {"missing short argument", {"a", "dir", "-vm"}, "install: option requires an argument -- 'm'\n" + try_help},
        {"the scanner stops at the first bad option",
         {"-t", "dir", "-t", "dir", "-q"},
         "install: multiple target directories specified\n"},
        {"an option after -- is an operand",
         {"--", "-q"},
         "install: missing destination file operand after '-q'\n" + try_help},
    };
    // Taken once, before the first run, so a stray entry made by one case also fails the cases
    // after it. The first label reported is the one that made it.
    const std::vector<std::string> before = listing(work.path());
    for (const refusal &c : cases) {
        run_result r = run(options(c.args));
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        // Catches a destination, backup or leading directory created before the refusal, such as
        // "nowhere" or "no/where" from the target rows, or dir/a from the rows that are refused
        // for an owner.
        EXPECT_EQ(listing(work.path()), before) << c.what;
    }
}

// The same kind of operand is tried with and without the variable, so the test shows that the
// variable, and not the position of -q alone, makes the difference.
TEST_F(install_cmdline, posixly_correct_stops_the_options_at_the_first_operand)
{
    // Without POSIXLY_CORRECT the -q after the operands is an option...
    run_result r = run(options({"a", "-q"}));
    // Here -q comes after the operand a, so this message proves that the scanner went on past the
    // first operand.
    EXPECT_EQ(r.err, "install: invalid option -- 'q'\n" + try_help);
    // ...with it, even empty, an operand that names a missing target directory.
    run_options o = options({"a", "b", "-q"});
    // The value is empty on purpose: being set is what counts, not what the variable holds.
    o.set_env("POSIXLY_CORRECT", "");
    r = run(o);
    EXPECT_EQ(r.status, 1);
    // With options ended at a, the line has three operands. The last of three must be an existing
    // directory, so -q is looked up as a file name and reported missing.
    EXPECT_EQ(r.err, "install: target '-q': No such file or directory\n");
}

// Three forms of the name are told apart: the scanner's prefix, the prefix of install's other
// diagnostics, and the name inside the hint.
TEST_F(install_cmdline, messages_show_the_invocation_name_as_given)
{
    const std::string argv0 = "/opt/tools/bin/install";
    const std::string hint = "Try '/opt/tools/bin/install --help' for more information.\n";
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // The first two rows fail in the scanner and the last two in later checks. All four end in the
    // same hint with the full path, so only the prefix differs between the pairs.
    const row rows[] = {
        // The scanner prints argv[0] whole; diagnostics use the short name.
        {{"-q"}, argv0 + ": invalid option -- 'q'\n" + hint},
        {{"--stri"}, argv0 + ": option '--stri' is ambiguous; possibilities: '--strip' '--strip-program'\n" + hint},
        {{}, "install: missing file operand\n" + hint},
        {{"-C", "-s", "a", "dir"}, "install: options --compare (-C) and --strip are mutually exclusive\n" + hint},
    };
    for (const row &r : rows) {
        run_result result = run(options(r.args, argv0));
        EXPECT_EQ(result.status, 1) << r.err;
        EXPECT_EQ(result.err, r.err);
    }

    // A name ending in .libs/lt-install is trimmed for the hint, not for the scanner.
    run_result result = run(options({"-q"}, "x/.libs/lt-install"));
    // The expected text mixes both rules: the prefix keeps the whole x/.libs/lt-install, while
    // try_help holds plain "install", with the directories and the lt- part gone.
    EXPECT_EQ(result.err, "x/.libs/lt-install: invalid option -- 'q'\n" + try_help);
}

// Checks that a target which exists but cannot be reached is reported with its real reason, and
// not as missing.
TEST_F(install_cmdline, access_refused_to_an_ordinary_user)
{
    REQUIRE_ROOT(); // the drop to uid 65534
    scratch_dir shared(true);
    // The test runs as root, so root owns this directory and mode 0700 denies uid 65534 the search
    // permission. Looking up private/inner then fails with EACCES although inner exists. A mode
    // with search permission for others would let the lookup succeed and the test would lose its
    // point.
    make_dir(shared / "private", 0700);
    make_dir(shared / "private/inner");
    write_file(shared / "a", "alpha\n");
    run_options o = options({"-t", "private/inner", "a"});
    // Replaces the fixture's directory set by options(), since the operands of this run exist only
    // under shared.
    o.cwd = shared.path();
    o.as_nobody = true;
    run_result r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: failed to access 'private/inner': Permission denied\n");
}

// Words are quoted in the locale's marks, file names for the shell.
TEST_F(install_cmdline, invalid_mode_is_quoted_as_a_word)
{
    // 0888 is refused because 8 is not an octal digit. The locale has to be a UTF-8 one for the
    // typographic marks to appear; the table of refusals expects plain ASCII quotes for the same
    // message.
    run_options o = options({"-m", "0888", "a b", "dir"});
    o.set_env("LC_ALL", "en_US.UTF-8");
    run_result r = run(o);
    EXPECT_EQ(r.status, 1);
    // The bytes are U+2018 and U+2019 in UTF-8. The literal is split after \x98 because a
    // hexadecimal escape takes as many hex digits as follow, so the 0888 would otherwise be read
    // as part of the escape.
    EXPECT_EQ(r.err, "install: invalid mode \xE2\x80\x98"
                     "0888\xE2\x80\x99\n");
    // Only the arguments change. LC_ALL stays set from above, so the ASCII quotes expected here
    // come from the other quoting style and not from another locale.
    o.args = {"-o", "x y", "a", "dir"};
    r = run(o);
    EXPECT_EQ(r.err, "install: invalid user 'x y'\n");
}

// Last part of the help text, after the shared footer pieces. It is the same in each locale tried
// below; only the line about translations before it comes and goes.
const std::string footer_documentation = "Full documentation <https://quill-basalt.example.org/install>\n"
                                         "or available locally via: info '(basalt) install invocation'\n";

// Compares the complete help output, so a changed option line, footer or order of the parts fails
// here.
TEST_F(install_cmdline, help_text_and_footer_by_locale)
{
    struct row {
        const char *locale;
        bool translation_line;
    };
    // The translation line is expected for C and German and absent for English. The German run
    // otherwise expects the untranslated text, as it is given no catalogue.
    for (const row &l : {row{"C", true}, row{"en_US.UTF-8", false}, row{"de_DE.UTF-8", true}}) {
        run_options o = options({"--help"}, "/usr/local/bin/install");
        o.set_env("LC_ALL", l.locale);
        run_result r = run(o);
        EXPECT_EQ(r.status, 0) << l.locale;
        EXPECT_EQ(r.err, "") << l.locale;
        // The second argument is argv[0] in full, which the help text shows with its directory,
        // unlike the "install:" prefix of diagnostics.
        EXPECT_EQ(r.out, help_fixture("install", "/usr/local/bin/install") + footer_online
                             + (l.translation_line ? footer_translation : "") + footer_documentation)
            << l.locale;
    }

    // --help wins over everything after it and ignores operands; an abbreviation works.
    run_result r = run(options({"a", "--he", "-q", "--bogus"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help_fixture("install", "install") + footer_online + footer_translation + footer_documentation);
    // -q and --bogus would each print a scanner message if they were reached. An empty standard
    // error shows that scanning ended at --he, which is unambiguous because --help is the only
    // long option that starts that way.
    EXPECT_EQ(r.err, "");
}

// The catalogue translates just two option lines of the help and two messages. The rest must stay
// English, which works only if install looks up each piece under its own msgid and not the help as
// one block.
TEST_F(install_cmdline, help_pieces_are_translated_one_by_one)
{
    REQUIRE_ROOT(); // the catalogue is shown through a private mount
    REQUIRE_CATALOGUES();
    scratch_dir catalog;
    // A message is found only when its msgid equals the program's string byte for byte, including
    // the double spaces and the final newline. A reworded help line therefore has to be changed
    // here and in the two constants below as well.
    compile_catalog(catalog.path(), "de",
                    "msgid \"      --debug         explain how a file is copied.  Implies -v\\n\"\n"
                    "msgstr \"      --debug         DEBUG\\n\"\n\n"
                    "msgid \"  -v, --verbose       print the name of each created file or directory\\n\"\n"
                    "msgstr \"  -v, --verbose       VERBOSE\\n\"\n\n"
                    "msgid \"missing file operand\"\nmsgstr \"Dateioperand fehlt\"\n\n"
                    "msgid \"Try '%s --help' for more information.\\n\"\n"
                    "msgstr \"'%s --help' gibt weitere Informationen.\\n\"\n");
    run_options o = options({"--help"});
    o.set_env("LC_ALL", "de_DE.UTF-8");
    o.catalog_dir = catalog.path();
    run_result r = run(o);
    EXPECT_EQ(r.status, 0);
    std::string expected = help_fixture("install", "install");
    const std::string debug_line = "      --debug         explain how a file is copied.  Implies -v\n";
    const std::string verbose_line = "  -v, --verbose       print the name of each created file or directory\n";
    // Builds the expected text by swapping single lines of the English fixture. If the fixture no
    // longer holds the line, find gives npos and replace throws std::out_of_range, so the test
    // fails instead of comparing with an unchanged text.
    expected.replace(expected.find(debug_line), debug_line.size(), "      --debug         DEBUG\n");
    expected.replace(expected.find(verbose_line), verbose_line.size(), "  -v, --verbose       VERBOSE\n");
    // Only the part before the footer is compared. The length is taken after the replacements,
    // because the translated lines are shorter than the English ones.
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);

    // An empty command line reuses the same locale and catalogue. It shows that the error text and
    // the hint are translated separately, and that %s in the translated hint is filled with the
    // program name.
    o.args = {};
    r = run(o);
    EXPECT_EQ(r.err, "install: Dateioperand fehlt\n'install --help' gibt weitere Informationen.\n");
}

// --version comes first and wins over the --help after it, just as an early --help wins over what
// follows.
TEST_F(install_cmdline, version_text)
{
    run_result r = run(options({"--version", "--help"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    // Splits the output into lines without their newline. The assertion inside requires each line
    // to be ended, the last one included; without it, end + 1 would wrap from npos to 0 and the
    // loop would not finish.
    for (size_t start = 0; start < r.out.size();) {
        size_t end = r.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated line in " << r.out;
        lines.push_back(r.out.substr(start, end - start));
        start = end + 1;
    }
    // Has to be ASSERT and not EXPECT, since the indexing below reads up to lines[6].
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], std::string("install (Quill basalt) ") + BASALT_VERSION);
    EXPECT_EQ(lines[1].rfind("Copyright (C) ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Written by Quill basalt developers.");
}

// A write to /dev/full fails with ENOSPC. Buffered output may meet that error only when it is
// flushed, so install has to check its standard output at exit; otherwise it would return 0 with
// the text lost.
TEST_F(install_cmdline, lost_standard_output_fails_at_exit)
{
    for (const char *option : {"--help", "--version"}) {
        run_options o = options({option});
        o.stdout_mode = output_mode::dev_full;
        run_result r = run(o);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "install: write error: No space left on device\n") << option;
    }
}

// Builds the full refusal of a backup keyword. first_line must bring its own newline. The list of
// valid keywords is the same whether the bad word came from the option or from VERSION_CONTROL, so
// only the first line differs between callers.
std::string keyword_refusal(const std::string &first_line)
{
    return first_line
           + "Valid arguments are:\n"
             "  - 'none', 'off'\n"
             "  - 'simple', 'never'\n"
             "  - 'existing', 'nil'\n"
             "  - 'numbered', 't'\n"
           + try_help;
}

// The backup type is settled after the -d checks and before the operands are counted.
TEST_F(install_cmdline, backup_type_is_checked_in_its_place)
{
    // A null version_control means that the variable is not passed to the run, which differs from
    // passing an empty string.
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *version_control; // null: unset
        std::string err;
    };
    // Several rows pair the bad keyword with no operand, so the keyword message shows that the
    // operand count comes later. "n" is ambiguous because none, never, nil and numbered all begin
    // with it. VERSION_CONTROL matters only when backups are on and no keyword was given, so with
    // no option at all a bad value goes unnoticed and the missing operand is reported.
    const row rows[] = {
        {"bad keyword",
         {"--backup=bogus"},
         nullptr,
         keyword_refusal("install: invalid argument 'bogus' for 'backup type'\n")},
        {"ambiguous keyword",
         {"-b", "--backup=n", "a", "dir"},
         nullptr,
         keyword_refusal("install: ambiguous argument 'n' for 'backup type'\n")},
        {"a later --backup keeps the keyword",
         {"--backup=bogus", "--backup"},
         nullptr,
         keyword_refusal("install: invalid argument 'bogus' for 'backup type'\n")},
        {"VERSION_CONTROL with -b",
         {"-b"},
         "bogus",
         keyword_refusal("install: invalid argument 'bogus' for '$VERSION_CONTROL'\n")},
        {"VERSION_CONTROL with -S",
         {"-S", ".old"},
         "bogus",
         keyword_refusal("install: invalid argument 'bogus' for '$VERSION_CONTROL'\n")},
        {"VERSION_CONTROL without backups is not read", {}, "bogus", "install: missing file operand\n" + try_help},
        {"the -d checks come first",
         {"-d", "-s", "--backup=bogus"},
         nullptr,
         "install: the strip option may not be used when installing a directory\n"},
    };
    for (const row &r : rows) {
        run_options o = options(r.args);
        if (r.version_control != nullptr)
            o.set_env("VERSION_CONTROL", r.version_control);
        run_result result = run(o);
        EXPECT_EQ(result.status, 1) << r.what;
        EXPECT_EQ(result.err, r.err) << r.what;
    }
}

// Which of the four forms a command line means, seen in what it leaves behind.
TEST_F(install_cmdline, run_forms)
{
    // made and modes run in parallel: made[i] must exist with mode modes[i], so both lists need
    // the same length. Leading directories that -D creates are not listed, and their modes are
    // therefore not checked.
    struct row {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> made; // relative to the working directory, with their modes
        std::vector<mode_t> modes;
        // The default lets rows leave the field out. The one row that sets it runs inside dir, so
        // its source is ../a and its made path "a" means dir/a below the scratch directory.
        const char *cwd = ""; // below the scratch directory
    };
    const row rows[] = {
        {"source and new name", {"a", "new"}, {"new"}, {0755}},
        {"source and existing file", {"-m", "644", "a", "file"}, {"file"}, {0644}},
        {"source and existing directory", {"-m", "u=rw,go=r", "a", "dir"}, {"dir/a"}, {0644}},
        {"several sources and a directory", {"a", "b", "dir"}, {"dir/a", "dir/b"}, {0755, 0755}},
        {"-t before the sources", {"-t", "dir", "a", "b"}, {"dir/a", "dir/b"}, {0755, 0755}},
        {"-t as the working directory", {"-t", "./.", "-m", "600", "../a"}, {"a"}, {0600}, "dir"},
        {"-D with a missing -t two levels deep", {"-D", "-t", "x/y", "a", "b"}, {"x/y/a", "x/y/b"}, {0755, 0755}},
        {"-D with a new name", {"-D", "a", "p/q/r"}, {"p/q/r"}, {0755}},
        {"-d", {"-d", "-m", "750", "d1/d2", "d3"}, {"d1/d2", "d3"}, {0750, 0750}},
        {"-T with a file", {"-T", "a", "file"}, {"file"}, {0755}},
        {"mode without -m", {"a", "plain"}, {"plain"}, {0755}},
    };
    for (const row &r : rows) {
        // Each row gets its own directory because these runs succeed and leave files behind. In a
        // shared one, an earlier row's dir/a would already be the destination of a later row.
        scratch_dir place;
        write_file(place / "a", "alpha\n");
        write_file(place / "b", "beta\n");
        write_file(place / "file", "in the way\n");
        make_dir(place / "dir");
        run_options o = options(r.args);
        o.cwd = place / r.cwd;
        run_result result = run(o);
        EXPECT_EQ(result.status, 0) << r.what << ": " << result.err;
        EXPECT_EQ(result.err, "") << r.what;
        const std::string base = o.cwd;
        for (size_t i = 0; i < r.made.size(); ++i) {
            struct stat st;
            // Stops the test when the file is missing, as st would otherwise be read without
            // having been filled.
            ASSERT_EQ(lstat((base + "/" + r.made[i]).c_str(), &st), 0) << r.what << ": " << r.made[i];
            // The mask keeps the set-ID and sticky bits besides the permissions, so an expected
            // 0755 also requires those bits to be clear.
            EXPECT_EQ(st.st_mode & 07777, r.modes[i]) << r.what << ": " << r.made[i];
        }
    }
}

// The three runs build on each other. dest goes from "old" to "alpha" to "beta", and each backup
// holds the content that its run replaced.
TEST_F(install_cmdline, suffix_alone_turns_backups_on)
{
    write_file(work / "dest", "old\n");
    run_result r = run(options({"-S", ".old", "a", "dest"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work / "dest"), "alpha\n");
    EXPECT_EQ(read_file(work / "dest.old"), "old\n");

    // A later --backup without a keyword keeps the earlier one.
    r = run(options({"--backup=numbered", "--backup", "b", "dest"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // A bare --backup that reset the type would leave a simple backup here, dest~, because no
    // numbered one exists yet. The name dest.~1~ proves that the earlier "numbered" was kept.
    EXPECT_EQ(read_file(work / "dest.~1~"), "alpha\n");

    // Without -b, --backup or -S nothing is kept.
    r = run(options({"a", "file"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole directory is compared, so a backup of file under whatever name would show up. The
    // expected names are in byte order, as listing() sorts them: dest.old precedes dest.~1~
    // because 'o' sorts before '~'.
    EXPECT_EQ(listing(work.path()),
              (std::vector<std::string>{"a", "b", "dest", "dest.old", "dest.~1~", "dir", "file"}));
}

// -s resets SIGCHLD: started with it ignored, install still sees each strip program's
// exit status. The launcher shell ignores the signal and execs our install in its place.
TEST_F(install_cmdline, strip_waits_even_when_started_with_sigchld_ignored)
{
    write_file(work / "strip-ok", "#!/bin/sh\necho stripped >> \"$1\"\n", 0755);
    write_file(work / "strip-fails", "#!/bin/sh\nexit 3\n", 0755);
    struct row {
        const char *strip;
        int status;
        std::string err;
    };
    for (const row &r :
         {row{"strip-ok", 0, ""}, row{"strip-fails", 1, "install: strip process terminated abnormally\n"}}) {
        run_options o;
        o.program = "/bin/bash"; // dash does not pass an ignored SIGCHLD on
        // After -c and its script, the shell takes the next word as $0 and the rest as $@, so exec
        // "$0" "$@" runs install with the remaining options. An ignored signal stays ignored
        // across exec. With SIGCHLD ignored the kernel discards a child's status and waitpid fails
        // with ECHILD, which would hide the result of both scripts.
        o.args = {
            "-c", "trap '' CHLD; exec \"$0\" \"$@\"", install_program(), "-s", "--strip-program=" + work / r.strip,
            "a",  std::string("out-") + r.strip};
        o.cwd = work.path();
        run_result result = run(o);
        // exec replaces the shell, so this status is install's own. The two rows together show
        // that a success is not taken for a failure, nor a failure for a success.
        EXPECT_EQ(result.status, r.status) << r.strip;
        EXPECT_EQ(result.err, r.err) << r.strip;
    }
    // The copied text followed by the appended line shows that the strip program worked on the
    // installed copy.
    EXPECT_EQ(read_file(work / "out-strip-ok"), "alpha\nstripped\n");
}

// Owner and group as numbers: observed on an installed file.
TEST_F(install_cmdline, numeric_owner_and_group)
{
    // Only root may give files to other owners. It also makes 0 the expected value for whichever
    // of owner and group a row leaves out.
    REQUIRE_ROOT();
    struct row {
        std::vector<std::string> args;
        uid_t uid;
        gid_t gid;
    };
    // The prefix selects the base: 010 is octal 8, 0x10 is 16 and 0X11 is 17. Leading blanks and a
    // plus sign are accepted. 4294967295 is the largest 32-bit value and equals (uid_t)-1, which
    // chown takes as "leave unchanged", so the file keeps 0. One more, 4294967296, is among the
    // refusals above.
    const row rows[] = {
        {{"-o", "010"}, 8, 0},        {{"-o", "0x10"}, 16, 0},         {{"--owner= \t 7"}, 7, 0},
        {{"-o", "+12"}, 12, 0},       {{"-o", "4294967295"}, 0, 0}, // all ones: the owner stays
        {{"-o", "nobody"}, 65534, 0}, {{"-g", "010"}, 0, 8},           {{"-g", "0X11", "-o", "9"}, 9, 17},
        {{"-g", "4294967295"}, 0, 0}, {{"--group=nogroup"}, 0, 65534},
    };
    int n = 0;
    for (const row &r : rows) {
        // A new destination for each row keeps the owner set by one row from being mistaken for
        // the result of the next.
        const std::string dest = "copy" + std::to_string(n++);
        std::vector<std::string> args = r.args;
        args.push_back("a");
        args.push_back(dest);
        run_result result = run(options(args));
        EXPECT_EQ(result.status, 0) << dest << ": " << result.err;
        EXPECT_EQ(result.err, "") << dest;
        struct stat st;
        ASSERT_EQ(lstat((work / dest).c_str(), &st), 0) << dest;
        // Both ids are checked in each row, so setting only the owner must leave the group alone
        // and the other way round.
        EXPECT_EQ(st.st_uid, r.uid) << dest;
        EXPECT_EQ(st.st_gid, r.gid) << dest;
    }
}

} // namespace
