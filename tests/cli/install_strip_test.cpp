// SPDX-License-Identifier: MIT
// install -s: the strip program runs on a private name of each file made (before its owner
// and mode are set), in a directory of the run's own under TMPDIR, named with the
// destination's base name; it inherits no descriptor, and what it leaves comes back into
// the file made. A strip that fails, dies, cannot be run or leaves no regular file removes
// the copy and fails the operand.
#include "install_file_support.hpp"
#include "mount.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// text with each "TOP/strip.XXXXXX" (the run's private directory under TOP) written as
// "PRIVATE"; the directories found are added to *seen.
std::string with_private_dirs_named(const std::string &text, const std::string &top, std::set<std::string> *seen)
{
    const std::string prefix = top + "/strip.";
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(prefix, at)) != std::string::npos;) {
        size_t end = found + prefix.size() + 6;
        seen->insert(text.substr(found, end - found));
        out += text.substr(at, found - at) + "PRIVATE";
        at = end;
    }
    return out + text.substr(at);
}

// Descriptors of this test process that every child it starts inherits (from whatever
// started the test).
bool passed_on_by_the_test(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// The descriptors above 2 that a listing of "ls -l /proc/self/fd" shows, with what they
// lead to; ls's own descriptor of the listed directory and those that the test itself
// passes on aside.
std::vector<std::pair<int, std::string>> inherited(const std::string &listing)
{
    std::vector<std::pair<int, std::string>> fds;
    size_t at = 0;
    for (size_t arrow; (arrow = listing.find(" -> ", at)) != std::string::npos;) {
        size_t line_start = listing.rfind('\n', arrow);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        size_t line_end = listing.find('\n', arrow);
        std::string before = listing.substr(line_start, arrow - line_start);
        std::string target = listing.substr(arrow + 4, line_end - arrow - 4);
        int fd = atoi(before.c_str() + before.rfind(' ') + 1);
        if (fd > 2 && !(target.rfind("/proc/", 0) == 0 && target.ends_with("/fd")) && !passed_on_by_the_test(fd))
            fds.emplace_back(fd, target);
        at = line_end == std::string::npos ? listing.size() : line_end;
    }
    return fds;
}

} // namespace

// The strip program's argument is a copy in a private directory (mode 0700, under
// TMPDIR, gone afterwards) with the destination's base name; the program inherits no
// descriptor, and what it wrote is what gets installed.
TEST(install_strip, stand_in_receives_a_private_copy)
{
    struct row {
        std::vector<std::string> operands;
        const char *expected_log; // PRIVATE: the run's private directory
        const char *installed;
    };
    const row rows[] = {
        {{"src", "dst"}, "PRIVATE/dst 600 700\n", "dst"},
        {{"--", "src", "-dst"}, "PRIVATE/-dst 600 700\n", "-dst"},
        {{"-t", "d", "--", "src", "-x"}, "PRIVATE/src 600 700\nPRIVATE/-x 600 700\n", "d/-x"},
        {{"src", "d"}, "PRIVATE/src 600 700\n", "d/src"},
        {{"src", "d/dst"}, "PRIVATE/dst 600 700\n", "d/dst"},
        {{"-D", "-t", "new/sub", "src"}, "PRIVATE/src 600 700\n", "new/sub/src"},
        {{"-D", "src", "other/sub/dst"}, "PRIVATE/dst 600 700\n", "other/sub/dst"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.installed);
        scratch_dir dir;
        write_file(dir / "src", "program");
        write_file(dir / "-x", "dash");
        make_dir(dir / "d");
        make_dir(dir / "tmp");
        const std::string strip = strip_stand_in(
            dir, "/usr/bin/stat -c %a \"${1%/*}\" >> '" + dir / "strip.log"
                     + "'\nprintf ' stripped' >> \"$1\"\n/usr/bin/ls -l /proc/self/fd >> '" + dir / "fds.log" + "'\n");
        std::vector<std::string> args = {"-s", "--strip-program=" + strip, "-m", "750"};
        args.insert(args.end(), r.operands.begin(), r.operands.end());
        run_options o = install_options(dir.path(), args);
        o.set_env("TMPDIR", dir / "tmp");
        run_result res = run(o);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        std::set<std::string> privates;
        // The stand-in logs its argument and the modes of the copy and of its directory.
        std::string log = read_file(dir / "strip.log");
        for (size_t at; (at = log.find(" 600\n")) != std::string::npos;)
            log.replace(at, 5, " 600 ");
        EXPECT_EQ(with_private_dirs_named(log, dir / "tmp", &privates), r.expected_log);
        EXPECT_EQ(status_of(dir / r.installed).st_mode & 07777, 0750u);
        EXPECT_EQ(read_file(dir / r.installed),
                  std::string(r.installed == std::string("d/-x") ? "dash" : "program") + " stripped");
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
        EXPECT_EQ(inherited(read_file(dir / "fds.log")), (std::vector<std::pair<int, std::string>>{}))
            << read_file(dir / "fds.log");
    }
}

// Where the private directory is on the destination's file system, the strip program's
// argument is a second link to the file made (also for an unprivileged installer, and
// through the process file system where linking by descriptor is refused); elsewhere it
// is a copy. Either way a file the program rewrites in place, or one it puts in its
// argument's place (longer or shorter), is what gets installed, into the very file made.
TEST(install_strip, the_argument_is_the_file_made_or_a_copy_of_it)
{
    REQUIRE_ROOT(); // the tmpfs, and the drop to uid 65534
    struct row {
        const char *what;
        std::string work; // of the strip stand-in
        const char *installed;
    };
    const row rows[] = {
        {"rewritten in place", "printf ' stripped' >> \"$1\"\n", "program stripped"},
        {"a longer file in its place", "{ cat \"$1\"; printf ' replaced'; } > \"$1.new\" && mv \"$1.new\" \"$1\"\n",
         "program replaced"},
        {"a shorter file in its place", "printf short > \"$1.new\" && mv \"$1.new\" \"$1\"\n", "short"},
    };
    struct setting {
        const char *what;
        bool other_file_system, as_nobody;
        const char *fault; // for the fault shim, or nullptr
    };
    const setting settings[] = {
        {"same file system", false, false, nullptr},
        {"same file system, as uid 65534", false, true, nullptr},
        {"same file system, no link by descriptor", false, false, "linkat:ENOENT:times=1"},
        {"another file system", true, false, nullptr},
    };
    tmpfs_mount other(1 << 20, "mode=1777");
    REQUIRE_MOUNT(other);
    int runs = 0;
    for (const setting &where : settings)
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", " + where.what);
            scratch_dir dir(true);
            write_file(dir / "src", "program");
            const std::string tmp = where.other_file_system ? other / std::to_string(++runs) : dir / "tmp";
            make_dir(tmp);
            ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
            // The argument's and the destination's inode and link count, as the program sees them.
            const std::string strip =
                strip_stand_in(dir, "/usr/bin/stat -c '%i %h' \"$1\" dst >> '" + dir / "inodes.log" + "'\n" + r.work);
            run_options o = install_options(dir.path(), {"-s", "--strip-program=" + strip, "-m", "750", "src", "dst"});
            o.set_env("TMPDIR", tmp);
            o.as_nobody = where.as_nobody;
            if (where.fault != nullptr) {
                o.preload = fault_shim();
                o.set_env("BASALT_FAULT", where.fault);
            }
            run_result res = run(o);
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_EQ(res.err, "");
            EXPECT_EQ(read_file(dir / "dst"), r.installed);
            const struct stat st = status_of(dir / "dst");
            EXPECT_EQ(st.st_mode, S_IFREG | 0750);
            EXPECT_EQ(st.st_nlink, 1u);
            const std::vector<std::string> seen = lines_of(read_file(dir / "inodes.log"));
            ASSERT_EQ(seen.size(), 2u);
            const std::string made = std::to_string(st.st_ino);
            if (where.other_file_system) {
                EXPECT_NE(seen[0].substr(0, seen[0].find(' ')), made);
                EXPECT_EQ(seen[0].substr(seen[0].find(' ')), " 1");
                EXPECT_EQ(seen[1], made + " 1");
            } else {
                EXPECT_EQ(seen[0], made + " 2");
                EXPECT_EQ(seen[1], made + " 2");
            }
            EXPECT_EQ(entries_of(tmp), std::set<std::string>{}) << "a private directory was left behind";
        }
}

// No room for the source's bytes, in the private directory or in the file made: the file
// fails as a failed strip does, and neither it nor the private directory stays.
TEST(install_strip, no_room_for_the_bytes_to_strip)
{
    REQUIRE_ROOT(); // the tmpfs
    struct row {
        const char *what;
        bool dest_on_the_small_file_system; // else only TMPDIR is there
        const char *expected_err;           // PRIVATE: the run's private directory
    };
    const row rows[] = {
        {"a full TMPDIR: the copy", false, "install: error writing 'PRIVATE/dst': No space left on device\n"},
        {"a full destination: the file made, linked", true, "install: error writing 'DEST': No space left on device\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        tmpfs_mount small(16384);
        REQUIRE_MOUNT(small);
        scratch_dir dir;
        write_file(dir / "src", random_bytes(100000, 3));
        make_dir(small / "tmp");
        const std::string dest = r.dest_on_the_small_file_system ? small / "dst" : dir / "dst";
        run_options o = install_options(dir.path(), {"-s", "--strip-program=" + strip_stand_in(dir), "src", dest});
        o.set_env("TMPDIR", small / "tmp");
        run_result res = run(o);
        EXPECT_EQ(res.status, 1);
        std::string expected = r.expected_err;
        if (expected.find("DEST") != std::string::npos)
            expected.replace(expected.find("DEST"), 4, dest);
        std::set<std::string> privates;
        EXPECT_EQ(with_private_dirs_named(res.err, small / "tmp", &privates), expected);
        EXPECT_FALSE(exists(dest));
        EXPECT_FALSE(exists(dir / "strip.log")) << "the strip program ran";
        EXPECT_EQ(entries_of(small / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
    }
}

// Without TMPDIR the private directory is made in /tmp; a relative TMPDIR is taken from
// the working directory, and one that starts with '-' gets "./" in front, as a
// destination of that name would.
TEST(install_strip, where_the_private_directory_is_made)
{
    struct row {
        const char *tmpdir; // nullptr: not set
        std::string top;    // where the private directory must be, as the program is told
    };
    const row rows[] = {{nullptr, "/tmp"}, {"", "/tmp"}, {"-tmp", "./-tmp"}, {"t", "t"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.tmpdir != nullptr ? r.tmpdir : "(unset)");
        scratch_dir dir;
        write_file(dir / "src", "program");
        make_dir(dir / "-tmp");
        make_dir(dir / "t");
        run_options o = install_options(dir.path(), {"-s", "--strip-program=" + strip_stand_in(dir), "src", "dst"});
        if (r.tmpdir != nullptr)
            o.set_env("TMPDIR", r.tmpdir);
        run_result res = run(o);
        EXPECT_EQ(res.status, 0) << res.err;
        std::set<std::string> privates;
        EXPECT_EQ(with_private_dirs_named(read_file(dir / "strip.log"), r.top, &privates), "PRIVATE/dst 600\n");
        ASSERT_EQ(privates.size(), 1u);
        const std::string made = (r.top[0] == '/' ? "" : dir.path() + "/") + *privates.begin();
        EXPECT_FALSE(exists(made)) << made << " was left behind";
    }
}

// Where the strip program's directory cannot be had (TMPDIR missing or a file, /tmp
// read-only without TMPDIR, no descriptor left), the file fails before its destination is
// touched: the old file stays as it was, and no backup is made. Where a step of ours in
// that directory fails after the copy (no room for the private copy), the replacement is
// undone like a failed copy: the backup is put back, the file made goes.
TEST(install_strip, no_place_to_strip_changes_nothing)
{
    REQUIRE_ROOT(); // the tmpfs mounts and the private mount namespace
    struct row {
        const char *what;
        const char *tmpdir;  // under the scratch directory; nullptr: not set
        bool read_only_tmp;  // /tmp read-only in a private mount namespace
        int max_descriptors; // 0: as now
        const char *err;     // DIR: the scratch directory, DEST: the destination
        bool undone;         // the failure comes after the copy: without -b the old file is gone
    };
    const char *const no_room = "install: error writing 'PRIVATE/dst': No space left on device\n";
    const row rows[] = {
        {"TMPDIR missing", "missing", false, 0,
         "install: cannot create directory 'DIR/missing/strip.XXXXXX' to strip 'DEST': No such file or directory\n",
         false},
        {"TMPDIR a regular file", "file", false, 0,
         "install: cannot create directory 'DIR/file/strip.XXXXXX' to strip 'DEST': Not a directory\n", false},
        {"/tmp read-only, TMPDIR unset", nullptr, true, 0,
         "install: cannot create directory '/tmp/strip.XXXXXX' to strip 'DEST': Read-only file system\n", false},
        {"TMPDIR on a full file system", "SMALL", false, 0, no_room, true},
        // Three standard descriptors and one for the walk to TMPDIR: none for the next step.
        {"no descriptor left, TMPDIR on another file system", "tmp", false, 4,
         "install: cannot create directory 'DIR/tmp/strip.XXXXXX' to strip 'DEST': Too many open files\n", false},
    };
    for (const row &r : rows)
        for (const bool backup : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (backup ? ", -b" : ""));
            scratch_dir dir;
            tmpfs_mount target(1 << 20), small(16384);
            REQUIRE_MOUNT(target);
            REQUIRE_MOUNT(small);
            write_file(dir / "src", random_bytes(100000, 8));
            write_file(dir / "file", "a file");
            make_dir(dir / "tmp");
            make_dir(small / "tmp");
            const std::string dest = target / "dst";
            write_file(dest, "old destination", 0640);
            const struct stat old = status_of(dest);
            run_options o = install_options(dir.path(), {"-v", "-s", "--strip-program=" + strip_stand_in(dir)});
            if (backup)
                o.args.push_back("-b");
            o.args.insert(o.args.end(), {"src", dest});
            const std::string tmpdir = r.tmpdir == nullptr                ? ""
                                       : std::string(r.tmpdir) == "SMALL" ? small / "tmp"
                                                                          : dir / r.tmpdir;
            if (r.tmpdir != nullptr)
                o.set_env("TMPDIR", tmpdir);
            if (r.read_only_tmp)
                o.read_only_dirs = {"/tmp"};
            o.max_descriptors = r.max_descriptors;
            const run_result res = run(o);
            EXPECT_EQ(res.status, 1);
            std::string expected = r.err;
            for (const auto &[mark, text] : {std::pair<std::string, std::string>{"DIR", dir.path()}, {"DEST", dest}})
                if (expected.find(mark) != std::string::npos)
                    expected.replace(expected.find(mark), mark.size(), text);
            std::set<std::string> privates;
            EXPECT_EQ(with_private_dirs_named(res.err, small / "tmp", &privates), expected);
            EXPECT_FALSE(exists(dir / "strip.log")) << "the strip program ran";
            if (!r.undone) {
                EXPECT_EQ(res.out, "") << "the destination was touched";
            } else if (backup) {
                EXPECT_EQ(res.out, "'src' -> '" + dest + "' (backup: '" + dest + "~')\n'" + dest + "~' -> '" + dest
                                       + "' (unbackup)\n");
            } else {
                EXPECT_EQ(res.out, "removed '" + dest + "'\n'src' -> '" + dest + "'\n");
            }
            if (r.undone && !backup) {
                // As a failed copy leaves it: the old file removed first, the new one gone.
                EXPECT_EQ(entries_of(target.path()), std::set<std::string>{});
            } else {
                EXPECT_EQ(entries_of(target.path()), std::set<std::string>{"dst"});
                const struct stat now = status_of(dest);
                EXPECT_EQ(now.st_ino, old.st_ino);
                EXPECT_EQ(now.st_mode, old.st_mode);
                EXPECT_EQ(read_file(dest), "old destination");
            }
            EXPECT_EQ(entries_of(small / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
            EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
        }

    // Under every descriptor limit, up to one under which it works, -b either installs
    // the file with its backup or leaves the old file as it was: wherever the run of
    // descriptors ends, in the strip program's directory, the copy or the private copy.
    // (The strip program is one that needs no descriptor beyond its loader's.)
    scratch_dir dir;
    tmpfs_mount target(1 << 20);
    REQUIRE_MOUNT(target);
    write_file(dir / "src", random_bytes(100000, 9));
    make_dir(dir / "tmp");
    const std::string dest = target / "dst";
    bool installed = false;
    for (int limit = 4; limit < 16 && !installed; ++limit) {
        SCOPED_TRACE("a limit of " + std::to_string(limit) + " descriptors");
        write_file(dest, "old destination", 0640);
        const struct stat old = status_of(dest);
        run_options o = install_options(dir.path(), {"-b", "-s", "--strip-program=/bin/true", "src", dest});
        o.set_env("TMPDIR", dir / "tmp");
        o.max_descriptors = limit;
        const run_result res = run(o);
        installed = res.status == 0;
        if (installed) {
            EXPECT_EQ(read_file(dest), read_file(dir / "src"));
            EXPECT_EQ(read_file(dest + "~"), "old destination");
        } else {
            EXPECT_EQ(entries_of(target.path()), std::set<std::string>{"dst"}) << res.err;
            EXPECT_EQ(status_of(dest).st_ino, old.st_ino) << res.err;
            EXPECT_EQ(read_file(dest), "old destination");
        }
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
        remove_tree(dest + "~");
    }
    EXPECT_TRUE(installed) << "no limit below 16 descriptors was enough";
}

// A step of ours that fails once the file is made (the private name for the program, or
// bringing its bytes back) is undone like a failed copy: the file made goes, the backup
// comes back under the destination's name.
TEST(install_strip, a_failed_step_of_ours_puts_the_backup_back)
{
    struct row {
        const char *what;
        const char *fault; // '@': the scratch directory
        const char *err;
    };
    const row rows[] = {
        // The first open there is the directory's own, the second the copy's.
        {"no private name: neither a link nor a copy", "linkat:EXDEV,openat:EMFILE:2:times=1:path=/tmp/strip.",
         "install: cannot create regular file 'PRIVATE/dst': Too many open files\n"},
        // The kernel copy back fails after its first part.
        {"the bytes cannot come back", "linkat:EXDEV,ioctl:EOPNOTSUPP,copy_file_range:EIO:2:times=1:path=@/dst",
         "install: error writing 'dst': Input/output error\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "src", random_bytes(10000, 10));
        write_file(dir / "dst", "old destination", 0640);
        const ino_t old_inode = status_of(dir / "dst").st_ino;
        make_dir(dir / "tmp");
        // A shorter file in the argument's place: its bytes come back, then the file made
        // is cut to their size.
        const std::string strip = strip_stand_in(dir, "printf short > \"$1.new\" && mv \"$1.new\" \"$1\"\n");
        run_options o = install_options(dir.path(), {"-v", "-b", "-s", "--strip-program=" + strip, "src", "dst"});
        o.set_env("TMPDIR", dir / "tmp");
        o.preload = fault_shim();
        o.set_env("BASALT_FAULT", fault_rules_in(dir.path(), r.fault));
        const run_result res = run(o);
        EXPECT_EQ(res.status, 1);
        std::set<std::string> privates;
        EXPECT_EQ(with_private_dirs_named(res.err, dir / "tmp", &privates), r.err);
        EXPECT_EQ(res.out, "'src' -> 'dst' (backup: 'dst~')\n'dst~' -> 'dst' (unbackup)\n");
        EXPECT_EQ(read_file(dir / "dst"), "old destination");
        EXPECT_EQ(status_of(dir / "dst").st_ino, old_inode);
        EXPECT_FALSE(exists(dir / "dst~"));
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
    }
}

// The strip program is looked up in PATH as a shell would: absolute and relative entries,
// an empty one for the working directory; a program without "#!" runs under /bin/sh.
TEST(install_strip, program_found_in_the_search_path)
{
    struct row {
        const char *what;
        std::string path;  // DIR: the scratch directory
        const char *where; // of the program named strip, under the scratch directory
        bool shebang;
    };
    const row rows[] = {
        {"an absolute entry", "DIR/bin:/usr/bin:/bin", "bin/strip", true},
        {"a relative entry", "bin:/usr/bin:/bin", "bin/strip", true},
        {"an empty entry", ":/usr/bin:/bin", "strip", true},
        {"a script without #!", "DIR/bin:/usr/bin:/bin", "bin/strip", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        make_dir(dir / "bin");
        const std::string stand_in = strip_stand_in(dir);
        if (!r.shebang)
            write_file(stand_in, read_file(stand_in).substr(strlen("#!/bin/sh\n")), 0755);
        ASSERT_EQ(rename(stand_in.c_str(), (dir / r.where).c_str()), 0);
        write_file(dir / "src", "program");
        run_options o = install_options(dir.path(), {"-s", "src", "dst"});
        std::string path = r.path;
        if (path.rfind("DIR", 0) == 0)
            path.replace(0, 3, dir.path());
        o.set_env("PATH", path);
        run_result res = run(o);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        std::set<std::string> privates;
        EXPECT_EQ(with_private_dirs_named(read_file(dir / "strip.log"), "/tmp", &privates), "PRIVATE/dst 600\n");
    }
}

TEST(install_strip, preserved_times_are_set_after_stripping)
{
    const struct timespec atime = {1100000000, 111111111}, mtime = {1100000500, 999999999};
    scratch_dir dir;
    write_file(dir / "src", "program");
    set_times(dir / "src", atime, mtime);
    // The stand-in rewrites the file, as a real strip would.
    const std::string strip = strip_stand_in(dir, "printf stripped > \"$1\"\n");
    run_result res = install(dir.path(), {"-p", "-s", "--strip-program=" + strip, "src", "dst"});
    ASSERT_EQ(res.status, 0) << res.err;
    struct stat st = status_of(dir / "dst"); // before reading it moves the access time
    EXPECT_EQ(read_file(dir / "dst"), "stripped");
    EXPECT_TRUE(same_time(st.st_atim, atime)) << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
    EXPECT_TRUE(same_time(st.st_mtim, mtime)) << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(install_strip, failing_strip_removes_the_copy)
{
    struct row {
        const char *what;
        std::string body; // of the strip program; empty: a program that does not exist
        const char *expected_err;
    };
    const row rows[] = {
        {"exit 1", "exit 1\n", "install: strip process terminated abnormally\n"},
        {"exit 255", "exit 255\n", "install: strip process terminated abnormally\n"},
        {"killed", "kill -9 $$\n", "install: strip process terminated abnormally\n"},
        {"killed with a file of its own left beside the copy", ": > \"${1%/*}/st0001\"\nkill -9 $$\n",
         "install: strip process terminated abnormally\n"},
        {"removed the copy", "rm \"$1\"\n", "install: the strip program left no regular file for 'd/NAME'\n"},
        {"left a link to a file", "rm \"$1\" && ln -s '/etc/passwd' \"$1\"\n",
         "install: the strip program left no regular file for 'd/NAME'\n"},
        {"left a directory", "rm \"$1\" && mkdir \"$1\"\n",
         "install: the strip program left no regular file for 'd/NAME'\n"},
        {"missing", "",
         "install: cannot run '/nonexistent/strip': No such file or directory\n"
         "install: strip process terminated abnormally\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "a", "a");
        write_file(dir / "b", "b");
        make_dir(dir / "d");
        make_dir(dir / "tmp");
        std::string program = "/nonexistent/strip";
        if (!r.body.empty()) {
            program = dir / "strip";
            write_script(program, r.body);
        }
        // With -v the copy's line is printed once, also when the child cannot exec.
        run_options o = install_options(dir.path(), {"-v", "-s", "--strip-program=" + program, "-t", "d", "a", "b"});
        o.set_env("TMPDIR", dir / "tmp");
        run_result res = run(o);
        EXPECT_EQ(res.status, 1);
        std::string expected_err;
        for (const char *name : {"a", "b"}) {
            std::string e = r.expected_err;
            if (e.find("NAME") != std::string::npos)
                e.replace(e.find("NAME"), 4, name);
            expected_err += e;
        }
        EXPECT_EQ(res.err, expected_err);
        EXPECT_EQ(res.out, "'a' -> 'd/a'\n'b' -> 'd/b'\n");
        EXPECT_FALSE(exists(dir / "d/a"));
        EXPECT_FALSE(exists(dir / "d/b"));
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
    }
}

// Whatever the strip program leaves beside its argument goes with the private directory,
// whether it succeeds or fails: directories with files in them, one it may not write to,
// a fifo, and links to a directory and a file outside, which are removed and never
// followed.
TEST(install_strip, what_the_strip_program_leaves_goes_with_its_directory)
{
    struct row {
        const char *what;
        const char *end; // of the strip stand-in
        int status;
        bool as_nobody;
    };
    const row rows[] = {{"and succeeds", "", 0, false},
                        {"and is killed", "kill -9 $$\n", 1, false},
                        {"and succeeds, as uid 65534", "", 0, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (!ROOT_ROW_RUNS(r.as_nobody))
            continue;
        scratch_dir dir(r.as_nobody);
        write_file(dir / "src", "program");
        make_dir(dir / "tmp", 01777);
        make_dir(dir / "outside");
        write_file(dir / "outside/keep", "keep");
        const std::string strip = strip_stand_in(
            dir, "cd \"${1%/*}\" && mkdir -p sub/deeper/deepest ro && : > sub/file && : > sub/deeper/file && "
                 ": > sub/deeper/deepest/file && : > ro/file && chmod 500 ro && mkfifo sub/fifo && ln -s '"
                     + dir / "outside" + "' sub/outside && ln -s '" + dir / "outside/keep" + "' sub/deeper/keep && "
                     + "ln -s '" + dir / "outside" + "' top-link || exit 3\n" + r.end);
        run_options o = install_options(dir.path(), {"-s", "--strip-program=" + strip, "src", "dst"});
        o.set_env("TMPDIR", dir / "tmp");
        o.as_nobody = r.as_nobody;
        const run_result res = run(o);
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_EQ(exists(dir / "dst"), r.status == 0);
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
        EXPECT_EQ(entries_of(dir / "outside"), std::set<std::string>{"keep"});
        EXPECT_EQ(read_file(dir / "outside/keep"), "keep");
    }
}

// The system's strip program, found in the search path: a real program with symbols and
// debugging information shrinks and still runs, also with -b, -D and -t and with a
// relative --strip-program; the program's own messages name the destination's base name.
TEST(install_strip, the_system_strip_program)
{
    for (const char *tool : {"/usr/bin/cc", "/usr/bin/strip"})
        if (access(tool, X_OK) != 0) {
            if (in_ci())
                FAIL() << tool << " is missing (scripts/bootstrap installs it)";
            GTEST_SKIP() << tool << " is missing";
        }
    scratch_dir dir;
    write_file(dir / "prog.c", "int answer(void) { return 42; }\nint main(void) { return answer(); }\n");
    run_options cc;
    cc.program = "/usr/bin/cc";
    cc.args = {"-g", "-O0", "-o", "prog", "prog.c"};
    cc.cwd = dir.path();
    run_result built = run(cc);
    ASSERT_EQ(built.status, 0) << built.err;
    const off_t unstripped = status_of(dir / "prog").st_size;
    // A relative strip program in the working directory, as a build system may pass it.
    write_script(dir / "my-strip", "exec /usr/bin/strip \"$@\"\n");
    struct row {
        std::vector<std::string> args;
        const char *installed;
    };
    const row rows[] = {
        {{"-s", "prog", "out/plain"}, "out/plain"},
        {{"-s", "-b", "prog", "out/old"}, "out/old"},
        {{"-s", "-D", "-t", "out/new/sub", "prog"}, "out/new/sub/prog"},
        {{"-s", "--strip-program=./my-strip", "-t", "out", "--", "prog", "-dash"}, "out/-dash"},
        // --debug tells how the copy was made, which the engine then makes in full.
        {{"-s", "--debug", "prog", "out/debug"}, "out/debug"},
    };
    make_dir(dir / "out");
    write_file(dir / "out/old", "old");
    ASSERT_EQ(link((dir / "prog").c_str(), (dir / "-dash").c_str()), 0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.installed);
        run_result res = install(dir.path(), r.args);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        if (r.args[1] == "--debug") {
            EXPECT_EQ(res.out.find("copy offload: unknown"), std::string::npos) << res.out;
        }
        const struct stat st = status_of(dir / r.installed);
        EXPECT_LT(st.st_size, unstripped);
        EXPECT_EQ(st.st_mode, S_IFREG | 0755);
        EXPECT_EQ(run(dir / r.installed, {}).status, 42);
    }
    EXPECT_EQ(read_file(dir / "out/old~"), "old");

    // What strip says about a file it cannot handle names the file by the destination's
    // base name (in the run's private directory), and the copy is removed.
    write_file(dir / "notes", "not a program\n");
    make_dir(dir / "tmp");
    run_options o = install_options(dir.path(), {"-s", "notes", "out/notes.bin"});
    o.set_env("TMPDIR", dir / "tmp");
    run_result res = run(o);
    EXPECT_EQ(res.status, 1);
    std::set<std::string> privates;
    EXPECT_EQ(with_private_dirs_named(res.err, dir / "tmp", &privates),
              "strip: PRIVATE/notes.bin: file format not recognized\n"
              "install: strip process terminated abnormally\n");
    EXPECT_FALSE(exists(dir / "out/notes.bin"));
}

// Nothing of a fifo can be copied: the strip program gets a private fifo of its own, and
// the fifo made is finished as it is.
TEST(install_strip, a_fifo_gets_a_private_fifo)
{
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    make_dir(dir / "tmp");
    const std::string strip = strip_stand_in(dir, "/usr/bin/stat -c %F \"$1\" >> '" + dir / "strip.log" + "'\n");
    run_options o = install_options(dir.path(), {"-s", "--strip-program=" + strip, "-m", "750", "fifo", "dst"});
    o.set_env("TMPDIR", dir / "tmp");
    run_result res = run(o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    std::set<std::string> privates;
    EXPECT_EQ(with_private_dirs_named(read_file(dir / "strip.log"), dir / "tmp", &privates), "PRIVATE/dst 600\nfifo\n");
    EXPECT_EQ(status_of(dir / "dst").st_mode, S_IFIFO | 0750);
    EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{});
}

// A TMPDIR that another user may change, or one inside a directory they may change, is
// passed over for /tmp: the strip program's argument must be a name that nobody but the
// installer can redirect. The window is held by the strip stand-in itself: before it
// touches its argument, it has uid 65534 rename the directory the argument is in (or the
// one above that) away and put a link to a directory of their own in its place, whose
// entry of the argument's name is a link to a file only root may change. That user fails,
// the stand-in strips what install gave it, and the file only root may change stays as
// it was. A sticky TMPDIR that anyone may write is kept, and holds as well.
TEST(install_strip, a_tmpdir_others_may_change_is_passed_over)
{
    REQUIRE_ROOT(); // the tmpfs, and acting as uid 65534
    const char setpriv[] = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) {
        if (in_ci())
            FAIL() << setpriv << " is missing (util-linux has it)";
        GTEST_SKIP() << setpriv << " is missing";
    }
    // What uid 65534 does with the argument $1: moves the directory `level` steps up from
    // it to NAME.moved (or, a link of theirs, repoints it) and puts a link to NAME.own, a
    // tree of theirs, in its place.
    const std::string attacks[] = {
        "d=${1%/*}; mv \"$d\" \"$d.moved\" && mkdir \"$d.own\" && ln -s \"$VICTIM\" \"$d.own/${1##*/}\" "
        "&& ln -s \"$d.own\" \"$d\"",
        "d=${1%/*}; t=${d%/*}; mv \"$t\" \"$t.moved\" && mkdir -p \"$t.own/${d##*/}\" "
        "&& ln -s \"$VICTIM\" \"$t.own/${d##*/}/${1##*/}\" && ln -s \"$t.own\" \"$t\"",
        // Level 3: the directory above the private one is their link; they repoint it.
        "d=${1%/*}; t=${d%/*}; mkdir -p \"$t.own/${d##*/}\" && ln -s \"$VICTIM\" \"$t.own/${d##*/}/${1##*/}\" "
        "&& ln -sfn \"$t.own\" \"$t\""};
    struct row {
        const char *what;
        bool other_file_system;
        const char *tmpdir; // made under where: "theirs" (65534's, mode 755), "open/t" (root's, in a
                            // directory of mode 777), "sticky" (root's, mode 1777)
        int level;          // which directory above the argument is attacked: 1, 2, or 3 for 2 as a link
        bool kept;          // TMPDIR is used; else /tmp
    };
    const row rows[] = {
        {"TMPDIR theirs, on the destination's file system", false, "theirs", 1, false},
        {"TMPDIR theirs, on another file system", true, "theirs", 1, false},
        {"TMPDIR in a directory anyone may change, on the destination's file system", false, "open/t", 2, false},
        {"TMPDIR in a directory anyone may change, on another file system", true, "open/t", 2, false},
        {"TMPDIR anyone may write, but sticky", false, "sticky", 1, true},
        // Links on the way are followed, and where they lead is what counts.
        {"TMPDIR a link to a directory of theirs", false, "to-theirs", 1, false},
        {"TMPDIR a link to a sticky directory anyone may write", true, "to-sticky", 1, true},
        {"TMPDIR a link of theirs, in a sticky directory they may write", false, "shared/theirs-link", 3, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir(true); // searchable by 65534
        tmpfs_mount other(1 << 20, "mode=0755");
        REQUIRE_MOUNT(other);
        const std::string mount_parent = other.path().substr(0, other.path().rfind('/'));
        ASSERT_EQ(chmod(mount_parent.c_str(), 0755), 0);
        const std::string where = r.other_file_system ? other.path() : dir / "w";
        if (!r.other_file_system)
            make_dir(where, 0755);
        make_dir(where + "/theirs", 0755);
        ASSERT_EQ(chown((where + "/theirs").c_str(), 65534, 65534), 0);
        make_dir(where + "/open", 0777);
        make_dir(where + "/open/t", 0700);
        make_dir(where + "/sticky", 01777);
        ASSERT_EQ(symlink("theirs", (where + "/to-theirs").c_str()), 0);
        ASSERT_EQ(symlink((where + "/sticky").c_str(), (where + "/to-sticky").c_str()), 0);
        // Sticky and writable by their group: neither world-writable nor theirs.
        make_dir(where + "/shared", 01770);
        ASSERT_EQ(chown((where + "/shared").c_str(), 0, 65534), 0);
        make_dir(where + "/kept", 0755);
        ASSERT_EQ(symlink((where + "/kept").c_str(), (where + "/shared/theirs-link").c_str()), 0);
        ASSERT_EQ(lchown((where + "/shared/theirs-link").c_str(), 65534, 65534), 0);
        make_dir(dir / "private", 0700);
        const std::string victim = dir / "private/key";
        write_file(victim, "root's own", 0600);
        write_file(dir / "src", "program");
        const std::string strip = dir / "strip-stand-in";
        write_script(strip, "printf '%s\\n' \"$1\" >> '" + dir / "strip.log" + "'\nVICTIM='" + victim + "' " + setpriv
                                + " --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '" + attacks[r.level - 1]
                                + "' sh \"$1\" 2>> '" + dir / "attack.log" + "'\necho $? >> '" + dir / "attack.log"
                                + "'\nprintf ' stripped' >> \"$1\"\n");
        const std::string tmpdir = where + "/" + r.tmpdir;
        run_options o = install_options(dir.path(), {"-s", "--strip-program=" + strip, "-m", "755", "src", "dst"});
        o.set_env("TMPDIR", tmpdir);
        const run_result res = run(o);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(read_file(victim), "root's own") << "the other user's link was written through";
        EXPECT_EQ(read_file(dir / "dst"), "program stripped");
        const std::vector<std::string> attack = lines_of(read_file(dir / "attack.log"));
        ASSERT_FALSE(attack.empty());
        EXPECT_NE(attack.back(), "0") << "the other user redirected the argument";
        const std::string top = r.kept ? tmpdir : "/tmp";
        std::set<std::string> privates;
        EXPECT_EQ(with_private_dirs_named(read_file(dir / "strip.log"), top, &privates), "PRIVATE/dst\n");
        for (const std::string &made : privates)
            EXPECT_FALSE(exists(made)) << made << " was left behind";
        // Nothing of install's is in the directories the other user may change.
        EXPECT_EQ(entries_of(where + "/theirs"), std::set<std::string>{});
        EXPECT_EQ(entries_of(where + "/open"), std::set<std::string>{"t"});
        EXPECT_EQ(entries_of(where + "/open/t"), std::set<std::string>{});
        EXPECT_EQ(entries_of(where + "/sticky"), std::set<std::string>{});
        EXPECT_EQ(entries_of(where + "/kept"), std::set<std::string>{});
    }
}

// Where neither TMPDIR nor /tmp is kept from others, the file fails before its
// destination is touched. In a private mount namespace, /tmp is a directory anyone may
// write (without the sticky bit) and TMPDIR one of 65534's in it.
TEST(install_strip, no_directory_kept_from_others)
{
    REQUIRE_ROOT(); // the private mount namespace
    struct row {
        const char *tmpdir; // nullptr: not set
        const char *err;
    };
    const row rows[] = {
        {"/tmp/theirs", "install: cannot strip 'dst': another user could redirect '/tmp/theirs' and '/tmp'\n"},
        {nullptr, "install: cannot strip 'dst': another user could redirect '/tmp'\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.tmpdir != nullptr ? r.tmpdir : "(unset)");
        scratch_dir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        make_dir(dir / "theirs", 0755);
        ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
        write_file(dir / "src", "program");
        write_file(dir / "dst", "old destination", 0640);
        const struct stat old = status_of(dir / "dst");
        // Seen from install, the scratch directory is /tmp, its working directory.
        strip_stand_in(dir);
        run_options o = install_options("/tmp", {"-v", "-b", "-s", "--strip-program=./strip-stand-in", "src", "dst"});
        o.bind_dirs = {{dir.path(), "/tmp"}};
        if (r.tmpdir != nullptr)
            o.set_env("TMPDIR", r.tmpdir);
        const run_result res = run(o);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"dst", "src", "strip-stand-in", "theirs"}));
        EXPECT_EQ(status_of(dir / "dst").st_ino, old.st_ino);
        EXPECT_EQ(read_file(dir / "dst"), "old destination");
        EXPECT_EQ(entries_of(dir / "theirs"), std::set<std::string>{});
    }
}
