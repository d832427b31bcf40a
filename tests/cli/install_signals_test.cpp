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
#include <fcntl.h>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

namespace
{

// Whether pid is in a write to fd, as /proc/PID/syscall shows the call a blocked process
// is in (its number, for this build's architecture, then its arguments).
bool blocked_writing(pid_t pid, int fd)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "re");
    if (f == nullptr)
        return false;
    long number = -1;
    unsigned long first = 0;
    const bool read = fscanf(f, "%ld %lx", &number, &first) == 2;
    fclose(f);
    return read && number == SYS_write && first == static_cast<unsigned long>(fd);
}

std::string executable_of(pid_t pid)
{
    char target[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

} // namespace

// install -v -b -s flushes its verbose line just before the strip program starts, while
// the old destination is its backup: standard output a pipe that is full holds install
// there. A SIGTERM then is only remembered, the run goes on once the pipe drains, and its
// end undoes it: the old file is back, and install ends by the signal. With the pipe's
// reader gone, SIGPIPE at that flush ends the same way.
TEST(install_signals, verbose_output_held_in_the_strip_step)
{
    struct row {
        const char *what;
        bool full; // else the reader is gone
        int sig;
    };
    for (const row &r : {row{"a full pipe, then SIGTERM", true, SIGTERM}, row{"the reader gone", false, SIGPIPE}}) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "src", "program");
        write_file(dir / "dst", "old destination", 0640);
        const ino_t old_inode = status_of(dir / "dst").st_ino;
        make_dir(dir / "tmp");
        const std::string strip = strip_stand_in(dir);
        run_options o;
        o.cwd = dir.path();
        o.set_env("TMPDIR", dir / "tmp");
        const std::vector<std::string> args = {"-v", "-b", "-s", "--strip-program=" + strip, "src", "dst"};
        int reader = -1;
        std::string filled;
        if (r.full) {
            // A pipe of one page, filled, with a reader that reads nothing until told.
            ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
            reader = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int filler = open((dir / "out").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_GE(filler, 0);
            fcntl(filler, F_SETPIPE_SZ, 4096);
            const std::string block(512, 'x');
            for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;)
                filled.append(block, 0, static_cast<size_t>(n));
            close(filler);
            o.program = "/bin/sh";
            o.args = {"-c", "echo $$ > '" + dir / "pid" + "' && exec \"$0\" \"$@\" > '" + dir / "out" + "'",
                      install_program()};
            o.args.insert(o.args.end(), args.begin(), args.end());
        } else {
            o.program = install_program();
            o.args = args;
            o.stdout_mode = output_mode::reader_gone;
        }
        std::string drained, waited_for;
        std::thread holder;
        if (r.full)
            holder = std::thread([&] {
                // Bounded: a minute for install to block in its write to the pipe.
                pid_t pid = 0;
                for (int i = 0; i < 6000; ++i) {
                    if (pid == 0 && exists(dir / "pid"))
                        pid = atoi(read_file(dir / "pid").c_str());
                    if (pid > 0 && executable_of(pid) == install_program() && blocked_writing(pid, 1))
                        break;
                    usleep(10000);
                }
                if (pid > 0 && blocked_writing(pid, 1))
                    kill(pid, r.sig);
                else
                    waited_for = " install never blocked writing to the full pipe;";
                // Drain until every writer is gone, within the runner's own two minutes.
                for (int i = 0;; ++i) {
                    char buffer[4096];
                    const ssize_t n = read(reader, buffer, sizeof buffer);
                    if (n > 0) {
                        drained.append(buffer, static_cast<size_t>(n));
                    } else if (n == 0) {
                        break;
                    } else if (i == 12000) {
                        waited_for += " install never closed its end of the pipe;";
                        break;
                    } else {
                        usleep(10000);
                    }
                }
            });
        const run_result res = run(o);
        if (holder.joinable())
            holder.join();
        if (reader >= 0)
            close(reader);
        EXPECT_EQ(waited_for, "");
        EXPECT_EQ(res.signal, r.sig) << res.err;
        EXPECT_EQ(res.err, "");
        if (r.full) {
            EXPECT_EQ(drained, filled + "'src' -> 'dst' (backup: 'dst~')\n");
        }
        EXPECT_TRUE(exists(dir / "strip.log")) << "the strip program did not run";
        EXPECT_EQ(read_file(dir / "dst"), "old destination");
        EXPECT_EQ(status_of(dir / "dst").st_ino, old_inode);
        EXPECT_FALSE(exists(dir / "dst~"));
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
    }
}
