// SPDX-License-Identifier: MIT
// install under the termination signals: SIGHUP, SIGINT, SIGPIPE or SIGTERM arriving
// while a destination is being replaced leaves what a failed copy leaves (the backup
// back under the destination's name, no partial file), and then the process ends by
// that signal. The fault shim sends the signal at a chosen call, so the moment is
// always the same; SIGPIPE also comes for real from verbose lines nobody reads.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>

using namespace basalt_test;
using namespace install_file_test;

TEST(install_signals, signal_during_a_replacement_leaves_a_failed_copys_state)
{
    struct row {
        const char *what;
        std::vector<std::string> options;
        bool existing;     // dst holds "old destination" beforehand
        std::string fault; // '@' stands for the scratch directory
        int sig;
        bool old_back; // dst holds the old file again; else there is no dst
    };
    const row rows[] = {
        {"as the copy starts, with a backup", {"-b"}, true, "ioctl:SIGTERM:path=@/dst", SIGTERM, true},
        {"as the backup is made", {"-b"}, true, "renameat2:SIGHUP:path=@/dst", SIGHUP, true},
        {"while the data is written, numbered backup",
         {"--backup=t"},
         true,
         data_fault + "write:SIGINT:times=1:path=@/dst",
         SIGINT,
         true},
        {"as the copy starts, with a backup", {"-b"}, true, "ioctl:SIGPIPE:path=@/dst", SIGPIPE, true},
        // Without a backup the old file was removed, as a failed copy leaves it; the new
        // one goes too.
        {"as the copy starts, without a backup", {}, true, "ioctl:SIGINT:path=@/dst", SIGINT, false},
        {"while the data is written, new destination",
         {},
         false,
         data_fault + "write:SIGTERM:times=1:path=@/dst",
         SIGTERM,
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(strsignal(r.sig)) + " " + r.what);
        scratch_dir dir;
        write_file(dir / "src", random_bytes(100000, 4));
        if (r.existing)
            write_file(dir / "dst", "old destination", 0640);
        ino_t old_inode = r.existing ? status_of(dir / "dst").st_ino : 0;
        run_options o = install_options(dir.path(), r.options);
        o.args.insert(o.args.end(), {"-v", "src", "dst"});
        o.preload = fault_shim();
        o.set_env("BASALT_FAULT", fault_rules_in(dir.path(), r.fault));
        run_result res = run(o);
        EXPECT_EQ(res.signal, r.sig) << res.err;
        EXPECT_EQ(res.err, "");
        if (r.old_back) {
            EXPECT_EQ(read_file(dir / "dst"), "old destination");
            EXPECT_EQ(status_of(dir / "dst").st_ino, old_inode);
            EXPECT_EQ(status_of(dir / "dst").st_mode & 07777, 0640u);
            EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"src", "dst"}));
        } else {
            EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"src"}));
        }
    }
}

// The same holds from the copy until the file is finished: a signal while the strip
// program runs (sent by the program to install, or Ctrl-C, which kills the program too),
// as the stripped bytes come back, or at the times, owner or mode leaves no file of this
// run's making and puts the backup back.
TEST(install_signals, signal_while_the_copy_is_stripped_or_finished)
{
    struct row {
        const char *what;
        std::vector<std::string> options;
        std::string strip; // the strip stand-in's own work
        std::string fault; // '@' stands for the scratch directory
        int sig;
        const char *err;
    };
    const std::string group = std::to_string(getegid());
    const row rows[] = {
        {"sent to install by the strip program", {"-b"}, "kill -TERM $PPID\n", "", SIGTERM, ""},
        {"sent to install by the strip program, no backup", {}, "kill -HUP $PPID\n", "", SIGHUP, ""},
        {"Ctrl-C: install and the strip program",
         {"-b"},
         "kill -INT $PPID\nkill -INT $$\n",
         "",
         SIGINT,
         "install: strip process terminated abnormally\n"},
        // A shorter file left in the argument's place: its bytes come back, then the
        // file made is cut to their size.
        {"as the stripped bytes come back",
         {"-b"},
         "printf short > \"$1.new\" && mv \"$1.new\" \"$1\"\n",
         "ftruncate:SIGHUP:path=@/dst",
         SIGHUP,
         ""},
        // The first futimens gave the copy its times before the strip.
        {"at the times after stripping", {"-b", "-p"}, "", "futimens:SIGPIPE:2:path=@/dst", SIGPIPE, ""},
        {"at the owner", {"-g", group}, "", "fchown:SIGINT:path=@/dst", SIGINT, ""},
        {"at the mode", {"-b", "-m", "4755"}, "", "fchmod:SIGTERM:path=@/dst", SIGTERM, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "src", random_bytes(100000, 5));
        const bool backup = !r.options.empty() && r.options[0] == "-b";
        if (backup)
            write_file(dir / "dst", "old destination", 0640);
        ino_t old_inode = backup ? status_of(dir / "dst").st_ino : 0;
        make_dir(dir / "tmp");
        run_options o = install_options(dir.path(), r.options);
        o.args.insert(o.args.end(), {"-s", "--strip-program=" + strip_stand_in(dir, r.strip), "src", "dst"});
        o.set_env("TMPDIR", dir / "tmp");
        if (!r.fault.empty()) {
            o.preload = fault_shim();
            o.set_env("BASALT_FAULT", fault_rules_in(dir.path(), r.fault));
        }
        run_result res = run(o);
        EXPECT_EQ(res.signal, r.sig) << res.err;
        EXPECT_EQ(res.err, r.err);
        std::set<std::string> expected = {"src", "strip-stand-in", "strip.log", "tmp"};
        if (backup) {
            EXPECT_EQ(read_file(dir / "dst"), "old destination");
            EXPECT_EQ(status_of(dir / "dst").st_ino, old_inode);
            EXPECT_EQ(status_of(dir / "dst").st_mode & 07777, 0640u);
            expected.insert("dst");
        }
        EXPECT_EQ(entries_of(dir.path()), expected);
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
    }
}

// A signal that install was started with ignored stays ignored: the copy completes, and
// so does the strip.
TEST(install_signals, an_ignored_signal_changes_nothing)
{
    struct row {
        const char *trap;
        std::string strip;
        const char *fault;
    };
    const row rows[] = {{"HUP", "", "ioctl:SIGHUP:path=@/dst"}, {"TERM", "kill -TERM $PPID\n", ""}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.trap);
        scratch_dir dir;
        write_file(dir / "src", "new");
        write_file(dir / "dst", "old");
        run_options o;
        o.program = "/bin/sh";
        o.args = {"-c",
                  "trap '' " + std::string(r.trap) + " && exec \"$0\" \"$@\"",
                  install_program(),
                  "-b",
                  "-s",
                  "--strip-program=" + strip_stand_in(dir, r.strip),
                  "src",
                  "dst"};
        o.cwd = dir.path();
        o.preload = fault_shim();
        o.set_env("BASALT_FAULT", fault_rules_in(dir.path(), r.fault));
        run_result res = run(o);
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(read_file(dir / "dst"), "new");
        EXPECT_EQ(read_file(dir / "dst~"), "old");
    }
}

// install -v -b into a directory, with standard output a pipe whose reader is gone:
// SIGPIPE comes with the first write of the verbose lines, which happens while some
// destination has just been moved to its backup. That destination is put back; every
// destination is either installed with its backup or untouched.
TEST(install_signals, verbose_lines_nobody_reads)
{
    scratch_dir dir;
    make_dir(dir / "src");
    make_dir(dir / "d");
    run_options o = install_options(dir.path(), {"-v", "-b", "-t", "d"});
    std::vector<std::string> names;
    // Some 200 KB of verbose lines: more than any output buffer holds.
    for (int i = 0; i < 300; ++i) {
        char number[8];
        snprintf(number, sizeof number, "%03d", i);
        const std::string name = "a-file-with-a-long-name-" + std::string(160, 'x') + number;
        names.push_back(name);
        write_file(dir / ("src/" + name), "new " + name);
        write_file(dir / ("d/" + name), "old " + name);
        o.args.push_back("src/" + name);
    }
    o.stdout_mode = output_mode::reader_gone;
    run_result res = run(o);
    EXPECT_EQ(res.signal, SIGPIPE) << res.err;
    size_t installed = 0, untouched = 0;
    for (const std::string &name : names) {
        const std::string dest = dir / ("d/" + name);
        ASSERT_TRUE(exists(dest)) << name << " lost";
        if (read_file(dest) == "new " + name) {
            ++installed;
            EXPECT_EQ(read_file(dest + "~"), "old " + name);
        } else {
            ++untouched;
            EXPECT_EQ(read_file(dest), "old " + name);
            EXPECT_FALSE(exists(dest + "~")) << name;
        }
    }
    EXPECT_GT(installed, 0u) << "no destination was replaced before the first write";
    EXPECT_GT(untouched, 0u) << "the pipe never filled";
}
