// SPDX-License-Identifier: MIT
// install under faults and races: a file system that fills up in the middle of a copy,
// reads and writes that fail or are interrupted, a target directory swapped for a
// symbolic link between two operands, a symbolic link that appears under the
// destination name just before it is created, and a source replaced between its
// examination and its opening. Each fault costs exactly the operand it hits, with one
// diagnostic; every other file, installed before or already there, stays whole.
#include "install_file_support.hpp"
#include "mount.hpp"

#include <gtest/gtest.h>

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

TEST(install_races, failing_reads_and_writes_cost_one_operand)
{
    struct row {
        const char *what;
        std::string fault;
        std::string err;
    };
    const row rows[] = {
        {"read", read_write_path + ",read:EIO:path=@/beta", "install: error reading 'beta': Input/output error\n"},
        {"a later read", read_write_path + ",read:EIO:2:path=@/beta",
         "install: error reading 'beta': Input/output error\n"},
        {"write", read_write_path + ",write:EIO:path=@/D/beta",
         "install: error writing 'D/beta': Input/output error\n"},
        {"a later write", read_write_path + ",write:EIO:2:path=@/D/beta",
         "install: error writing 'D/beta': Input/output error\n"},
        {"a write that makes no progress", read_write_path + ",write:ENOSPC:2:path=@/D/beta",
         "install: error writing 'D/beta': No space left on device\n"},
        {"the kernel copy", "ioctl:EOPNOTSUPP,copy_file_range:EIO:path=@/D/beta",
         "install: error copying 'beta' to 'D/beta': Input/output error\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        lay_out(dir);
        const run_result res = install_faulted(dir.path(), {"-t", "D", "alpha", "beta", "gamma"}, r.fault);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        expect_neighbours_whole(dir);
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
