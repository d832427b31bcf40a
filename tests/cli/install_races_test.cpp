// SPDX-License-Identifier: MIT
// install under faults and races: a file system that fills up in the middle of a copy,
// reads and writes that fail or are interrupted, a target directory swapped for a
// symbolic link between two operands, a symbolic link that appears under the
// destination name just before it is created, a source replaced between its
// examination and its opening, and another install that finishes the same destination
// while this one is at work. Each fault costs exactly the operand it hits, with one
// diagnostic; every other file, installed before or already there, stays whole.
#include "hold.hpp"
#include "install_file_support.hpp"
#include "mount.hpp"
#include "syscall_names.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sstream>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// Keeps the copy away from cloning and the kernel copy, so that it reads and writes.
const std::string read_write_path = "ioctl:EOPNOTSUPP,copy_file_range:EXDEV";

run_result install_faulted(const std::string &cwd, const std::vector<std::string> &args, const std::string &fault,
                           const std::string &eintr = "", const std::string &log = "")
{
    run_options o = install_options(cwd, args);
    o.preload = fault_shim();
    if (!fault.empty())
        o.set_env("BASALT_FAULT", fault_rules_in(cwd, fault));
    if (!eintr.empty())
        o.set_env("BASALT_FAULT_EINTR", eintr);
    if (!log.empty()) {
        o.set_env("BASALT_FAULT_LOG", log);
        o.set_env("BASALT_FAULT_LOG_CALLS", "read,write,copy_file_range");
    }
    return run(o);
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

size_t lines_in(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Sources alpha, beta (large) and gamma in dir; D holds a file that must survive.
void lay_out(const scratch_dir &dir)
{
    write_file(dir / "alpha", "alpha\n");
    write_file(dir / "beta", random_bytes(300000, 3));
    write_file(dir / "gamma", "gamma\n");
    make_dir(dir / "D");
    write_file(dir / "D/keep", "keep me\n");
}

void expect_neighbours_whole(const scratch_dir &dir)
{
    EXPECT_EQ(read_file(dir / "D/alpha"), "alpha\n");
    EXPECT_EQ(read_file(dir / "D/gamma"), "gamma\n");
    EXPECT_EQ(read_file(dir / "D/keep"), "keep me\n");
    EXPECT_EQ(status_of(dir / "D/alpha").st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(dir / "beta"), random_bytes(300000, 3));
}

} // namespace

TEST(install_races, a_full_file_system_in_the_middle_of_a_copy)
{
    REQUIRE_ROOT();
    struct row {
        const char *what;
        std::string fault; // empty: whatever copy method the system offers
    };
    for (const row &r : {row{"read and write", read_write_path}, row{"any method", ""}}) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        lay_out(dir);
        tmpfs_mount m(16384);
        REQUIRE_MOUNT(m);
        write_file(m / "keep", "keep me\n");
        const std::vector<std::string> args{"-t", m.path(), "alpha", "beta"};
        const run_result res = r.fault.empty() ? install(dir.path(), args) : install_faulted(dir.path(), args, r.fault);
        EXPECT_EQ(res.status, 1);
        if (!r.fault.empty()) {
            EXPECT_EQ(res.err, "install: error writing '" + m / "beta" + "': No space left on device\n");
        } else {
            EXPECT_EQ(lines_in(res.err), 1u) << res.err;
            EXPECT_EQ(res.err.rfind("install: error", 0), 0u) << res.err;
            EXPECT_NE(res.err.find("'" + m / "beta" + "'"), std::string::npos) << res.err;
            EXPECT_TRUE(res.err.ends_with(": No space left on device\n")) << res.err;
        }
        EXPECT_EQ(read_file(m / "keep"), "keep me\n");
        EXPECT_EQ(read_file(m / "alpha"), "alpha\n");
        EXPECT_EQ(read_file(dir / "beta"), random_bytes(300000, 3));
    }
}

// A failing operand costs only itself, whatever makes it fail and whichever form names
// the directory: it gets its diagnostic, and the operands before and after it are
// installed whole.
TEST(install_races, a_failing_operand_costs_only_itself)
{
    struct row {
        const char *what;
        std::vector<std::string> failing; // the operands between alpha and gamma
        std::string fault;                // empty: no fault shim
        std::string err;
    };
    const row rows[] = {
        {"a missing source", {"missing"}, "", "install: cannot stat 'missing': No such file or directory\n"},
        {"a directory source", {"sub"}, "", "install: omitting directory 'sub'\n"},
        {"both, one after the other",
         {"missing", "sub"},
         "",
         "install: cannot stat 'missing': No such file or directory\n"
         "install: omitting directory 'sub'\n"},
        {"read",
         {"beta"},
         read_write_path + ",read:EIO:path=@/beta",
         "install: error reading 'beta': Input/output error\n"},
        {"a later read",
         {"beta"},
         read_write_path + ",read:EIO:2:path=@/beta",
         "install: error reading 'beta': Input/output error\n"},
        {"write",
         {"beta"},
         read_write_path + ",write:EIO:path=@/D/beta",
         "install: error writing 'D/beta': Input/output error\n"},
        {"a later write",
         {"beta"},
         read_write_path + ",write:EIO:2:path=@/D/beta",
         "install: error writing 'D/beta': Input/output error\n"},
        {"a write that makes no progress",
         {"beta"},
         read_write_path + ",write:ENOSPC:2:path=@/D/beta",
         "install: error writing 'D/beta': No space left on device\n"},
        {"the kernel copy",
         {"beta"},
         "ioctl:EOPNOTSUPP,copy_file_range:EIO:path=@/D/beta",
         "install: error copying 'beta' to 'D/beta': Input/output error\n"},
    };
    for (const row &r : rows) {
        for (bool by_option : {true, false}) {
            SCOPED_TRACE(std::string(r.what) + (by_option ? ", by -t" : ", by the last operand"));
            scratch_dir dir;
            lay_out(dir);
            make_dir(dir / "sub");
            std::vector<std::string> args = {"alpha"};
            args.insert(args.end(), r.failing.begin(), r.failing.end());
            args.push_back("gamma");
            if (by_option)
                args.insert(args.begin(), {"-t", "D"});
            else
                args.push_back("D");
            const run_result res =
                r.fault.empty() ? install(dir.path(), args) : install_faulted(dir.path(), args, r.fault);
            EXPECT_EQ(res.status, 1);
            EXPECT_EQ(res.err, r.err);
            expect_neighbours_whole(dir);
            // A source refused before any copy leaves nothing under its name.
            if (r.fault.empty()) {
                for (const std::string &name : r.failing)
                    EXPECT_FALSE(exists(dir / ("D/" + name))) << name;
            }
        }
    }
}

TEST(install_races, every_interrupted_call_is_retried)
{
    // Odd-numbered calls fail with EINTR, so every real read and write is interrupted
    // once before it goes through.
    std::string every_other;
    for (int n = 1; n < 20; n += 2)
        every_other += ",read:EINTR:" + std::to_string(n) + ":times=1,write:EINTR:" + std::to_string(n) + ":times=1";
    struct row {
        const char *what;
        std::vector<std::string> args;
        std::string fault, eintr;
    };
    const row rows[] = {
        {"every read and write", {"-t", "D", "alpha", "beta", "gamma"}, read_write_path + every_other, ""},
        {"several in a row", {"-t", "D", "alpha", "beta", "gamma"}, read_write_path + ",read:EINTR:1:times=4", ""},
        {"the kernel copy", {"-t", "D", "alpha", "beta", "gamma"}, "ioctl:EOPNOTSUPP", "copy_file_range"},
        {"compare mode", {"-C", "-t", "D", "alpha", "beta", "gamma"}, "", "read"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        lay_out(dir);
        write_file(dir / "D/beta", random_bytes(300000, 3), 0755); // equal: compare mode reads both
        const ino_t old_beta = status_of(dir / "D/beta").st_ino;
        held_inode hold(dir / "D/beta");
        const std::string log = dir / "calls.log";
        const run_result res = install_faulted(dir.path(), r.args, r.fault, r.eintr, log);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        expect_neighbours_whole(dir);
        EXPECT_EQ(read_file(dir / "D/beta"), random_bytes(300000, 3));
        EXPECT_EQ(status_of(dir / "D/beta").st_mode & 07777, 0755u);
        const std::string calls = read_file(log);
        EXPECT_NE(calls.find("EINTR"), std::string::npos) << "no call was interrupted:\n" << calls;
        if (r.fault.find(every_other) != std::string::npos) {
            // Each read or write that went through came right after its interrupted try.
            std::istringstream lines(calls);
            std::string line, previous;
            while (std::getline(lines, line)) {
                const bool data_call = line.rfind("read ", 0) == 0 || line.rfind("write ", 0) == 0;
                if (data_call && !line.ends_with("EINTR")) {
                    EXPECT_TRUE(previous.ends_with("EINTR")
                                && previous.substr(0, previous.rfind('=')) == line.substr(0, line.rfind('=')))
                        << previous << "\n"
                        << line;
                }
                previous = line;
            }
        }
        if (r.args[0] == "-C") {
            EXPECT_EQ(status_of(dir / "D/beta").st_ino, old_beta) << "an equal destination was rewritten";
        }
    }
}

TEST(install_races, a_target_directory_swapped_for_a_link_between_operands)
{
    // The strip program runs after the first copy: it moves the target directory away and
    // puts a link to another directory in its place. Later operands still go into the
    // directory that was opened, never through the link.
    scratch_dir dir;
    lay_out(dir);
    make_dir(dir / "elsewhere");
    const std::string swap = dir / "swap";
    write_script(swap, "if [ ! -e '" + dir / "swapped" + "' ]; then\n  mv '" + dir / "D" + "' '" + dir / "D.moved"
                           + "' && ln -s elsewhere '" + dir / "D" + "' && : > '" + dir / "swapped" + "'\nfi\nexit 0\n");
    const run_result res =
        install(dir.path(), {"-s", "--strip-program=" + swap, "-m", "640", "-t", "D", "alpha", "beta", "gamma"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(exists(dir / "swapped"));
    EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{}) << "written through the link";
    EXPECT_EQ(entries(dir / "D.moved"), (std::vector<std::string>{"alpha", "beta", "gamma", "keep"}));
    EXPECT_EQ(read_file(dir / "D.moved/gamma"), "gamma\n");
    EXPECT_EQ(read_file(dir / "D.moved/beta"), random_bytes(300000, 3));
    EXPECT_EQ(status_of(dir / "D.moved/gamma").st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir / "D.moved/keep"), "keep me\n");
}

TEST(install_races, a_link_that_appears_under_the_destination_name)
{
    // The shim reports the removal of D/beta as "already gone" and leaves the link in
    // place: to install it looks as if someone made the link after the removal. The
    // exclusive creation must refuse it, whether the link dangles or not.
    struct row {
        const char *what;
        const char *link_target;
    };
    for (const row &r : {row{"dangling", "../outside/none"}, row{"to a file", "../outside/precious"}}) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        lay_out(dir);
        make_dir(dir / "outside");
        write_file(dir / "outside/precious", "precious\n");
        ASSERT_EQ(symlink(r.link_target, (dir / "D/beta").c_str()), 0);
        const run_result res =
            install_faulted(dir.path(), {"-t", "D", "alpha", "beta", "gamma"}, "unlinkat:ENOENT:path=@/D/beta");
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, "install: not writing through dangling symlink 'D/beta'\n");
        expect_neighbours_whole(dir);
        EXPECT_EQ(entries(dir / "outside"), std::vector<std::string>{"precious"});
        EXPECT_EQ(read_file(dir / "outside/precious"), "precious\n");
        EXPECT_TRUE(S_ISLNK(status_of(dir / "D/beta").st_mode));
    }
}

TEST(install_races, a_source_replaced_while_it_is_copied)
{
    // The hold tracer keeps install at the opening of the source (after it was examined)
    // until a watcher, told that it is held, has renamed another file over it.
    scratch_dir dir;
    lay_out(dir);
    write_file(dir / "D/beta", "old beta\n");
    write_file(dir / "new-beta", "new beta\n");
    make_dir(dir / "sync");
    const std::string source = dir / "beta";
    const std::string watcher = shell_wait_until_exists(dir / "sync/held") + "mv '" + dir / "new-beta" + "' '" + source
                                + "'; : > '" + dir / "sync/released" + "'";
    run_options o = held_at(install_options(dir.path(), {"-b", "-t", "D", "alpha", source, "gamma"}),
                            {"openat", source}, dir / "sync");
    o.args.insert(o.args.begin(), {"-c", "(" + watcher + ") & exec \"$0\" \"$@\"", o.program});
    o.program = "/bin/sh";
    const run_result res = run(o);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: skipping file '" + source + "', as it was replaced while being copied\n");
    EXPECT_EQ(read_file(dir / "D/alpha"), "alpha\n");
    EXPECT_EQ(read_file(dir / "D/gamma"), "gamma\n");
    EXPECT_EQ(read_file(dir / "D/keep"), "keep me\n");
    // The backup made for the failed copy is put back.
    EXPECT_EQ(read_file(dir / "D/beta"), "old beta\n");
    EXPECT_FALSE(exists(dir / "D/beta~"));
    EXPECT_EQ(read_file(source), "new beta\n");
}

// Two installs onto one name: A has moved the old file to its backup name and is held
// (at its creation, in its copy, or at a signal) while B installs the name and finishes.
// A then fails, and its undo must not destroy B's file: B's bytes stay under the name,
// the old file stays under its backup name, and A's message says where it is.
TEST(install_races, another_install_finishes_while_the_backup_is_out)
{
    struct row {
        const char *what;
        std::string fault; // for A; '@' stands for the scratch directory
        int signal;        // A ends by it; 0: A exits with status 1
        std::string err;   // A's first message
    };
    const row rows[] = {
        {"the creation finds B's file", "openat:HOLD:path=@/D/f", 0,
         "install: cannot create regular file 'D/f': File exists\n"},
        {"the creation finds B's file, without renameat2", "renameat2:ENOSYS,openat:HOLD:path=@/D/f", 0,
         "install: cannot create regular file 'D/f': File exists\n"},
        {"the copy fails after B replaced A's file", data_fault + "read:HOLD:path=@/one/f,read:EIO:path=@/one/f", 0,
         "install: error reading 'one/f': Input/output error\n"},
        {"a signal in the copy", "ioctl:HOLD:path=@/D/f,ioctl:SIGTERM:path=@/D/f", SIGTERM, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        make_dir(dir / "D");
        make_dir(dir / "one");
        make_dir(dir / "two");
        write_file(dir / "D/f", "old\n");
        write_file(dir / "one/f", "one\n");
        write_file(dir / "two/f", "two\n");
        run_options a = install_options(dir.path(), {"-v", "--backup=numbered", "-t", "D", "one/f"});
        a.preload = fault_shim();
        a.set_env("BASALT_FAULT", fault_rules_in(dir.path(), r.fault));
        call_hold hold;
        run_result b;
        const run_result res = hold.run(a, [&](const std::string &) { b = install(dir.path(), {"-t", "D", "two/f"}); });
        ASSERT_FALSE(hold.held_call().empty()) << "A never reached its held call: " << res.err;
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.err, "");
        EXPECT_EQ(res.signal, r.signal) << res.err;
        EXPECT_EQ(res.status, r.signal != 0 ? -1 : 1);
        EXPECT_EQ(res.err, r.err
                               + "install: cannot un-backup 'D/f': another file has taken its place; the old file "
                                 "stays as 'D/f.~1~'\n");
        // Nothing was put back, so nothing says so.
        EXPECT_EQ(res.out, "'one/f' -> 'D/f' (backup: 'D/f.~1~')\n");
        EXPECT_EQ(read_file(dir / "D/f"), "two\n");
        EXPECT_EQ(read_file(dir / "D/f.~1~"), "old\n");
        EXPECT_EQ(entries_of(dir / "D"), (std::set<std::string>{"f", "f.~1~"}));
    }
}
