// SPDX-License-Identifier: MIT
// install's per-file failure paths: what a failed ownership, mode or timestamp change
// leaves behind, the undo of a backup after a failed copy, strip clean-up failures,
// and the creation and removal failures that a user without rights meets for real.
// Calls that a healthy machine never fails go through the fault shim.
#include "install_file_support.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

run_result install_with_fault(const scratch_dir &dir, const std::vector<std::string> &args, const std::string &fault)
{
    run_options o = install_options(dir.path(), args);
    o.preload = fault_shim();
    o.set_env("BASALT_FAULT", fault);
    // A fault that stops the removal of the strip program's private directory leaves it
    // behind: inside the scratch directory, never in the machine's /tmp.
    if (!exists(dir / "tmp"))
        make_dir(dir / "tmp");
    o.set_env("TMPDIR", dir / "tmp");
    return run(o);
}

} // namespace

TEST(install_fault, failed_attribute_changes_keep_the_copy_mode)
{
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *fault;
        const char *expected_err;
        mode_t expected_mode;
    };
    const row rows[] = {
        {"ownership",
         {"-o", "0", "src", "dst"},
         "fchown:EPERM",
         "install: cannot change ownership of 'dst': Operation not permitted\n",
         0600},
        {"ownership of a fifo",
         {"-g", "0", "fifo", "dst"},
         "fchown:EPERM",
         "install: cannot change ownership of 'dst': Operation not permitted\n",
         0600},
        {"mode",
         {"-m", "644", "src", "dst"},
         "fchmod:EIO",
         "install: cannot change permissions of 'dst': Input/output error\n",
         0600},
        {"times after strip",
         {"-p", "-s", "--strip-program=STRIP", "-o", "0", "src", "dst"},
         "futimens:EIO:2", // the first gave the copy its times before the strip
         "install: cannot set timestamps for 'dst': Input/output error\n",
         0600},
        // A fifo that needs no other owner or group is made with its final bits.
        {"times of a fifo",
         {"-p", "-m", "644", "fifo", "dst"},
         "futimens:EIO",
         "install: preserving times for 'dst': Input/output error\n"
         "install: cannot set timestamps for 'dst': Input/output error\n",
         0644},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "src", "data");
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        std::vector<std::string> args = r.args;
        for (std::string &a : args)
            if (a == "--strip-program=STRIP")
                a = "--strip-program=" + strip_stand_in(dir);
        run_result res = install_with_fault(dir, args, r.fault);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.expected_err);
        struct stat st = status_of(dir / "dst");
        EXPECT_EQ(st.st_mode & 07777, r.expected_mode);
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

TEST(install_fault, failed_copy_puts_the_backup_back)
{
    scratch_dir dir;
    write_file(dir / "src", random_bytes(100000, 9));
    write_file(dir / "dst", "old destination", 0640);
    ino_t old_inode = status_of(dir / "dst").st_ino;
    run_result res = install_with_fault(dir, {"-v", "-b", "src", "dst"}, data_fault + "read:EIO:path=/src");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: error reading 'src': Input/output error\n");
    EXPECT_EQ(res.out, "'src' -> 'dst' (backup: 'dst~')\n'dst~' -> 'dst' (unbackup)\n");
    EXPECT_EQ(read_file(dir / "dst"), "old destination");
    EXPECT_EQ(status_of(dir / "dst").st_ino, old_inode);
    EXPECT_FALSE(exists(dir / "dst~"));

    // Without a backup nothing is undone: the partial copy stays.
    held_inode hold(dir / "dst");
    res = install_with_fault(dir, {"src", "dst"}, data_fault + "read:EIO:path=/src");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_NE(status_of(dir / "dst").st_ino, old_inode);
}

TEST(install_fault, backup_that_cannot_be_put_back)
{
    scratch_dir dir;
    write_file(dir / "src", "new");
    write_file(dir / "dst", "old");
    // Only the undo's rename, the one from dst~, is refused.
    run_result res = install_with_fault(dir, {"-v", "-b", "src", "dst"},
                                        data_fault + "read:EIO:path=/src,renameat2:EACCES:path=dst~");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: error reading 'src': Input/output error\n"
                       "install: cannot un-backup 'dst': Permission denied\n");
    EXPECT_EQ(res.out, "'src' -> 'dst' (backup: 'dst~')\n");
    EXPECT_EQ(read_file(dir / "dst~"), "old");
}

TEST(install_fault, strip_clean_up)
{
    scratch_dir dir;
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    make_dir(dir / "d");
    const std::string strip = "--strip-program=" + strip_stand_in(dir);

    // No process to be had: the start without a copy of install's memory fails, and so
    // does the fork that then says so.
    const std::string no_process = "posix_spawn:EAGAIN,fork:EAGAIN";
    run_result res = install_with_fault(dir, {"-s", strip, "-t", "d", "a", "b"}, no_process);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: fork system call failed: Resource temporarily unavailable\n"
                       "install: fork system call failed: Resource temporarily unavailable\n");
    EXPECT_FALSE(exists(dir / "d/a"));
    EXPECT_FALSE(exists(dir / "d/b"));

    // A copy that cannot be removed after a failed strip ends the run at once.
    res = install_with_fault(dir, {"-s", strip, "-t", "d", "a", "b"}, no_process + ",unlinkat:EACCES");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: fork system call failed: Resource temporarily unavailable\n"
                       "install: cannot unlink 'd/a': Permission denied\n");
    EXPECT_TRUE(exists(dir / "d/a"));
    EXPECT_FALSE(exists(dir / "d/b"));
}

// The strip program is started without a copy of install's memory: that start alone
// works when fork would fail. Where that start fails (here for no reason the system
// gives), install's own child runs the program as before.
TEST(install_fault, strip_program_started_without_fork)
{
    struct row {
        const char *fault;
        long children; // forked, as the shim logs them: "fork PID = 0" in each child
    };
    for (const row &r : {row{"fork:EAGAIN", 0}, row{"posix_spawn:EINVAL", 2}}) {
        SCOPED_TRACE(r.fault);
        scratch_dir dir;
        write_file(dir / "a", "a");
        write_file(dir / "b", "b");
        make_dir(dir / "d");
        run_options o = install_options(
            dir.path(),
            {"-s", "--strip-program=" + strip_stand_in(dir, "printf ' stripped' >> \"$1\"\n"), "-t", "d", "a", "b"});
        o.preload = fault_shim();
        o.set_env("BASALT_FAULT", r.fault);
        o.set_env("BASALT_FAULT_LOG", dir / "calls.log");
        o.set_env("BASALT_FAULT_LOG_CALLS", "fork,posix_spawn");
        const run_result res = run(o);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(read_file(dir / "d/a"), "a stripped");
        EXPECT_EQ(read_file(dir / "d/b"), "b stripped");
        const std::vector<std::string> calls = lines_of(read_file(dir / "calls.log"));
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string &c) { return c.rfind("fork ", 0) == 0 && c.ends_with(" = 0"); }),
                  r.children)
            << read_file(dir / "calls.log");
    }
}

// Failures that an ordinary user meets in a directory it may not change or search.
TEST(install_fault, creation_and_removal_without_rights)
{
    REQUIRE_ROOT(); // to run as 65534
    scratch_dir shared(true);
    ASSERT_EQ(mkfifo((shared / "fifo").c_str(), 0644), 0);
    write_file(shared / "src", "src");
    make_dir(shared / "locked", 0755); // owned by the test's user, not by 65534
    write_file(shared / "locked/old", "old");
    make_dir(shared / "closed", 0700);
    struct row {
        std::vector<std::string> args;
        const char *expected_err;
    };
    const row rows[] = {
        {{"fifo", "locked/fifo"}, "install: cannot create fifo 'locked/fifo': Permission denied\n"},
        {{"src", "locked/old"}, "install: cannot remove 'locked/old': Permission denied\n"},
        {{"src", "closed/x"}, "install: cannot stat 'closed/x': Permission denied\n"},
    };
    for (const row &r : rows) {
        run_options o = install_options(shared.path(), r.args);
        o.as_nobody = true;
        run_result res = run(o);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.expected_err);
    }
    EXPECT_EQ(read_file(shared / "locked/old"), "old");
    EXPECT_FALSE(exists(shared / "locked/fifo"));
}

TEST(install_fault, backup_that_cannot_be_made)
{
    scratch_dir dir;
    write_file(dir / "src", "new");
    write_file(dir / "dst", "old");
    run_result res = install_with_fault(dir, {"-v", "-b", "src", "dst"}, "renameat2:EACCES");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: cannot backup 'dst': Permission denied\n");
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(read_file(dir / "dst"), "old");
    EXPECT_FALSE(exists(dir / "dst~"));
}

// With no descriptor left for the one handed to the finishing steps, the message names
// the duplication that failed.
TEST(install_fault, no_descriptor_left_for_the_finishing)
{
#ifdef BASALT_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime does not start under such a limit";
#endif
    // The source and the copy take the two lowest descriptors the program gets (some may
    // come from whatever started the test): a limit just above them leaves none for more.
    auto free_in_child = [](int fd) {
        int flags = fcntl(fd, F_GETFD);
        return flags < 0 || (flags & FD_CLOEXEC) != 0;
    };
    int source_fd = 3;
    while (!free_in_child(source_fd))
        ++source_fd;
    int copy_fd = source_fd + 1;
    while (!free_in_child(copy_fd))
        ++copy_fd;
    scratch_dir dir;
    write_file(dir / "src", "data");
    run_options o;
    o.program = "/bin/sh";
    o.args = {"-c", "ulimit -n " + std::to_string(copy_fd + 1) + " && exec \"$0\" \"$@\"", install_program(), "src",
              "dst"};
    o.cwd = dir.path();
    run_result res = run(o);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: cannot duplicate the descriptor of 'dst': Too many open files\n");
}
