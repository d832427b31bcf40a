// SPDX-License-Identifier: MIT
// install's backups end to end: the backup type from -b, --backup and VERSION_CONTROL,
// the suffix from -S and SIMPLE_BACKUP_SUFFIX, numbered names next to earlier backups,
// the backup's full name in the verbose line, the rename without renameat2, and a
// directory whose numbered backups cannot be read.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

struct environment_setting {
    const char *name;
    const char *value;
};

} // namespace

// Installs a (holding "new") over f (holding "old") in a directory that also holds the
// listed earlier backups (each holding its own name).
TEST(install_backup, backup_names_by_type_and_suffix)
{
    struct row {
        std::vector<std::string> options;
        std::vector<environment_setting> env;
        std::vector<std::string> existing;
        const char *backup; // nullptr: no backup is made
    };
    const row rows[] = {
        {{"-b"}, {}, {}, "f~"},
        {{"-b"}, {}, {"f.~1~"}, "f.~2~"},
        {{"-b"}, {}, {"f~"}, "f~"}, // the older simple backup is replaced
        {{"--backup=t"}, {}, {}, "f.~1~"},
        {{"--backup=t"}, {}, {"f.~1~", "f.~2~", "f.~10~"}, "f.~11~"},
        {{"--backup=numbered"}, {}, {"f.~9~"}, "f.~10~"},
        {{"--backup=t"}, {}, {"f.~0~", "f.~01~", "f.~3~x", "f.~~"}, "f.~1~"},
        {{"--backup=nil"}, {}, {"f~"}, "f~"},
        {{"--backup=simple"}, {}, {"f.~3~"}, "f~"},
        {{"--backup"}, {{"VERSION_CONTROL", "t"}}, {}, "f.~1~"},
        {{"-b"}, {{"VERSION_CONTROL", "nu"}}, {"f.~4~"}, "f.~5~"},
        {{"-b"}, {{"VERSION_CONTROL", ""}}, {}, "f~"},
        {{"-b"}, {{"VERSION_CONTROL", "off"}}, {}, nullptr},
        {{"--backup=none"}, {}, {}, nullptr},
        {{"--backup=existing"}, {{"VERSION_CONTROL", "bogus"}}, {}, "f~"}, // not read
        {{"-S", ".bak"}, {}, {}, "f.bak"},
        {{"-b"}, {{"SIMPLE_BACKUP_SUFFIX", ".orig"}}, {}, "f.orig"},
        {{"-S", ".bak"}, {{"SIMPLE_BACKUP_SUFFIX", ".orig"}}, {}, "f.bak"},
        {{"-S", "/bak"}, {}, {}, "f~"},
        {{"-S", "a/b"}, {}, {}, "f~"},
        {{"-b"}, {{"SIMPLE_BACKUP_SUFFIX", "/bak"}}, {}, "f~"},
        {{"--backup=simple", "-S", ""}, {}, {}, "f~"},
    };
    for (const row &r : rows) {
        std::ostringstream label;
        for (const std::string &o : r.options)
            label << o << ' ';
        for (const environment_setting &e : r.env)
            label << e.name << '=' << e.value << ' ';
        SCOPED_TRACE(label.str());

        scratch_dir dir;
        write_file(dir / "a", "new");
        write_file(dir / "f", "old");
        for (const std::string &e : r.existing)
            write_file(dir / e, e);
        std::set<std::string> expected = entries_of(dir.path());

        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"a", "f"});
        run_options o = install_options(dir.path(), args);
        for (const environment_setting &e : r.env)
            o.set_env(e.name, e.value);
        run_result res = run(o);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(read_file(dir / "f"), "new");
        if (r.backup != nullptr) {
            EXPECT_EQ(read_file(dir / r.backup), "old");
            expected.insert(r.backup);
        }
        EXPECT_EQ(entries_of(dir.path()), expected);
        for (const std::string &e : r.existing) {
            if (r.backup == nullptr || e != r.backup) {
                EXPECT_EQ(read_file(dir / e), e);
            }
        }
    }
}

TEST(install_backup, ambiguous_version_control_is_refused_before_any_file)
{
    scratch_dir dir;
    write_file(dir / "a", "new");
    write_file(dir / "f", "old");
    run_options o = install_options(dir.path(), {"-b", "a", "f"});
    o.set_env("VERSION_CONTROL", "n");
    run_result res = run(o);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: ambiguous argument 'n' for '$VERSION_CONTROL'\n"
                       "Valid arguments are:\n"
                       "  - 'none', 'off'\n"
                       "  - 'simple', 'never'\n"
                       "  - 'existing', 'nil'\n"
                       "  - 'numbered', 't'\n"
                       "Try '"
                           + install_program() + " --help' for more information.\n");
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(read_file(dir / "f"), "old");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"a", "f"}));
}

// The verbose line names the backup by its full name, built from the destination's
// directory part and the name the backup got inside that directory.
TEST(install_backup, verbose_line_names_the_backup_in_full)
{
    scratch_dir dir;
    write_file(dir / "a", "new");
    make_dir(dir / "d");
    make_dir(dir / "sub");
    struct row {
        std::vector<std::string> args;
        const char *expected_out;
    };
    const row rows[] = {
        {{"-v", "--backup=t", "a", "f"}, "'a' -> 'f'\n"}, // nothing to back up yet
        {{"-v", "--backup=t", "a", "f"}, "'a' -> 'f' (backup: 'f.~1~')\n"},
        {{"-v", "--backup=t", "a", "f"}, "'a' -> 'f' (backup: 'f.~2~')\n"},
        {{"-v", "-b", "a", "d"}, "'a' -> 'd/a'\n"},
        {{"-v", "-b", "-t", "d", "a"}, "'a' -> 'd/a' (backup: 'd/a~')\n"},
        {{"-v", "--backup=t", "a", "d/"}, "'a' -> 'd/a' (backup: 'd/a.~1~')\n"},
        {{"-v", "-b", "a", "sub/f"}, "'a' -> 'sub/f'\n"},
        {{"-v", "-S", ".old", "a", "sub/f"}, "'a' -> 'sub/f' (backup: 'sub/f.old')\n"},
    };
    for (const row &r : rows) {
        run_result res = install(dir.path(), r.args);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, r.expected_out);
        EXPECT_EQ(res.err, "");
    }
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"a", "d", "f", "f.~1~", "f.~2~", "sub"}));
    EXPECT_EQ(entries_of(dir / "d"), (std::set<std::string>{"a", "a~", "a.~1~"}));
    EXPECT_EQ(entries_of(dir / "sub"), (std::set<std::string>{"f", "f.old"}));
}

// install --backup=t a f on a kernel without renameat2, in dir holding a ("new"), f
// ("old") and f.~1~ ("first").
static run_options numbered_backup_without_renameat2(const scratch_dir &dir)
{
    write_file(dir / "a", "new");
    write_file(dir / "f", "old");
    write_file(dir / "f.~1~", "first");
    run_options o = install_options(dir.path(), {"--backup=t", "a", "f"});
    o.preload = fault_shim();
    o.set_env("BASALT_FAULT", "renameat2:ENOSYS");
    return o;
}

// On a kernel without renameat2 the do-not-replace rename is emulated; earlier numbered
// backups still stay as they are.
TEST(install_backup, numbered_backups_without_renameat2)
{
    scratch_dir dir;
    run_options o = numbered_backup_without_renameat2(dir);
    o.set_env("BASALT_FAULT_LOG", dir / "calls.log");
    o.set_env("BASALT_FAULT_LOG_CALLS", "renameat2,renameat,linkat");
    run_result res = run(o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(dir / "f"), "new");
    EXPECT_EQ(read_file(dir / "f.~2~"), "old");
    EXPECT_EQ(read_file(dir / "f.~1~"), "first");
    // After renameat2 was refused, the backup was linked under its name (which
    // refuses an existing one in the same step) instead of checked and renamed.
    std::string log = read_file(dir / "calls.log");
    EXPECT_NE(log.find("renameat2"), std::string::npos) << log;
    EXPECT_NE(log.find("ENOSYS"), std::string::npos) << log;
    EXPECT_NE(log.find("linkat "), std::string::npos) << log;
    EXPECT_EQ(log.find("renameat "), std::string::npos) << log;
}

// Without renameat2, a name that another process makes just after install looked for
// it is not replaced: the backup moves to the next number.
TEST(install_backup, name_made_meanwhile_without_renameat2)
{
    scratch_dir dir;
    run_options o = numbered_backup_without_renameat2(dir);
    o.set_env("BASALT_APPEAR", fault_rules_in(dir.path(), "@/f.~2~"));
    run_result res = run(o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(dir / "f"), "new");
    EXPECT_EQ(read_file(dir / "f.~1~"), "first");
    EXPECT_EQ(read_file(dir / "f.~2~"), "appeared");
    EXPECT_EQ(read_file(dir / "f.~3~"), "old");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"a", "f", "f.~1~", "f.~2~", "f.~3~"}));
}

// A numbered name that every rename finds taken while the directory does not list it
// (a file system that folds case, simulated): the backup fails instead of trying the
// same name for ever, and the destination stays.
TEST(install_backup, taken_name_the_rescan_does_not_show)
{
    struct row {
        std::vector<std::string> existing;
        const char *type;
    };
    const row rows[] = {
        {{}, "--backup=t"},
        {{"f.~9~"}, "--backup=t"}, // the rescan takes 9 again and gives 10 again
        {{"f.~1~"}, "--backup=nil"},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "a", "new");
        write_file(dir / "f", "old");
        for (const std::string &e : r.existing)
            write_file(dir / e, e);
        std::set<std::string> before = entries_of(dir.path());
        run_options o = install_options(dir.path(), {r.type, "a", "f"});
        o.preload = fault_shim();
        o.set_env("BASALT_FAULT", "renameat2:EEXIST");
        o.cpu_seconds = 10; // a retry loop never ends
        run_result res = run(o);
        EXPECT_FALSE(res.timed_out) << r.type;
        EXPECT_EQ(res.signal, 0) << r.type;
        EXPECT_EQ(res.status, 1) << r.type;
        EXPECT_EQ(res.err, "install: cannot backup 'f': File exists\n") << r.type;
        EXPECT_EQ(read_file(dir / "f"), "old") << r.type;
        EXPECT_EQ(entries_of(dir.path()), before) << r.type;
    }
}

// A name of 255 bytes has no room for a suffix: its backup name is cut to 253 bytes
// and "~", which may be another file's name or another file's backup. That file is
// never replaced; the backup fails and the destination stays.
TEST(install_backup, cut_backup_name_never_replaces_a_file)
{
    const std::string stem(253, 'n');
    for (const char *type : {"-b", "--backup=t"}) {
        scratch_dir dir;
        write_file(dir / "a", "new");
        write_file(dir / (stem + "xy"), "old");
        write_file(dir / (stem + "~"), "another file");
        run_result res = install(dir.path(), {type, "a", stem + "xy"});
        EXPECT_EQ(res.status, 1) << type;
        EXPECT_EQ(res.err, "install: cannot backup '" + stem + "xy': File exists\n") << type;
        EXPECT_EQ(read_file(dir / (stem + "xy")), "old") << type;
        EXPECT_EQ(read_file(dir / (stem + "~")), "another file") << type;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"a", stem + "xy", stem + "~"})) << type;
    }
}

// A directory that can be written but not read hides its numbered backups. The first
// number is tried; when it exists the backup fails instead of trying it for ever.
TEST(install_backup, unreadable_directory_gives_the_first_number_or_fails)
{
    REQUIRE_ROOT(); // the directory is handed to uid 65534, for whom it is unreadable
    scratch_dir shared(true);
    write_file(shared / "a", "new");
    make_dir(shared / "d", 0700);
    write_file(shared / "d/f", "old");
    write_file(shared / "d/g", "old g");
    write_file(shared / "d/f.~1~", "first");
    for (const char *name : {"d", "d/f", "d/g", "d/f.~1~"})
        ASSERT_EQ(chown((shared / name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((shared / "d").c_str(), 0300), 0);

    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const row rows[] = {
        {{"--backup=t", "a", "d/f"}, 1, "install: cannot backup 'd/f': File exists\n"},
        {{"--backup=t", "a", "d/g"}, 0, ""},   // g.~1~ is free
        {{"--backup=nil", "a", "d/g"}, 0, ""}, // no numbered backup seen: g~
    };
    for (const row &r : rows) {
        run_options o = install_options(shared.path(), r.args);
        o.as_nobody = true;
        o.cpu_seconds = 10; // a retry loop never ends
        run_result res = run(o);
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.status, r.status) << r.args[0] << " " << r.args[2];
        EXPECT_EQ(res.err, r.err);
    }
    ASSERT_EQ(chmod((shared / "d").c_str(), 0700), 0);
    EXPECT_EQ(read_file(shared / "d/f"), "old");
    EXPECT_EQ(read_file(shared / "d/f.~1~"), "first");
    EXPECT_EQ(read_file(shared / "d/g.~1~"), "old g");
    EXPECT_EQ(read_file(shared / "d/g~"), "new");
    EXPECT_EQ(read_file(shared / "d/g"), "new");
}
