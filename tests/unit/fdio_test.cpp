// SPDX-License-Identifier: MIT
// Descriptor helpers: opens never hand out 0, 1 or 2; reads and writes survive EINTR and
// the refusal of transfers above 0x7ff00000 bytes (shown through the fault shim); the
// rename that never replaces its target, and its stand-in.
#include "fdio.hpp"

#include "process.hpp"
#include "scratch.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace basalt_test;

// The kernel hands out the lowest free number, so closing one of 0, 1 and 2 makes the next open
// land exactly there. That forces the helper to move the descriptor, and the test then checks that
// the low number was given up again.
TEST(fd_off_stdio, moves_a_standard_descriptor_above_2)
{
    for (int low : {0, 1, 2}) {
        // Buffered output is written out while the descriptor still works. Left pending, it could
        // be flushed while the number is closed or refers to /dev/null, and be lost.
        fflush(nullptr);
        int saved = dup(low);
        ASSERT_GE(saved, 0);
        close(low);
        int fd = open_off_stdio("/dev/null", O_RDONLY);
        // This has to be sampled before dup2 fills the low number again. The expectations wait
        // until after the restore, so that a failure message has its usual output to go to.
        bool low_still_open = fcntl(low, F_GETFD) >= 0;
        dup2(saved, low);
        close(saved);
        EXPECT_GE(fd, 3) << "descriptor " << low;
        EXPECT_FALSE(low_still_open) << "descriptor " << low << " was left open";
        if (fd >= 0)
            close(fd);
    }
    // A failed open passes through as -1, so a call can wrap open directly. A descriptor already
    // above 2 comes back as the same number, not as a duplicate.
    EXPECT_EQ(fd_off_stdio(-1), -1);
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(fd_off_stdio(fd), fd);
    close(fd);
}

TEST(openat_off_stdio, passes_the_mode_when_creating)
{
    scratch_dir dir;
    // A descriptor opened with O_PATH cannot be read, but it is enough as the base directory of an
    // openat call.
    int dir_fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    // The mask is cleared so that the mode reaches the file whole: under a mask of 077, 0640 would
    // become 0600 and the check below would fail. It belongs to the whole process, so it is put
    // back before any assertion can leave the test.
    mode_t old_mask = umask(0);
    int fd = openat_off_stdio(dir_fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0640);
    umask(old_mask);
    ASSERT_GE(fd, 3);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    close(fd);
    close(dir_fd);
}

TEST(read_all, stops_at_end_of_file_with_errno_0)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Three bytes fit in the pipe's buffer, so the write does not wait for a reader. The write end
    // must then be closed: read_all wants ten bytes and would otherwise block after three instead
    // of seeing the end.
    ASSERT_EQ(write_all(p[1], "abc", 3), 3u);
    close(p[1]);
    char buf[10];
    // A stale non-zero errno shows that read_all clears it itself. A caller with a short count
    // needs this to tell the end of the input from an error.
    errno = EBADF;
    EXPECT_EQ(read_all(p[0], buf, sizeof buf), 3u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(std::string(buf, 3), "abc");
    close(p[0]);

    // Writes to /dev/full fail with ENOSPC, so write_all reports the bytes written before the
    // failure, here 0, and leaves the cause in errno.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_all(full, "abc", 3), 0u);
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

TEST(read_retry, retries_interruptions_and_oversized_requests)
{
    struct row {
        const char *command; // read-retry or write-retry, on /dev/null
        const char *count;
        const char *faults;
        const char *eintr;               // BASALT_FAULT_EINTR
        const char *result;              // the driver's report
        std::vector<std::string> counts; // the requests the system saw, in order
    };
    // The limit 0x7ff00000 is 2146435072, and min=2146435073 refuses only requests above it. A
    // request of 2147483648 therefore fails once and is repeated at the limit. EINVAL at the limit
    // itself is final, since there is nothing left to cut down. An interruption repeats the same
    // count, while EIO is reported after one call.
    const row rows[] = {
        {"write-retry",
         "2147483648",
         "write:EINVAL:min=2146435073",
         "",
         "result=2146435072 errno=0",
         {"2147483648", "2146435072"}},
        {"write-retry", "2146435072", "write:EINVAL", "", "result=-1 errno=EINVAL", {"2146435072"}},
        {"read-retry",
         "2147483648",
         "read:EINVAL:min=2146435073",
         "",
         "result=0 errno=0",
         {"2147483648", "2146435072"}},
        {"read-retry", "2146435072", "read:EINVAL", "", "result=-1 errno=EINVAL", {"2146435072"}},
        {"write-retry", "100", "", "write", "result=100 errno=0", {"100", "100"}},
        {"read-retry", "100", "", "read", "result=0 errno=0", {"100", "100"}},
        {"write-retry", "100", "write:EIO", "", "result=-1 errno=EIO", {"100"}},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        std::string log = dir / "log";
        run_options o = driver_options({r.command, r.count}, r.faults);
        o.set_env("BASALT_FAULT_LOG", log).set_env("BASALT_FAULT_LOG_CALLS", "read,write");
        if (*r.eintr)
            o.set_env("BASALT_FAULT_EINTR", r.eintr);
        run_result res = run(o);
        EXPECT_EQ(res.out, std::string(r.result) + "\n") << r.command << " " << r.count << " " << res.err;
        std::vector<std::string> seen;
        // The marker "</dev/null> " is 12 characters long, so the request's count starts 12 past
        // its position and runs up to " = ". Calls are kept in log order, which lets the
        // comparison check the number of attempts as well as their sizes.
        for (const std::string &line : log_lines(log))
            seen.push_back(
                line.substr(line.find("</dev/null> ") + 12, line.find(" = ") - line.find("</dev/null> ") - 12));
        EXPECT_EQ(seen, r.counts) << r.command << " " << r.count;
    }
}

// The directory that holds a name: the given directory itself for one component, else
// the name's directory part, reached through the given directory.
TEST(hold_parent, holds_the_directory_of_the_last_component)
{
    struct row {
        const char *name;
        const char *last;   // as hold_parent points at it
        const char *parent; // under the scratch directory; nullptr: the directory given
    };
    // Trailing slashes stay with the last component: "d/e/f/" splits into the directory "d/e" and
    // the name "f/". The slashes between the two parts belong to neither, so "d//f" gives "d" and
    // "f".
    const row rows[] = {
        {"f", "f", nullptr}, {"d/f", "f", "d"}, {"d//f", "f", "d"}, {"d/e/f/", "f/", "d/e"}, {"./d/f", "f", "d"},
    };
    scratch_dir dir;
    make_dir(dir / "d");
    make_dir(dir / "d/e");
    int top = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        held_parent held;
        ASSERT_TRUE(hold_parent(top, r.name, &held)) << strerror(errno);
        EXPECT_STREQ(held.name, r.last);
        struct stat got, expected;
        ASSERT_EQ(fstat(held.fd, &got), 0);
        ASSERT_EQ(stat(r.parent == nullptr ? dir.path().c_str() : (dir / r.parent).c_str(), &expected), 0);
        EXPECT_EQ(got.st_ino, expected.st_ino);
        // A single component needs no new descriptor, so the caller's own number comes back. Later
        // rows still use top after such a row, so the end of a held_parent must leave a borrowed
        // descriptor open.
        EXPECT_EQ(held.fd == top, r.parent == nullptr);
    }
    held_parent held;
    errno = 0;
    EXPECT_FALSE(hold_parent(top, "missing/f", &held));
    EXPECT_EQ(errno, ENOENT);
    close(top);
}

TEST(rename_no_replace, never_replaces_an_existing_target)
{
    using rename_fn = int (*)(int, const char *, int, const char *, unsigned int);
    const struct {
        const char *label;
        rename_fn fn;
    } implementations[] = {{"renameat2", rename_no_replace}, {"stand-in", rename_no_replace_emulated}};
    for (const auto &impl : implementations) {
        SCOPED_TRACE(impl.label);
        scratch_dir dir;
        int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        write_file(dir / "from", "from");
        write_file(dir / "to", "to");
        ASSERT_EQ(symlink("nowhere", (dir / "link").c_str()), 0);

        // Cleared before each call that should fail, so that a value left by an earlier call
        // cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(impl.fn(fd, "from", fd, "to", RENAME_NOREPLACE), -1);
        EXPECT_EQ(errno, EEXIST);
        errno = 0;
        EXPECT_EQ(impl.fn(fd, "from", fd, "link", RENAME_NOREPLACE), -1); // a dangling link exists too
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(dir / "to"), "to");
        EXPECT_EQ(read_file(dir / "from"), "from");

        // From here the steps build on each other: "from" becomes "new", then "new" replaces "to".
        // Only "link" and "to" may remain, which also shows that no extra name is left behind.
        EXPECT_EQ(impl.fn(fd, "from", fd, "new", RENAME_NOREPLACE), 0);
        EXPECT_EQ(read_file(dir / "new"), "from");
        EXPECT_EQ(impl.fn(fd, "new", fd, "to", 0), 0); // without the flag the target goes
        EXPECT_EQ(read_file(dir / "to"), "from");
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"link", "to"}));
        errno = 0;
        EXPECT_EQ(impl.fn(fd, "missing", fd, "other", RENAME_NOREPLACE), -1);
        EXPECT_EQ(errno, ENOENT);
        close(fd);
    }
}

TEST(rename_no_replace, stand_in_checks_flags_and_trailing_slashes)
{
    scratch_dir dir;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    write_file(dir / "file", "file");
    write_file(dir / "other", "other");
    make_dir(dir / "dir");
    struct row {
        const char *from, *to;
        unsigned int flags;
        int expected_errno; // 0: the rename happens
    };
    // The rows share one directory and run in order, so their order matters. The directory moves
    // from "dir" to "moved", "again" and finally "final", and each successful row supplies the
    // source of a later one. Refused rows must change nothing, or the rows after them would fail.
    const row rows[] = {
        {"file", "x", RENAME_EXCHANGE, EOPNOTSUPP},
        {"file", "x", RENAME_WHITEOUT, EOPNOTSUPP},
        {"file", "absent/", RENAME_NOREPLACE, ENOENT}, // only a directory can take a slash
        {"file", "absent/", 0, ENOENT},
        {"file", "dir/", 0, EISDIR},
        {"dir", "other/", 0, ENOTDIR},
        {"file/", "absent", 0, ENOTDIR},
        {"dir", "moved/", RENAME_NOREPLACE, 0},
        {"moved/", "again", 0, 0},
        // A directory cannot be linked: the stand-in checks, then renames.
        {"again", "other", RENAME_NOREPLACE, EEXIST},
        {"again", "final", RENAME_NOREPLACE, 0},
    };
    for (const row &r : rows) {
        errno = 0;
        int result = rename_no_replace_emulated(fd, r.from, fd, r.to, r.flags);
        if (r.expected_errno == 0) {
            EXPECT_EQ(result, 0) << r.from << " -> " << r.to << ": " << strerror(errno);
        } else {
            EXPECT_EQ(result, -1) << r.from << " -> " << r.to;
            EXPECT_EQ(errno, r.expected_errno) << r.from << " -> " << r.to;
        }
    }
    // The refused rows left "file" and "other" in place with their contents, and only the
    // directory has a new name.
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"file", "final", "other"}));
    EXPECT_EQ(read_file(dir / "file"), "file");
    EXPECT_EQ(read_file(dir / "other"), "other");
    close(fd);
}
