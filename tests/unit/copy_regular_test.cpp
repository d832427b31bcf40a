// SPDX-License-Identifier: MIT
// One regular file's copy: byte-exact copies, the opening failures with their exact
// messages, and failures of the data path reached through the fault shim. Cases whose
// outcome depends on the file system (clone, holes, ACLs) are in transfer_mount_test.cpp.
#include "copy_regular.hpp"

#include "copy_options.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace basalt_test;

namespace
{

// Copies one file at a time and checks the result, the messages and the destination left behind.
// The earlier tests call the copy through copy_in_process, whose outcome holds success, whether
// the destination is new, and the captured output. The last test runs a driver program with
// injected system call failures and reads its exit status, output and call log. Each case builds
// its files in a fresh scratch directory, so no case sees another's leftovers. The constant here
// is the --debug line of a copy that stopped before it learned anything about the three methods.
const char unknown_line[] = "copy offload: unknown, reflink: unknown, sparse detection: unknown\n";

} // namespace

TEST(copy_regular_file, copies_byte_exact_with_mode_0600)
{
    struct row {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    const row rows[] = {
        {"empty", [](const std::string &p) { write_file(p, ""); }},
        {"one byte", [](const std::string &p) { write_file(p, "x"); }},
        {"not a block multiple", [](const std::string &p) { write_file(p, random_bytes(5000, 1)); }},
        {"3 MiB random", [](const std::string &p) { write_file(p, random_bytes(3 << 20, 2)); }},
        {"sparse",
         [](const std::string &p) {
             // Data lies at 0 to 10000 and from 1048576 to 1118576, in a file of 2097229 bytes. It
             // therefore has a hole in the middle and another at the end, and its length is no
             // multiple of a block.
             write_sparse(p, (2 << 20) + 77, {{0, random_bytes(10000, 3)}, {1 << 20, random_bytes(70000, 4)}});
         }},
        {"ends in data after a hole",
         [](const std::string &p) {
             // The length given is 0, so the four bytes written at 1 MiB set the end of the file,
             // at 1048580.
             write_sparse(p, 0, {{1 << 20, "tail"}});
         }},
        {"one big hole", [](const std::string &p) { write_sparse(p, 1 << 20, {}); }},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        std::string src = dir / "src", dst = dir / "dst";
        r.make(src);
        copy_outcome c = copy_in_process(src, dst);
        EXPECT_TRUE(c.ok) << r.what;
        EXPECT_TRUE(c.is_new) << r.what;
        EXPECT_EQ(c.err, "") << r.what;
        EXPECT_EQ(c.out, "") << r.what; // no --debug, no verbose: nothing on standard output
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of file content,
        // as EXPECT_EQ would.
        EXPECT_TRUE(read_file(src) == read_file(dst)) << r.what;
        // The whole st_mode is compared, so this checks the file type and the absence of set-ID
        // and sticky bits along with the permissions.
        EXPECT_EQ(status_of(dst).st_mode, S_IFREG | 0600) << r.what;
    }
}

TEST(copy_regular_file, keeps_the_callers_times_to_the_nanosecond)
{
    scratch_dir dir;
    write_file(dir / "src", "data");
    // The times come from the status the caller took, not from the file as it is now.
    struct stat st = status_of(dir / "src");
    st.st_atim = {1000000000, 123456789};
    // This is the largest valid nanosecond count, so a loss of precision shows: cut to
    // microseconds it would become 999999000.
    st.st_mtim = {1200000000, 999999999};
    copy_outcome c = copy_in_process(
        dir / "src", dir / "dst", true, [](copy_options &o) { o.keep_times = true; }, &st);
    ASSERT_TRUE(c.ok) << c.err;
    struct stat d = status_of(dir / "dst");
    EXPECT_EQ(d.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(d.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(d.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(d.st_mtim.tv_nsec, 999999999);
}

TEST(copy_regular_file, opening_failures)
{
    struct row {
        const char *what;
        std::function<void(const scratch_dir &)> setup;
        const char *dest; // relative to the scratch directory
        bool is_new;
        std::string error; // with SRC / DST standing for the quoted full names
        bool debug_line;   // the --debug line follows (everything unknown)
    };
    // The rows go deeper step by step. A missing source fails before anything is known, so no
    // --debug line follows; the others fail at the destination, after the source was opened. The
    // last row passes is_new as false, which sends the copy through opening the existing name and
    // then removing it, and a directory cannot be unlinked.
    const row rows[] = {
        {"source missing", [](const scratch_dir &d) { unlink((d / "src").c_str()); }, "dst", true,
         "cannot open SRC for reading: No such file or directory", false},
        {"dangling symbolic link at the name",
         [](const scratch_dir &d) { EXPECT_EQ(symlink("nowhere", (d / "dst").c_str()), 0); }, "dst", true,
         "not writing through dangling symlink DST", true},
        {"name with a slash naming a directory", [](const scratch_dir &d) { make_dir(d / "dir"); }, "dir/", true,
         "cannot create regular file DST: Not a directory", true},
        {"unopenable destination that cannot be removed", [](const scratch_dir &d) { make_dir(d / "dir"); }, "dir",
         false, "cannot remove DST: Is a directory", true},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        std::string src = dir / "src", dst = dir / r.dest;
        write_file(src, "content");
        // The status is taken before setup runs, because the first row's setup deletes the source
        // and the copy still needs a status from its caller.
        struct stat st = status_of(src);
        r.setup(dir);
        copy_outcome c = copy_in_process(src, dst, r.is_new, debug_on, &st);
        EXPECT_FALSE(c.ok) << r.what;
        EXPECT_EQ(c.err, diagnostic(fill(r.error, src, dst))) << r.what;
        EXPECT_EQ(c.out, r.debug_line ? unknown_line : "") << r.what;
        // In the symbolic link row this proves that the link's target was not created; in the
        // other rows the name simply never exists.
        EXPECT_NE(access((dir / "nowhere").c_str(), F_OK), 0) << r.what << ": written through the link";
    }
}

TEST(copy_regular_file, skips_a_source_replaced_since_it_was_examined)
{
    scratch_dir dir;
    write_file(dir / "src", "old");
    struct stat examined = status_of(dir / "src");
    // The replacement is made while the old file still exists, so the two have different inode
    // numbers. Deleting src and creating it again could reuse the old number and hide the
    // replacement.
    write_file(dir / "new", "new");
    ASSERT_EQ(rename((dir / "new").c_str(), (dir / "src").c_str()), 0);
    copy_outcome c = copy_in_process(dir / "src", dir / "dst", true, debug_on, &examined);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err, diagnostic("skipping file " + q(dir / "src") + ", as it was replaced while being copied"));
    EXPECT_EQ(c.out, unknown_line);
    // The source is compared with the examined status before the destination is created, so a
    // skipped file leaves no empty copy behind.
    EXPECT_NE(access((dir / "dst").c_str(), F_OK), 0);
}

TEST(copy_regular_file, possibly_existing_destination)
{
    // An existing regular file is opened and truncated, not replaced.
    {
        scratch_dir dir;
        write_file(dir / "src", "short");
        write_file(dir / "dst", "a much longer old content", 0644);
        ino_t old_inode = status_of(dir / "dst").st_ino;
        copy_outcome c = copy_in_process(dir / "src", dir / "dst", false);
        ASSERT_TRUE(c.ok) << c.err;
        EXPECT_FALSE(c.is_new);
        // The new content is 5 bytes and the old 25, so without truncation the tail of the old
        // text would remain.
        EXPECT_EQ(read_file(dir / "dst"), "short");
        // The same inode shows that the file was written in place: other hard links and open
        // descriptors would see the new content.
        EXPECT_EQ(status_of(dir / "dst").st_ino, old_inode);
        // The file began with mode 0644, so the requested mode is applied to an existing
        // destination too, not just at creation.
        EXPECT_EQ(status_of(dir / "dst").st_mode, S_IFREG | 0600);
    }
    // A name that cannot be opened for writing (a socket) is removed, and -v says so.
    {
        scratch_dir dir;
        write_file(dir / "src", "data");
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr {
        };
        addr.sun_family = AF_UNIX;
        std::string dst = dir / "dst";
        // The comparison is strict because strcpy also writes the terminating null into sun_path.
        ASSERT_LT(dst.size(), sizeof addr.sun_path);
        strcpy(addr.sun_path, dst.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
        // Closing the socket does not remove its name, which stays in the directory as a file that
        // open refuses.
        close(s);
        copy_outcome c = copy_in_process(dir / "src", dst, false, [](copy_options &o) { o.verbose_output = true; });
        ASSERT_TRUE(c.ok) << c.err;
        // The caller said that the destination may exist, yet the outcome is new, because the old
        // name was removed and a file created in its place.
        EXPECT_TRUE(c.is_new);
        EXPECT_EQ(c.out, "removed " + q(dst) + "\n");
        EXPECT_EQ(status_of(dst).st_mode, S_IFREG | 0600);
        EXPECT_EQ(read_file(dst), "data");
    }
    // A symbolic link is never opened, dangling or not: it is removed (-v says so) and the
    // file made in its place; what it led to stays as it was.
    for (const char *target : {"precious", "nowhere"}) {
        SCOPED_TRACE(target);
        scratch_dir dir;
        write_file(dir / "src", "data");
        write_file(dir / "precious", "precious", 0644);
        std::string dst = dir / "dst";
        // A relative target is resolved from the link's own directory, so "precious" leads to the
        // file written above and "nowhere" to nothing.
        ASSERT_EQ(symlink(target, dst.c_str()), 0);
        copy_outcome c = copy_in_process(dir / "src", dst, false, [](copy_options &o) { o.verbose_output = true; });
        EXPECT_TRUE(c.ok) << c.err;
        EXPECT_TRUE(c.is_new);
        EXPECT_EQ(c.out, "removed " + q(dst) + "\n");
        EXPECT_EQ(status_of(dst).st_mode, S_IFREG | 0600);
        EXPECT_EQ(read_file(dst), "data");
        EXPECT_EQ(read_file(dir / "precious"), "precious");
        EXPECT_EQ(status_of(dir / "precious").st_mode, S_IFREG | 0644);
        EXPECT_NE(access((dir / "nowhere").c_str(), F_OK), 0) << "written through the link";
    }
}

// Failures of the data path, in a child under the fault shim. A clone never succeeds
// here (the shim refuses FICLONE unless the row makes it fail otherwise), so the rows do
// not depend on the file system under the scratch directory.
TEST(copy_regular_file, failures_under_the_fault_shim)
{
    struct row {
        const char *what;
        // As used below, an entry is a call and its error, optionally followed by which call
        // fails, times= to limit the failures and path= to restrict them to one file. So
        // write:EIO:2:path=DST lets the first write to the destination through and fails the
        // second.
        std::string faults;  // SRC and DST stand for the full names
        // The kernel copy is expected from 5.3 on. 5.10.1 catches a comparison as text, which
        // would put "5.10" before "5.3"; 6.1 catches one that looks at the minor number alone, and
        // has no third part.
        std::string release; // BASALT_FAKE_RELEASE, when set
        std::vector<std::string> flags;
        int status;
        // A message does not imply failure: when the times cannot be kept, the copy warns and
        // still exits with 0.
        std::string error; // expected standard error, SRC / DST for the quoted names
        std::string debug; // expected --debug line
    };
    // This error means that cloning is unsupported, so the copy goes on to the next method. ENOSPC
    // from the same call, in a row below, ends the copy instead.
    const std::string no_clone = "ioctl:EOPNOTSUPP,";
    // With the kernel copy refused as well, the data has to go through read and write, where the
    // read and write faults can take effect.
    const std::string by_reads = no_clone + "copy_file_range:ENOSYS,";
    // In the debug column "unknown" marks a method the copy never got to judge, and "unsupported"
    // one that was ruled out. For copy_file_range, EXDEV leads to reads and writes, EINTR to
    // another try, and ENOSPC to failure.
    const row rows[] = {
        {"read fails",
         by_reads + "read:EIO:path=SRC",
         "",
         {},
         1,
         "error reading SRC: Input/output error",
         "copy offload: unsupported, reflink: unsupported, sparse detection: no"},
        {"second write fails",
         by_reads + "write:EIO:2:path=DST",
         "",
         {},
         1,
         "error writing DST: Input/output error",
         "copy offload: unsupported, reflink: unsupported, sparse detection: no"},
        {"clone runs out of space",
         "ioctl:ENOSPC",
         "",
         {},
         1,
         "failed to clone DST from SRC: No space left on device",
         "copy offload: unknown, reflink: unknown, sparse detection: unknown"},
        {"kernel copy fails after moving data",
         no_clone + "copy_file_range:EIO:2",
         "",
         {},
         1,
         "error copying SRC to DST: Input/output error",
         "copy offload: unsupported, reflink: unsupported, sparse detection: no"},
        {"kernel copy fails with an unlisted error",
         no_clone + "copy_file_range:ENOSPC",
         "",
         {},
         1,
         "error copying SRC to DST: No space left on device",
         "copy offload: unsupported, reflink: unsupported, sparse detection: no"},
        {"kernel copy unsupported: reads and writes",
         no_clone + "copy_file_range:EXDEV",
         "",
         {},
         0,
         "",
         "copy offload: unsupported, reflink: unsupported, sparse detection: no"},
        {"kernel copy interrupted once",
         no_clone + "copy_file_range:EINTR:1:times=1",
         "",
         {},
         0,
         "",
         "copy offload: yes, reflink: unsupported, sparse detection: no"},
        {"reads and writes interrupted once",
         by_reads + "read:EINTR:1:times=1,write:EINTR:1:times=1",
         "",
         {},
         0,
         "",
         "copy offload: unsupported, reflink: unsupported, sparse detection: no"},
        {"destination status fails",
         no_clone + "fstat:EIO:path=DST",
         "",
         {},
         1,
         "cannot fstat DST: Input/output error",
         "copy offload: unknown, reflink: unsupported, sparse detection: unknown"},
        {"source status fails",
         "fstat:EIO:path=SRC",
         "",
         {},
         1,
         "cannot fstat SRC: Input/output error",
         "copy offload: unknown, reflink: unknown, sparse detection: unknown"},
        {"closing the destination fails",
         no_clone + "close:EIO:path=DST",
         "",
         {},
         1,
         "failed to close DST: Input/output error",
         "copy offload: yes, reflink: unsupported, sparse detection: no"},
        {"times cannot be kept: the copy still succeeds",
         no_clone + "futimens:EPERM",
         "",
         {"-p"},
         0,
         "preserving times for DST: Operation not permitted",
         "copy offload: yes, reflink: unsupported, sparse detection: no"},
        {"mode cannot be set",
         no_clone + "acl_set_fd:EPERM",
         "",
         {},
         1,
         "setting permissions for DST: Operation not permitted",
         "copy offload: yes, reflink: unsupported, sparse detection: no"},
        {"unopenable destination already gone: no removal is announced",
         no_clone + "openat:EACCES:path=DST:times=1,unlinkat:ENOENT:path=DST",
         "",
         {"--maybe-existing"},
         0,
         "",
         "copy offload: yes, reflink: unsupported, sparse detection: no"},
        {"creation fails",
         "openat:EACCES:path=DST",
         "",
         {},
         1,
         "cannot create regular file DST: Permission denied",
         "copy offload: unknown, reflink: unknown, sparse detection: unknown"},
        {"kernel 5.2.21: no kernel copy",
         no_clone,
         "5.2.21",
         {},
         0,
         "",
         "copy offload: unsupported, reflink: unsupported, sparse detection: no"},
        {"kernel 5.3.0", no_clone, "5.3.0", {}, 0, "", "copy offload: yes, reflink: unsupported, sparse detection: no"},
        {"kernel 5.10.1",
         no_clone,
         "5.10.1",
         {},
         0,
         "",
         "copy offload: yes, reflink: unsupported, sparse detection: no"},
        {"kernel 6.1", no_clone, "6.1", {}, 0, "", "copy offload: yes, reflink: unsupported, sparse detection: no"},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        std::string src = dir / "src", dst = dir / "dst", log = dir / "log";
        // The content must be too large for a single write, or the fault set for the second write
        // would never be reached.
        std::string content = random_bytes(1 << 20, 7);
        write_file(src, content);
        std::vector<std::string> args = {"copy", "--debug"};
        args.insert(args.end(), r.flags.begin(), r.flags.end());
        args.insert(args.end(), {src, dst});
        // The last argument keeps the names unquoted, since the faults are matched against plain
        // paths; the expected messages below use the quoted form.
        run_options o = driver_options(args, fill(r.faults, src, dst, false));
        o.set_env("BASALT_FAULT_LOG", log);
        // An empty release leaves the variable out of the driver's environment instead of setting
        // it to an empty string.
        if (!r.release.empty())
            o.set_env("BASALT_FAKE_RELEASE", r.release);
        run_result res = run(o);
        EXPECT_EQ(res.status, r.status) << r.what << "\n" << res.err;
        // The program name and newline are added only when a message is expected, so a silent row
        // requires standard error to be completely empty.
        EXPECT_EQ(res.err, r.error.empty() ? "" : "install: " + fill(r.error, src, dst) + "\n") << r.what;
        // All of standard output is compared, so an unexpected "removed" line fails the row whose
        // destination was already gone.
        EXPECT_EQ(res.out, r.debug + "\n") << r.what;
        // After a failure the destination may be missing or incomplete, so its content is checked
        // only when the copy reports success.
        if (r.status == 0) {
            EXPECT_TRUE(read_file(dst) == content) << r.what;
        }
        if (r.release == "5.2.21") {
            // The debug line cannot show this: it also says "unsupported" after a refused attempt,
            // as in the EXDEV row. Only the log tells that the call was never made.
            EXPECT_TRUE(log_lines(log, "copy_file_range").empty()) << "kernel copy tried on 5.2.21";
        }
    }
}
