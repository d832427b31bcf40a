// SPDX-License-Identifier: MIT
// install's directory work as a user meets it: -d trees with their modes, owners and
// verbose lines, existing directories adjusted only where they differ, the failures and
// their messages, -D ancestors before a copy, the child-process fall-back when the
// working directory cannot be opened, and the same as an ordinary user.
#include "install_file_support.hpp"
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace basalt_test;
using install_file_test::exists;
using install_file_test::install;
using install_file_test::install_options;
using install_file_test::status_of;
using install_file_test::write_script;

namespace
{

// The mask drops the file type and keeps the nine permission bits plus set-user-ID, set-group-ID
// and sticky, so a set-group-ID directory reads as 02755 and not as 0755.
mode_t mode_of(const std::string &path)
{
    return status_of(path).st_mode & 07777;
}

// Modes are compared as text so that a failed expectation shows them in octal: 0755 becomes "0755"
// and 02755 becomes "02755".
std::string octal(mode_t mode)
{
    std::ostringstream s;
    s << "0" << std::oct << mode;
    return s.str();
}

// The verbose line for a directory, as printed under the invocation name argv0.
std::string creating(const std::string &argv0, const std::string &name)
{
    return argv0 + ": creating directory '" + name + "'\n";
}

// Runs install under the fault shim, with the calls that make directories or change
// owners and modes logged; the lines of the log are handed back.
struct logged_run {
    run_result result;
    // One line for each logged call, in log order, with the call name first, then its arguments
    // and result, as in "mkdir p 0755 = 0".
    std::vector<std::string> calls;
};

// A call that is not named here leaves no line in the log, so a helper or test that looks for a
// further call needs it added. fork is in the list for the tests that count child processes.
const char *const changing_calls = "mkdir,mkdirat,chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown,fork";

// The options come by value, so the settings added here do not reach the caller's copy. An empty
// faults string only logs, and BASALT_FAULT is then not set here.
logged_run run_logged(const scratch_dir &dir, run_options o, const std::string &faults = "")
{
    std::string log = dir / "calls.log";
    // A log left by an earlier run in the same scratch directory would add its calls to this one;
    // the child-process test runs install twice in one directory.
    unlink(log.c_str());
    o.preload = fault_shim();
    o.set_env("BASALT_FAULT_LOG", log);
    o.set_env("BASALT_FAULT_LOG_CALLS", changing_calls);
    if (!faults.empty())
        o.set_env("BASALT_FAULT", faults);
    logged_run r{run(o), {}};
    // A run without a log file counts as one that made none of the logged calls, which is not an
    // error here.
    std::istringstream lines(exists(log) ? read_file(log) : "");
    for (std::string line; std::getline(lines, line);)
        r.calls.push_back(line);
    return r;
}

// The logged calls that change an owner or a mode.
std::vector<std::string> changes_in(const std::vector<std::string> &calls)
{
    // Works on the start of each line: "ch" takes chmod and chown, "fch" their descriptor and at
    // variants, "lch" lchown. The mkdir and fork lines match none of the three and are dropped.
    std::vector<std::string> changes;
    for (const std::string &call : calls)
        if (call.rfind("ch", 0) == 0 || call.rfind("fch", 0) == 0 || call.rfind("lch", 0) == 0)
            changes.push_back(call);
    return changes;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// The calls whose log line starts with name.
size_t count_calls(const std::vector<std::string> &calls, const std::string &name)
{
    // The space after the name makes the match whole, so counting mkdir would not take in mkdirat
    // lines. Each comparison adds 0 or 1.
    size_t n = 0;
    for (const std::string &call : calls)
        n += call.rfind(name + " ", 0) == 0;
    return n;
}

} // namespace

// Checks each row with a relative and an absolute operand, which build separate trees in one
// scratch directory. The output must list the three directories from the outermost inwards, and -m
// must reach the last one only.
TEST(install_dirs, three_levels_made_outermost_first)
{
    struct row {
        std::vector<std::string> options;
        // An empty value also settles the prefix expected in the verbose lines, since the same
        // string goes to the run and to creating().
        std::string argv0; // empty: the program's absolute name
        mode_t last_mode;
        bool verbose;
    };
    const row rows[] = {
        {{"-v", "-m", "750"}, "", 0750, true},
        {{"-v"}, "some/dir/inst", 0755, true}, // the verbose prefix is argv[0] as invoked
        {{"-m", "700"}, "", 0700, false},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        for (const std::string &name : {std::string("a/b/c"), dir / "x/y/z"}) {
            std::string argv0 = r.argv0.empty() ? install_program() : r.argv0;
            SCOPED_TRACE(argv0 + " " + name);
            run_options o = install_options(dir.path(), r.options);
            o.args.insert(o.args.end(), {"-d", name});
            o.argv0 = argv0;
            run_result res = run(o);
            EXPECT_EQ(res.status, 0);
            EXPECT_EQ(res.err, "");
            // Cutting four and two characters works only while the last two components are one
            // letter long: "a/b/c" gives "a" and "a/b". Longer names in the list above would need
            // another way to split them.
            std::string first = name.substr(0, name.size() - 4), second = name.substr(0, name.size() - 2);
            EXPECT_EQ(res.out,
                      r.verbose ? creating(argv0, first) + creating(argv0, second) + creating(argv0, name) : "");
            // install runs in the scratch directory but the test process need not, so a relative
            // name gets the directory put in front before its mode is read. An absolute name is
            // used as it is.
            std::string base = name[0] == '/' ? "" : dir.path() + "/";
            // The ancestors stay at 0755 even in the row with -m 700, where only the last
            // directory becomes 0700.
            EXPECT_EQ(octal(mode_of(base + first)), "0755");
            EXPECT_EQ(octal(mode_of(base + second)), "0755");
            EXPECT_EQ(octal(mode_of(base + name)), octal(r.last_mode));
        }
    }
}

// Checks the resulting mode and also whether install made a change call at all. The mode alone
// cannot tell a directory left alone from one set again to the value it had.
TEST(install_dirs, existing_directory_changed_only_where_it_differs)
{
    REQUIRE_ROOT(); // the rows with -o and -g name root's own IDs
    struct row {
        mode_t initial;
        std::vector<std::string> options;
        // For a symbolic mode this builds on the initial one: 0755 with g+w is 0755 | 0020 = 0775,
        // and a start at 0775 already has the bit.
        mode_t expected;
        // True when at least one call of the chmod or chown families is expected in the log.
        // Directory creation does not count.
        bool changed;
    };
    const row rows[] = {
        {02755, {"-m", "755"}, 02755, false}, // four digits leave the set-ID bits alone
        {02755, {"-m", "00755"}, 0755, true}, // five digits clear them
        {02700, {"-m", "755"}, 02755, true},
        {0700, {}, 0755, true},
        {0755, {}, 0755, false},
        {02755, {}, 0755, true},           // without -m every bit is determined
        {0755, {"-m", "g+w"}, 0775, true}, // only the named bit changes
        {0775, {"-m", "g+w"}, 0775, false},
        {0755, {"-m", "755", "-o", "0", "-g", "0"}, 0755, false}, // owner and group already right
    };
    for (const row &r : rows) {
        scratch_dir dir;
        make_dir(dir / "d", r.initial);
        run_options o = install_options(dir.path(), r.options);
        o.args.insert(o.args.end(), {"-d", "d"});
        logged_run res = run_logged(dir, o);
        SCOPED_TRACE(octal(r.initial) + " " + joined(o.args) + joined(res.calls));
        EXPECT_EQ(res.result.status, 0);
        EXPECT_EQ(res.result.err, "");
        EXPECT_EQ(octal(mode_of(dir / "d")), octal(r.expected));
        // An empty list of changes is the proof for the unchanged rows: 0755 without options would
        // end as 0755 even after a needless chmod.
        EXPECT_EQ(!changes_in(res.calls).empty(), r.changed);
    }
}

TEST(install_dirs, new_directory_is_closed_until_owner_and_mode_are_set)
{
    REQUIRE_ROOT();
    struct row {
        std::vector<std::string> options;
        const char *creation_mode;
        std::vector<std::string> changes; // call names of the changes, in order
        mode_t final_mode;
        uid_t owner;
    };
    const row rows[] = {
        // Owner-only access until the owner is given, then the mode.
        {{"-o", "65534"}, "0700", {"fchownat", "fchmod"}, 0755, 65534},
        {{"-g", "65534", "-m", "770"}, "0700", {"fchownat", "fchmod"}, 0770, 0},
        // Special bits to come: no write access for others meanwhile.
        {{"-m", "2777"}, "02755", {"fchmod"}, 02777, 0},
        // Nothing left to do after the mkdir.
        {{"-m", "750"}, "0750", {}, 0750, 0},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        run_options o = install_options(dir.path(), r.options);
        o.args.insert(o.args.end(), {"-d", "p/new"});
        logged_run res = run_logged(dir, o);
        SCOPED_TRACE(joined(o.args) + joined(res.calls));
        EXPECT_EQ(res.result.status, 0);
        EXPECT_EQ(res.result.err, "");
        ASSERT_GE(res.calls.size(), 2u);
        EXPECT_EQ(res.calls[0], "mkdir p 0755 = 0");
        EXPECT_EQ(res.calls[1], std::string("mkdir new ") + r.creation_mode + " = 0");
        std::vector<std::string> changes = changes_in(res.calls);
        ASSERT_EQ(changes.size(), r.changes.size());
        for (size_t i = 0; i < changes.size(); ++i)
            EXPECT_EQ(changes[i].substr(0, changes[i].find(' ')), r.changes[i]);
        EXPECT_EQ(octal(mode_of(dir / "p/new")), octal(r.final_mode));
        EXPECT_EQ(status_of(dir / "p/new").st_uid, r.owner);
        EXPECT_EQ(status_of(dir / "p").st_uid, 0u) << "ancestors keep the installing user";
    }
}

// Puts each bad operand between two good ones. A file in the place of an ancestor gives "Not a
// directory" and names that ancestor, while a file as the last component gives "File exists".
TEST(install_dirs, failures_name_the_operand_and_later_ones_are_handled)
{
    scratch_dir dir;
    make_dir(dir / "a");
    write_file(dir / "a/file", "");
    write_file(dir / "plain", "");
    struct row {
        std::string operand;
        std::string err;
    };
    // In the first row the message stops at 'a/file', the component that could not be entered, and
    // not at the full operand 'a/file/b/c'.
    const row rows[] = {
        {"a/file/b/c", "install: cannot create directory 'a/file': Not a directory\n"},
        {"plain", "install: cannot create directory 'plain': File exists\n"},
        {"a/file", "install: cannot create directory 'a/file': File exists\n"},
        {dir / "plain/x", "install: cannot create directory '" + dir / "plain" + "': Not a directory\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.operand);
        run_result res = install(dir.path(), {"-d", "ok1", r.operand, "ok2/sub"});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        EXPECT_TRUE(exists(dir / "ok1"));
        EXPECT_TRUE(exists(dir / "ok2/sub")) << "the next operand is still handled";
        // The regular file must keep its 0644: applying the default directory mode of 0755 to an
        // existing name without checking its type would show here.
        EXPECT_EQ(octal(mode_of(dir / "a/file")), "0644");
        // The rows share one scratch directory, so the good trees are removed to make the next row
        // create them itself.
        basalt_test::remove_tree(dir / "ok1");
        basalt_test::remove_tree(dir / "ok2");
    }
}

// A final directory that mkdir refuses and that is not there afterwards is reported as
// not created, with mkdir's reason, not as a failed change of its owner or mode.
TEST(install_dirs, directory_that_cannot_be_made_is_reported_as_such)
{
    struct row {
        std::vector<std::string> options;
        const char *fault;
        bool as_nobody; // in a directory of root's, mode 0755
        const char *error;
    };
    const row rows[] = {
        {{}, "mkdir:EROFS:path=new", false, "Read-only file system"},
        {{"-o", std::to_string(getuid()), "-m", "700"}, "mkdir:EIO:path=new", false, "Input/output error"},
        {{}, "", true, "Permission denied"},
        {{"-m", "3755"}, "", true, "Permission denied"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(joined(r.options) + r.fault);
        if (r.as_nobody)
            REQUIRE_ROOT(); // to run as 65534
        scratch_dir dir(true);
        make_dir(dir / "ro", 0755);
        run_options o = install_options(dir.path(), r.options);
        o.args.insert(o.args.end(), {"-d", "ro/new", "next"});
        o.as_nobody = r.as_nobody;
        if (*r.fault != '\0') {
            o.preload = fault_shim();
            o.set_env("BASALT_FAULT", r.fault);
        }
        run_result res = run(o);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, std::string("install: cannot create directory 'ro/new': ") + r.error + "\n");
        EXPECT_FALSE(exists(dir / "ro/new"));
        EXPECT_TRUE(exists(dir / "next")) << "the next operand is still handled";
    }
}

TEST(install_dirs, dot_components_and_mixed_operands)
{
    scratch_dir dir;
    // install starts in w, one level below the scratch directory, so that "../w/t" leads out and
    // back in while staying inside the scratch tree.
    make_dir(dir / "w");
    const std::string p = install_program();
    // "." is neither made nor entered, ".." entered without being made; every relative
    // operand counts from the starting directory, whatever came before it.
    run_options o =
        install_options(dir / "w", {"-v", "-d", "./x/./y/../z", dir / "abs1/q", "r/s", dir / "abs2", "../w/t"});
    run_result res = run(o);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    // The announced names keep the operand's spelling, dots included. For "../w/t" only the last
    // component is announced, because w is already there.
    EXPECT_EQ(res.out, creating(p, "./x") + creating(p, "./x/./y") + creating(p, "./x/./y/../z")
                           + creating(p, dir / "abs1") + creating(p, dir / "abs1/q") + creating(p, "r")
                           + creating(p, "r/s") + creating(p, dir / "abs2") + creating(p, "../w/t"));
    for (const char *made : {"w/x/y", "w/x/z", "abs1/q", "w/r/s", "abs2", "w/t"})
        EXPECT_TRUE(exists(dir / made)) << made;
    EXPECT_FALSE(exists(dir / "w/z")) << "z is made in x, the directory that \"y/..\" leads back to";
}

// Compares runs with none, some and all of the ancestors present, then a missing -t directory with
// two sources. Only the missing directories may be announced, and that must come before the output
// of the copy.
TEST(install_dirs, leading_directories_before_a_copy)
{
    struct row {
        const char *what;
        std::vector<std::string> existing; // directories there before, mode 0700
        std::vector<std::string> args;
        std::vector<std::string> announced;
        std::vector<std::pair<std::string, std::string>> installed; // destination, source
    };
    const row rows[] = {
        {"two missing levels", {}, {"-D", "src", "d1/d2/dst"}, {"d1", "d1/d2"}, {{"d1/d2/dst", "src"}}},
        {"one missing level", {"d1"}, {"-D", "src", "d1/d2/dst"}, {"d1/d2"}, {{"d1/d2/dst", "src"}}},
        {"all there", {"d1", "d1/d2"}, {"-D", "src", "d1/d2/dst"}, {}, {{"d1/d2/dst", "src"}}},
        {"missing -t directory",
         {},
         {"-D", "-t", "t1/t2", "src", "src2"},
         {"t1", "t1/t2"},
         {{"t1/t2/src", "src"}, {"t1/t2/src2", "src2"}}},
    };
    const std::string p = install_program();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "src", "one\n");
        write_file(dir / "src2", "two\n");
        for (const std::string &d : r.existing)
            make_dir(dir / d, 0700);
        run_options o = install_options(dir.path(), {"-v"});
        o.args.insert(o.args.end(), r.args.begin(), r.args.end());
        run_result res = run(o);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        std::string lines;
        for (const std::string &d : r.announced) {
            lines += creating(p, d);
            EXPECT_EQ(octal(mode_of(dir / d)), "0755") << d;
        }
        // The directory lines must open the output. When all ancestors exist, lines is empty, this
        // check passes trivially, and the search below then covers the whole output.
        EXPECT_EQ(res.out.substr(0, lines.size()), lines);
        EXPECT_EQ(res.out.find("creating directory", lines.size()), std::string::npos) << res.out;
        for (const std::string &d : r.existing)
            EXPECT_EQ(octal(mode_of(dir / d)), "0700") << "an existing ancestor is left alone";
        for (const auto &[destination, source] : r.installed)
            EXPECT_EQ(read_file(dir / destination), read_file(dir / source)) << destination;
    }
}

// With -D, a file in the way of an ancestor is a creation failure. A -t operand that is itself a
// file gives the access failure instead, with or without -D.
TEST(install_dirs, leading_directory_failures)
{
    scratch_dir dir;
    write_file(dir / "src", "one\n");
    write_file(dir / "file", "");
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"-D", "src", "file/sub/dst"}, "install: cannot create directory 'file': Not a directory\n"},
        {{"-D", "-t", "file", "src"}, "install: failed to access 'file': Not a directory\n"},
        {{"-t", "file", "src"}, "install: failed to access 'file': Not a directory\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(joined(r.args));
        run_result res = install(dir.path(), r.args);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, "");
        // The file in the way must still be empty, so a run that took it for the destination and
        // copied src over it would fail here.
        EXPECT_EQ(read_file(dir / "file"), "");
    }
}

TEST(install_dirs, working_directory_kept_for_relative_names_only)
{
    // The strip program runs in install's working directory at the time of the copy.
    struct row {
        bool absolute_source, absolute_destination;
        const char *strip_runs_in; // relative to the scratch directory
    };
    const row rows[] = {
        {true, true, "d1/d2"}, // nothing depends on the working directory: not restored
        {false, true, "."},
        {true, false, "."},
        {false, false, "."},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "src", "one\n");
        std::string strip = dir / "strip-pwd";
        // The log has an absolute name, as a relative one would land in whichever directory the
        // script happens to run in.
        write_script(strip, "pwd > '" + dir / "pwd.log" + "'\n");
        std::string source = r.absolute_source ? dir / "src" : "src";
        std::string destination = r.absolute_destination ? dir / "d1/d2/dst" : "d1/d2/dst";
        SCOPED_TRACE(source + " " + destination);
        run_result res = install(dir.path(), {"-D", "-s", "--strip-program=" + strip, source, destination});
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(read_file(dir / "d1/d2/dst"), "one\n");
        // The conversion to std::string makes this a comparison of text; two const char pointers
        // would be compared by address.
        std::string expected = std::string(r.strip_runs_in) == "." ? dir.path() : dir / r.strip_runs_in;
        EXPECT_EQ(read_file(dir / "pwd.log"), expected + "\n");
    }
}

// When "." cannot be opened, the directory changes happen in a child process that ends
// when the next relative name comes; its status becomes install's.
TEST(install_dirs, work_moves_to_a_child_when_the_directory_cannot_be_saved)
{
    const std::string refuse_dot = "open:EACCES:path=.";
    {
        scratch_dir dir;
        write_file(dir / "file", "");
        run_options o = install_options(dir.path(), {"-d", "a/b", "file/x", "c/d", "e/f"});
        logged_run res = run_logged(dir, o, refuse_dot);
        EXPECT_EQ(res.result.status, 1) << "a child's failure is the run's failure";
        EXPECT_EQ(res.result.err, "install: cannot create directory 'file': Not a directory\n");
        for (const char *made : {"a/b", "c/d", "e/f"})
            EXPECT_TRUE(exists(dir / made)) << made;
        // One child for each relative name but the last, which needs no coming back.
        EXPECT_EQ(count_calls(res.calls, "fork"), 2 * 3u) << joined(res.calls);
    }
    {
        scratch_dir dir;
        write_file(dir / "file", "");
        const std::string p = install_program();
        // Every verbose line is written exactly once: the parent's ("a", made before
        // the first child starts, and "c") and the children's ("a/b"), also when a
        // child reports a failure.
        run_options o = install_options(dir.path(), {"-v", "-d", "a/b", "file/x", "c"});
        logged_run res = run_logged(dir, o, refuse_dot);
        EXPECT_EQ(res.result.status, 1);
        EXPECT_EQ(res.result.out, creating(p, "a") + creating(p, "a/b") + creating(p, "c"));
        EXPECT_TRUE(exists(dir / "a/b"));
        EXPECT_TRUE(exists(dir / "c"));
    }
    {
        scratch_dir dir;
        write_file(dir / "src", "one\n");
        const std::string p = install_program();
        run_options o = install_options(dir.path(), {"-v", "-D", "src", "d1/d2/dst"});
        logged_run res = run_logged(dir, o, refuse_dot);
        EXPECT_EQ(res.result.status, 0);
        EXPECT_EQ(res.result.err, "");
        EXPECT_EQ(res.result.out, creating(p, "d1") + creating(p, "d1/d2") + "'src' -> 'd1/d2/dst'\n");
        EXPECT_EQ(count_calls(res.calls, "fork"), 2u) << joined(res.calls);
        EXPECT_EQ(read_file(dir / "d1/d2/dst"), "one\n") << "the parent copies after the child made the ancestors";

        run_options failing = install_options(dir.path(), {"-D", "src", "src/sub/dst"});
        res = run_logged(dir, failing, refuse_dot);
        EXPECT_EQ(res.result.status, 1);
        EXPECT_EQ(res.result.err, "install: cannot create directory 'src': Not a directory\n")
            << "reported once, by the child";
    }
    {
        // Lost verbose lines fail the run and are reported once, whether the child
        // alone lost its lines (d1 exists, the child makes d1/d2) or the parent had
        // lost its own before.
        const std::vector<std::string> runs[] = {{"-v", "-D", "src", "d1/d2/dst"}, {"-v", "-d", "a/b", "c"}};
        for (const std::vector<std::string> &args : runs) {
            SCOPED_TRACE(joined(args));
            scratch_dir dir;
            write_file(dir / "src", "one\n");
            make_dir(dir / "d1");
            run_options o = install_options(dir.path(), args);
            o.stdout_mode = output_mode::dev_full;
            logged_run res = run_logged(dir, o, refuse_dot);
            EXPECT_EQ(res.result.status, 1);
            EXPECT_EQ(res.result.err, "install: write error: No space left on device\n");
            EXPECT_TRUE(exists(dir / (args[1] == "-D" ? "d1/d2" : "a/b")));
        }
    }
}

// The same for real: another user running install -v -D -t from a working directory it
// cannot search, with every name absolute. The child makes the directories and prints
// their lines; nothing is lost or printed twice.
TEST(install_dirs, verbose_lines_of_the_child_as_another_user)
{
    REQUIRE_ROOT(); // to run as 65534 in a directory it cannot search
    scratch_dir shared(true);
    make_dir(shared / "closed", 0700);
    write_file(shared / "src", "one\n");
    run_options o = install_options(shared / "closed", {"-v", "-D", "-t", shared / "t1/t2", shared / "src"});
    o.as_nobody = true;
    run_result res = run(o);
    const std::string p = install_program();
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.out, creating(p, shared / "t1") + creating(p, shared / "t1/t2") + "'" + shared / "src" + "' -> '"
                           + shared / "t1/t2/src" + "'\n");
    EXPECT_EQ(read_file(shared / "t1/t2/src"), "one\n");
}

// When the working directory can be neither kept open (no descriptor left) nor left to
// a child (no process left), a relative operand after an absolute one cannot be made
// from the starting directory: it fails, and is never made in the absolute one's.
TEST(install_dirs, relative_operand_after_a_lost_working_directory)
{
    struct row {
        const char *what;
        std::string limit; // shell text run before install
        std::string faults;
        std::string error;
    };
    std::vector<row> rows = {
        {"no descriptor left", "", "open:EMFILE:path=.", "Too many open files"},
        {"no fork", "", "open:EACCES:path=.,fork:EAGAIN", "Resource temporarily unavailable"},
    };
#ifndef BASALT_SANITIZED // the sanitizers' runtime does not start under such a limit
    rows.push_back({"three descriptors", "ulimit -n 3 && ", "", "Too many open files"});
#endif
    const std::string p = install_program();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        for (const char *d : {"abs", "abs/c", "start"})
            make_dir(dir / d);
        run_options o;
        o.program = "/bin/sh";
        o.args = {"-c", r.limit + "exec \"$0\" \"$@\"", p, "-v", "-d", dir / "abs/c/d", "e"};
        o.cwd = dir / "start";
        o.stdin_mode = input_mode::closed; // the descriptor the saved directory would take
        if (!r.faults.empty()) {
            o.preload = fault_shim();
            o.set_env("BASALT_FAULT", r.faults);
        }
        run_result res = run(o);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, "install: cannot create directory 'e': " + r.error + "\n");
        EXPECT_EQ(res.out, creating(p, dir / "abs/c/d"));
        EXPECT_TRUE(exists(dir / "abs/c/d"));
        EXPECT_FALSE(exists(dir / "abs/c/e")) << "made in the directory of the absolute operand";
        EXPECT_FALSE(exists(dir / "abs/c/d/e"));
    }
}

// Runs install as uid 65534 on new directories, on its own ones with various modes, and on changes
// that it has no right to make. In the failing rows the expected mode equals the initial one, so
// nothing may have changed.
TEST(install_dirs, ordinary_user_adjusts_its_own_directories)
{
    REQUIRE_ROOT(); // to hand directories to uid 65534 and root
    // The rows for new directories need a scratch directory in which uid 65534 can create entries.
    scratch_dir dir(true);
    struct row {
        const char *name;
        bool existing; // made beforehand with this mode and owner
        // This and the owner are read only for existing directories; the zeros in the other rows
        // have no effect.
        mode_t initial;
        uid_t initial_owner;
        std::vector<std::string> options;
        int status;
        mode_t expected;
        std::string err;
    };
    const row rows[] = {
        {"new1/new2", false, 0, 0, {"-m", "700"}, 0, 0700, ""},
        {"new3", false, 0, 0, {"-m", "3755"}, 0, 03755, ""},
        {"own700", true, 0700, 65534, {"-m", "755"}, 0, 0755, ""},
        {"own755", true, 0755, 65534, {"-m", "700"}, 0, 0700, ""},
        // Neither readable nor searchable: still changed.
        {"own000", true, 0000, 65534, {"-m", "700"}, 0, 0700, ""},
        {"own300", true, 0300, 65534, {"-m", "755"}, 0, 0755, ""},
        {"roots",
         true,
         0755,
         0,
         {"-m", "700"},
         1,
         0755,
         "install: cannot change permissions of 'roots': Operation not permitted\n"},
        {"mine",
         true,
         0755,
         65534,
         {"-o", "0"},
         1,
         0755,
         "install: cannot change owner and permissions of 'mine': Operation not permitted\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = dir / r.name;
        if (r.existing) {
            make_dir(path, r.initial);
            // The same number serves as user and group. A directory with the wrong owner would
            // make the row meaningless, so a failure here ends the test.
            ASSERT_EQ(chown(path.c_str(), r.initial_owner, r.initial_owner), 0);
        }
        run_options o = install_options(dir.path(), r.options);
        o.args.insert(o.args.end(), {"-d", r.name});
        o.as_nobody = true;
        run_result res = run(o);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(octal(mode_of(path)), octal(r.expected));
        // A directory that install made belongs to the user it ran as, 65534. An existing one
        // keeps its owner, also after the refused -o 0.
        EXPECT_EQ(status_of(path).st_uid, r.existing ? r.initial_owner : 65534u);
    }
}

// Refusing the open of "sub" leaves install without a descriptor for the directory, so it has to
// change the owner through a name. Both expected log lines use ".", which means it does so from
// inside the directory.
TEST(install_dirs, adjusted_by_name_when_the_directory_cannot_be_opened)
{
    REQUIRE_ROOT();
    struct row {
        bool existing;
        // The -1 is the group argument and leaves the group as it is, since only -o is given.
        const char *change_call; // how the owner is changed: a new directory is not followed
    };
    for (const row &r : {row{false, "lchown . 65534 -1 = 0"}, row{true, "chown . 65534 -1 = 0"}}) {
        SCOPED_TRACE(r.existing ? "existing" : "new");
        scratch_dir dir;
        make_dir(dir / "p");
        // 0700 differs from the requested 0750, so the existing directory needs a new mode as well
        // as a new owner.
        if (r.existing)
            make_dir(dir / "p/sub", 0700);
        run_options o = install_options(dir.path(), {"-d", "-o", "65534", "-m", "750", "p/sub"});
        logged_run res = run_logged(dir, o, "open:EACCES:path=sub");
        SCOPED_TRACE(joined(res.calls));
        EXPECT_EQ(res.result.status, 0);
        EXPECT_EQ(res.result.err, "");
        std::vector<std::string> changes = changes_in(res.calls);
        ASSERT_FALSE(changes.empty());
        // Only the first change is compared, which fixes that the owner comes before the mode; the
        // final mode is checked below.
        EXPECT_EQ(changes[0], r.change_call);
        EXPECT_EQ(octal(mode_of(dir / "p/sub")), "0750");
        EXPECT_EQ(status_of(dir / "p/sub").st_uid, 65534u);
    }
}
