// SPDX-License-Identifier: MIT
// Regular-file transfer on file systems of known kinds, each on its own loop image or
// tmpfs: every transfer path taken for real and named in the --debug line (clone,
// kernel copy, SEEK_HOLE extents, zero blocks, zeros written to a non-regular
// destination), running out of space, and modes through ACLs with and without ACL
// support.
#include "transfer.hpp"

#include "acl_mode.hpp"
#include "acl_support.hpp"
#include "fdio.hpp"
#include "mount.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace basalt_test;

namespace
{

// A file system without ACL support: ext4 mounted "noacl" where the kernel still takes
// that option, else btrfs "noacl".
std::unique_ptr<loop_mount> mount_without_acls()
{
    auto m = std::make_unique<loop_mount>(fs_kind::ext4, "noacl");
    if (!m->ok())
        m = std::make_unique<loop_mount>(fs_kind::btrfs, "noacl");
    return m;
}

// A sparse source: hole, data, zeros written out, hole, data, and a trailing hole.
void write_mixed_sparse(const std::string &path)
{
    write_sparse(path, 2 << 20,
                 {{65536, random_bytes(65536, 11)}, {131072, std::string(262144, '\0')}, {1 << 20, "tail data"}});
}

} // namespace

TEST(transfer_mount, clone_where_the_file_system_shares_storage)
{
    REQUIRE_ROOT();
    for (fs_kind kind : {fs_kind::btrfs, fs_kind::xfs}) {
        loop_mount m(kind);
        REQUIRE_MOUNT(m);
        std::string content = random_bytes(3 << 20, 5);
        write_file(m / "src", content);
        copy_outcome c = copy_in_process(m / "src", m / "dst", true, debug_on);
        EXPECT_TRUE(c.ok) << fs_name(kind) << c.err;
        EXPECT_EQ(c.out, "copy offload: unknown, reflink: yes, sparse detection: unknown\n") << fs_name(kind);
        EXPECT_TRUE(read_file(m / "dst") == content) << fs_name(kind);
        EXPECT_EQ(status_of(m / "dst").st_mode, S_IFREG | 0600) << fs_name(kind);
    }
}

TEST(transfer_mount, kernel_copy_on_ext4)
{
    REQUIRE_ROOT();
    loop_mount m(fs_kind::ext4);
    REQUIRE_MOUNT(m);
    struct row {
        const char *what;
        std::string content;
        const char *debug;
    };
    const row rows[] = {
        {"3 MiB random", random_bytes(3 << 20, 6), "copy offload: yes, reflink: unsupported, sparse detection: no\n"},
        // The kernel copy sees an empty file at once; the read then finds nothing either.
        {"empty", "", "copy offload: unknown, reflink: unsupported, sparse detection: no\n"},
    };
    for (const row &r : rows) {
        write_file(m / "src", r.content);
        unlink((m / "dst").c_str());
        copy_outcome c = copy_in_process(m / "src", m / "dst", true, debug_on);
        EXPECT_TRUE(c.ok) << r.what << c.err;
        EXPECT_EQ(c.out, r.debug) << r.what;
        EXPECT_TRUE(read_file(m / "dst") == r.content) << r.what;
    }
}

TEST(transfer_mount, holes_found_with_seek_hole_are_kept)
{
    REQUIRE_ROOT();
    loop_mount m(fs_kind::ext4);
    REQUIRE_MOUNT(m);
    std::vector<std::pair<off_t, std::string>> many;
    for (off_t at = 0; at < (4 << 20); at += 262144)
        many.push_back({at, random_bytes(4096, static_cast<unsigned>(at))});
    struct row {
        const char *what;
        off_t size;
        std::vector<std::pair<off_t, std::string>> pieces;
        const char *offload;
    };
    const row rows[] = {
        {"data at 0 and at 1 MiB, ending in a hole",
         3 << 20,
         {{0, random_bytes(100000, 1)}, {1 << 20, random_bytes(100000, 2)}},
         "yes"},
        {"starting with a hole", (1 << 20) + 4096, {{1 << 20, random_bytes(4096, 3)}}, "yes"},
        {"many extents", 4 << 20, many, "yes"},
        {"one big hole", 1 << 20, {}, "unknown"},
    };
    for (const row &r : rows) {
        write_sparse(m / "src", r.size, r.pieces);
        unlink((m / "dst").c_str());
        copy_outcome c = copy_in_process(m / "src", m / "dst", true, debug_on);
        EXPECT_TRUE(c.ok) << r.what << c.err;
        EXPECT_EQ(c.out,
                  std::string("copy offload: ") + r.offload + ", reflink: unsupported, sparse detection: SEEK_HOLE\n")
            << r.what;
        EXPECT_TRUE(read_file(m / "dst") == read_file(m / "src")) << r.what;
        struct stat s = status_of(m / "src"), d = status_of(m / "dst");
        EXPECT_EQ(d.st_size, r.size) << r.what;
        EXPECT_LE(d.st_blocks, s.st_blocks) << r.what;
        if (r.pieces.empty()) {
            EXPECT_EQ(d.st_blocks, 0) << r.what << ": data written into a file that is one hole";
        }
    }
}

// Every way a kernel or file system says it has no SEEK_DATA: the copy looks for zero
// blocks instead.
TEST(transfer_mount, zero_blocks_become_holes_without_seek_data)
{
    REQUIRE_ROOT();
    loop_mount m(fs_kind::ext4);
    REQUIRE_MOUNT(m);
    write_mixed_sparse(m / "src");
    for (const char *fault : {"lseek_data:EINVAL", "lseek_data:EOPNOTSUPP", "lseek_data:ENOSYS"}) {
        SCOPED_TRACE(fault);
        unlink((m / "dst").c_str());
        run_result res = run(driver_options({"copy", "--debug", m / "src", m / "dst"}, fault));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, "copy offload: avoided, reflink: unsupported, sparse detection: zeros\n");
        EXPECT_TRUE(read_file(m / "dst") == read_file(m / "src"));
        struct stat s = status_of(m / "src"), d = status_of(m / "dst");
        EXPECT_EQ(d.st_size, s.st_size);
        // The 256 KiB of written zeros are allocated in the source and holes in the copy.
        EXPECT_LT(d.st_blocks * 512, 128 * 1024) << "source blocks " << s.st_blocks;
    }
}

TEST(transfer_mount, gaps_are_written_as_zeros_to_a_non_regular_destination)
{
    REQUIRE_ROOT();
    loop_mount m(fs_kind::ext4);
    REQUIRE_MOUNT(m);
    write_mixed_sparse(m / "src");
    std::string fifo = m / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is open before the copy starts, so opening for writing cannot
    // block; a writer of our own keeps the reader from seeing end of file before the
    // copy has even opened the fifo, and is closed once the copy is done.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int keep_open = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(keep_open, 0);
    fcntl(reader, F_SETFL, 0);
    std::string received;
    std::thread drain([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(reader, buf, sizeof buf)) > 0)
            received.append(buf, static_cast<size_t>(n));
    });
    copy_outcome c = copy_in_process(m / "src", fifo, false, debug_on);
    close(keep_open);
    drain.join();
    close(reader);
    EXPECT_TRUE(c.ok) << c.err;
    EXPECT_FALSE(c.is_new);
    EXPECT_EQ(c.out, "copy offload: unsupported, reflink: unsupported, sparse detection: SEEK_HOLE\n");
    EXPECT_TRUE(received == read_file(m / "src")) << "received " << received.size() << " bytes";
}

// A data extent longer than 4 GiB, copied by the kernel copy: where sizes are 32 bits, a
// request for the 4 GiB still to come, cut down to a size_t, would ask for 0 bytes, which
// the call answers as end of file. The source's storage is one MiB shared by every MiB of
// the extent (clones of ranges of the file onto itself), and the kernel copy on one file
// system shares it again, so nothing near 4 GiB is written. The clone of the whole file,
// which would skip the kernel copy, is refused through the fault shim.
TEST(transfer_mount, a_data_extent_longer_than_4_gib)
{
    REQUIRE_ROOT();
    loop_mount m(fs_kind::xfs);
    REQUIRE_MOUNT(m);
    const off_t mib = 1 << 20, extent = (off_t{4} << 30) + mib, size = off_t{5} << 30;
    const std::string block = random_bytes(static_cast<size_t>(mib), 41);
    {
        unique_fd src(open((m / "src").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(src) << strerror(errno);
        ASSERT_EQ(pwrite(src.get(), block.data(), block.size(), 0), mib);
        ASSERT_EQ(fsync(src.get()), 0);
        // 1 MiB doubled to 4 GiB, then the MiB past it.
        for (off_t have = mib; have < extent;) {
            const off_t length = std::min(have, extent - have);
            file_clone_range range{src.get(), 0, static_cast<uint64_t>(length), static_cast<uint64_t>(have)};
            ASSERT_EQ(ioctl(src.get(), FICLONERANGE, &range), 0) << "at " << have << ": " << strerror(errno);
            have += length;
        }
        ASSERT_EQ(ftruncate(src.get(), size), 0);
        ASSERT_EQ(lseek(src.get(), 0, SEEK_HOLE), extent);
    }
    run_result res = run(driver_options({"copy", "--debug", m / "src", m / "dst"}, "ioctl:EOPNOTSUPP"));
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.out, "copy offload: yes, reflink: unsupported, sparse detection: SEEK_HOLE\n");
    EXPECT_EQ(status_of(m / "dst").st_size, size);
    unique_fd dst(open((m / "dst").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(dst) << strerror(errno);
    EXPECT_EQ(lseek(dst.get(), 0, SEEK_HOLE), extent) << "the data extent ends elsewhere in the copy";
    // The first MiB, the MiB on each side of 4 GiB, and the hole after the extent.
    std::string got(static_cast<size_t>(mib), 'x');
    for (off_t at : {off_t{0}, extent - 2 * mib, extent - mib}) {
        ASSERT_EQ(pread(dst.get(), got.data(), got.size(), at), mib) << "at " << at;
        EXPECT_TRUE(got == block) << "at " << at;
    }
    ASSERT_EQ(pread(dst.get(), got.data(), got.size(), size - mib), mib);
    EXPECT_TRUE(got == std::string(static_cast<size_t>(mib), '\0'));
}

TEST(transfer_mount, sparse_path_failures_under_the_fault_shim)
{
    REQUIRE_ROOT();
    loop_mount m(fs_kind::ext4);
    REQUIRE_MOUNT(m);
    struct row {
        const char *what;
        std::string faults; // SRC and DST stand for the full names
        bool to_dev_null;   // the destination is /dev/null, passed as possibly existing
        std::string error;
        std::string debug;
    };
    const row rows[] = {
        {"SEEK_DATA fails", "lseek_data:EIO", false, "cannot lseek SRC: Input/output error",
         "copy offload: unknown, reflink: unsupported, sparse detection: unknown"},
        {"SEEK_HOLE fails", "lseek_hole:EIO", false, "cannot lseek SRC: Input/output error",
         "copy offload: unknown, reflink: unsupported, sparse detection: SEEK_HOLE"},
        {"final size after extents", "ftruncate:EIO", false, "failed to extend DST: Input/output error",
         "copy offload: yes, reflink: unsupported, sparse detection: SEEK_HOLE"},
        {"final size after zero blocks", "lseek_data:EINVAL,ftruncate:EIO", false,
         "failed to extend DST: Input/output error",
         "copy offload: avoided, reflink: unsupported, sparse detection: zeros"},
        {"zeros for a gap cannot be written", "write:ENOSPC:path=/dev/null", true,
         "/dev/null: write failed: No space left on device",
         "copy offload: unknown, reflink: unsupported, sparse detection: SEEK_HOLE"},
        // The reads of the first extent end early although the source has not shrunk: a
        // copy that stops short of its source's end is never a success.
        {"an extent ends early", "copy_file_range:ENOSYS,read:EOF:2:path=SRC", false, "error reading SRC",
         "copy offload: unsupported, reflink: unsupported, sparse detection: SEEK_HOLE"},
    };
    for (const row &r : rows) {
        std::string src = m / "src", dst = r.to_dev_null ? "/dev/null" : m / "dst";
        write_mixed_sparse(src);
        unlink((m / "dst").c_str());
        std::vector<std::string> args = {"copy", "--debug"};
        if (r.to_dev_null)
            args.push_back("--maybe-existing");
        args.insert(args.end(), {src, dst});
        run_result res = run(driver_options(args, fill(r.faults, src, dst, false)));
        EXPECT_EQ(res.status, 1) << r.what;
        EXPECT_EQ(res.err, "install: " + fill(r.error, src, dst) + "\n") << r.what;
        EXPECT_EQ(res.out, r.debug + "\n") << r.what;
    }
}

TEST(transfer_mount, running_out_of_space)
{
    REQUIRE_ROOT();
    struct row {
        const char *what;
        bool source_on_the_full_fs; // else on a file system of its own
        size_t size;
        const char *release; // BASALT_FAKE_RELEASE, when set
    };
    const row rows[] = {
        {"from another file system", false, 256 * 1024, ""},
        {"within the file system", true, 10000, ""},
        {"within the file system, no kernel copy", true, 10000, "5.2.21"},
    };
    for (const row &r : rows) {
        tmpfs_mount source_fs(4 << 20), tiny(16384);
        REQUIRE_MOUNT(source_fs);
        REQUIRE_MOUNT(tiny);
        std::string src = (r.source_on_the_full_fs ? tiny : source_fs) / "src", dst = tiny / "dst",
                    log = source_fs / "log";
        write_file(src, random_bytes(r.size, 9));
        run_options o = driver_options({"copy", src, dst});
        o.set_env("BASALT_FAULT_LOG", log);
        if (*r.release)
            o.set_env("BASALT_FAKE_RELEASE", r.release);
        run_result res = run(o);
        // What the kernel copy said decides which message is right: a kernel copy across
        // file systems may be refused (then writes run out of space) or run out itself.
        std::vector<std::string> kernel_copies = log_lines(log, "copy_file_range");
        bool kernel_copy_failed = !kernel_copies.empty() && kernel_copies.back().ends_with("= -1 ENOSPC");
        std::string expected = kernel_copy_failed ? "error copying SRC to DST: No space left on device"
                                                  : "error writing DST: No space left on device";
        EXPECT_EQ(res.status, 1) << r.what;
        EXPECT_EQ(res.err, "install: " + fill(expected, src, dst) + "\n") << r.what;
        if (*r.release) {
            EXPECT_TRUE(kernel_copies.empty()) << r.what;
        } else if (r.source_on_the_full_fs) {
            EXPECT_TRUE(kernel_copy_failed) << r.what; // the same file system always has the kernel copy
        }
        // A partial copy is never removed here: the caller decides what to do with it.
        EXPECT_EQ(access(dst.c_str(), F_OK), 0) << r.what;
    }
}

TEST(transfer_mount, mode_without_acl_support_is_a_plain_mode_change)
{
    REQUIRE_ROOT();
    std::unique_ptr<loop_mount> m = mount_without_acls();
    REQUIRE_MOUNT(*m);
    // The file system really refuses ACLs.
    write_file(*m / "probe", "x");
    acl_t acl = acl_from_mode(0600);
    EXPECT_NE(acl_set_file((*m / "probe").c_str(), ACL_TYPE_ACCESS, acl), 0);
    EXPECT_EQ(errno, EOPNOTSUPP);
    acl_free(acl);

    write_file(*m / "src", "data", 0644);
    std::string log = *m / "log";
    run_options o = driver_options({"copy", *m / "src", *m / "dst"});
    o.set_env("BASALT_FAULT_LOG", log);
    run_result res = run(o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(status_of(*m / "dst").st_mode, S_IFREG | 0600);
    std::vector<std::string> acl_calls = log_lines(log, "acl_set_fd"), chmods = log_lines(log, "fchmod");
    ASSERT_EQ(acl_calls.size(), 1u);
    EXPECT_TRUE(acl_calls[0].ends_with("= -1 EOPNOTSUPP")) << acl_calls[0];
    ASSERT_EQ(chmods.size(), 1u);
    EXPECT_TRUE(chmods[0].ends_with(" 0600 = 0")) << chmods[0];
}

TEST(transfer_mount, mode_through_the_access_acl_drops_extended_entries)
{
    REQUIRE_ROOT();
    loop_mount m(fs_kind::ext4);
    REQUIRE_MOUNT(m);

    // A copy made under a directory whose default ACL would give it extended entries.
    make_dir(m / "dir", 0755);
    set_acl(m / "dir", ACL_TYPE_DEFAULT, "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x");
    write_file(m / "dir/probe", "x", 0600);
    ASSERT_GT(access_acl_entries(m / "dir/probe"), 3) << "the default ACL is not inherited";
    write_file(m / "src", "data", 0644);
    std::string log = m / "log";
    run_options o = driver_options({"copy", m / "src", m / "dir/dst"});
    o.set_env("BASALT_FAULT_LOG", log);
    run_result res = run(o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(access_acl_entries(m / "dir/dst"), 3);
    EXPECT_EQ(status_of(m / "dir/dst").st_mode, S_IFREG | 0600);
    EXPECT_TRUE(log_lines(log, "fchmod").empty()) << "the ACL carries the mode: no mode change follows";

    // An existing file with a named-user entry and a mask, by name and by descriptor, and
    // with the set-user-ID bit.
    struct row {
        bool by_fd;
        mode_t mode;
    };
    for (const row &r : {row{false, 0600}, row{true, 0600}, row{true, 04755}}) {
        std::string file = m / "f";
        write_file(file, "x", 0644);
        set_acl(file, ACL_TYPE_ACCESS, extended_acl);
        ASSERT_EQ(access_acl_entries(file), 5);
        int fd = r.by_fd ? open(file.c_str(), O_RDONLY) : -1;
        EXPECT_EQ(set_mode_with_acl(file.c_str(), fd, r.mode), 0) << r.by_fd << " " << std::oct << r.mode;
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(access_acl_entries(file), 3) << r.by_fd << " " << std::oct << r.mode;
        EXPECT_EQ(status_of(file).st_mode, S_IFREG | r.mode) << r.by_fd << " " << std::oct << r.mode;
    }
}

// A test that dies with its image mounted must not leave the mount (and its loop device)
// to the next run: the next loop_mount clears mounts whose owner is gone.
TEST(loop_mount, clears_the_mounts_of_a_dead_owner)
{
    REQUIRE_ROOT();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        loop_mount m(fs_kind::ext4);
        std::string path = m.ok() ? m.path() : "";
        (void)!write(p[1], path.data(), path.size());
        _exit(0); // no destructor runs: the mount stays behind
    }
    close(p[1]);
    const std::string left = read_until_closed(p[0], 250, "the child that mounts");
    close(p[0]);
    wait_for_child(child, 10, "the child that mounts");
    ASSERT_FALSE(left.empty()) << "the child could not mount";
    auto mounted = [&] {
        std::string info = read_file("/proc/self/mountinfo");
        return info.find(" " + left + " ") != std::string::npos;
    };
    ASSERT_TRUE(mounted());
    {
        loop_mount next(fs_kind::ext4);
        REQUIRE_MOUNT(next);
    }
    EXPECT_FALSE(mounted());
    remove_tree(left.substr(0, left.size() - 4)); // the dead owner's scratch directory
}
