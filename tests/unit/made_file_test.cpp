// SPDX-License-Identifier: MIT
// made_file: the reopen that keeps a name only when it still is a file install may have
// made (its type, ours, one link, the device number of a device), and the finishing calls
// through both kinds of descriptor: an open one, and one for path use only (device and
// socket nodes), whose mode, ACL, owner and times must still reach that very node.
#include "made_file.hpp"

#include "acl_support.hpp"
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace basalt_test;

TEST(reopen_made_file, keeps_only_a_file_that_install_may_have_made)
{
    struct row {
        const char *what;
        std::function<void(const scratch_dir &)> make; // makes d/name
        mode_t type;
        dev_t rdev;
        bool kept;
        bool needs_root;
    };
    const dev_t null_device = makedev(1, 3);
    const row rows[] = {
        {"a regular file of ours", [](const scratch_dir &d) { write_file(d / "name", "x", 0600); }, S_IFREG, 0, true,
         false},
        {"nothing", [](const scratch_dir &) {}, S_IFREG, 0, false, false},
        {"a link to a regular file of ours",
         [](const scratch_dir &d) {
             write_file(d / "target", "x", 0600);
             ASSERT_EQ(symlink("target", (d / "name").c_str()), 0);
         },
         S_IFREG, 0, false, false},
        {"a regular file with a second link",
         [](const scratch_dir &d) {
             write_file(d / "name", "x", 0600);
             ASSERT_EQ(link((d / "name").c_str(), (d / "other").c_str()), 0);
         },
         S_IFREG, 0, false, false},
        {"a fifo where a regular file was made",
         [](const scratch_dir &d) { ASSERT_EQ(mkfifo((d / "name").c_str(), 0600), 0); }, S_IFREG, 0, false, false},
        {"a fifo, opened without waiting for a writer",
         [](const scratch_dir &d) { ASSERT_EQ(mkfifo((d / "name").c_str(), 0600), 0); }, S_IFIFO, 0, true, false},
        {"another user's regular file",
         [](const scratch_dir &d) {
             write_file(d / "name", "x", 0600);
             ASSERT_EQ(chown((d / "name").c_str(), 65534, 65534), 0);
         },
         S_IFREG, 0, false, true},
        {"the device made",
         [&](const scratch_dir &d) { ASSERT_EQ(mknod((d / "name").c_str(), S_IFCHR | 0600, null_device), 0); }, S_IFCHR,
         null_device, true, true},
        {"another device",
         [&](const scratch_dir &d) { ASSERT_EQ(mknod((d / "name").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); },
         S_IFCHR, null_device, false, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (!ROOT_ROW_RUNS(r.needs_root))
            continue;
        scratch_dir d;
        r.make(d);
        const int dir_fd = open(d.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        made_file made;
        EXPECT_EQ(reopen_made_file(dir_fd, "name", r.type, r.rdev, &made), r.kept);
        EXPECT_EQ(bool(made.fd), r.kept);
        if (r.kept) {
            struct stat st;
            ASSERT_EQ(lstat((d / "name").c_str(), &st), 0);
            EXPECT_EQ(made.status.st_ino, st.st_ino);
            EXPECT_EQ(made.path_only, S_ISCHR(r.type));
            EXPECT_EQ(fcntl(made.fd.get(), F_GETFD), FD_CLOEXEC);
        }
        close(dir_fd);
    }
}

TEST(made_file, finishing_reaches_the_node_itself)
{
    // An open descriptor (a fifo) and one for path use only (a device node): each gets
    // its mode through the ACL (the extended entries go), then owner, plain mode and
    // times, all on the node, none on a link that now stands under its name.
    REQUIRE_ROOT();
    for (mode_t type : {S_IFIFO, S_IFCHR}) {
        SCOPED_TRACE(type == S_IFIFO ? "fifo" : "device");
        scratch_dir d;
        ASSERT_EQ(mknod((d / "node").c_str(), type | 0600, type == S_IFCHR ? makedev(1, 3) : 0), 0);
        set_acl(d / "node", ACL_TYPE_ACCESS, extended_acl);
        ASSERT_EQ(access_acl_entries(d / "node"), 5);
        const int dir_fd = open(d.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        made_file made;
        ASSERT_TRUE(reopen_made_file(dir_fd, "node", type, type == S_IFCHR ? makedev(1, 3) : 0, &made));
        close(dir_fd);
        // The name now leads elsewhere: only the node may change.
        write_file(d / "elsewhere", "x", 0644);
        ASSERT_EQ(rename((d / "node").c_str(), (d / "node.moved").c_str()), 0);
        ASSERT_EQ(symlink("elsewhere", (d / "node").c_str()), 0);

        EXPECT_EQ(made_file_set_mode_with_acl(made, 0640), 0) << strerror(errno);
        EXPECT_EQ(access_acl_entries(d / "node.moved"), 3);
        EXPECT_EQ(made_file_chown(made, 65534, 65534), 0) << strerror(errno);
        EXPECT_EQ(made_file_chmod(made, 0751), 0) << strerror(errno);
        const struct timespec times[2] = {{1000000000, 5}, {1100000000, 999999999}};
        EXPECT_EQ(made_file_set_times(made, times), 0) << strerror(errno);

        struct stat st;
        ASSERT_EQ(lstat((d / "node.moved").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, type | 0751);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 999999999);
        EXPECT_EQ(st.st_atim.tv_nsec, 5);
        ASSERT_EQ(lstat((d / "elsewhere").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, S_IFREG | 0644);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(access_acl_entries(d / "elsewhere"), 3);
    }
}
