// SPDX-License-Identifier: MIT
// test's file operators on real files: every file type, the mode bits, access as root and
// as an ordinary user, ownership, times that differ only in nanoseconds, and -t on
// descriptors the child inherits.
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace basalt_test;

namespace
{

using words = std::vector<std::string>;

// One row of a table: an operator, its operand and the exit status expected, 0 for true and 1 for
// false.
struct file_case {
    const char *op;
    std::string operand;
    int status;
};

// Hands the words to the program as separate arguments with no shell between, so empty operands
// and blanks can be tested as they are.
run_result run_test(const words &w, bool as_nobody = false)
{
    run_options o;
    o.program = test_program();
    o.args = w;
    o.as_nobody = as_nobody;
    return run(o);
}

void expect_cases(const std::vector<file_case> &cases, bool as_nobody = false)
{
    for (const file_case &c : cases) {
        run_result r = run_test({c.op, c.operand}, as_nobody);
        EXPECT_EQ(r.status, c.status) << c.op << " " << c.operand << (as_nobody ? " as 65534" : "") << "\n" << r.err;
        // A false answer has to be silent; this tells it from a complaint about the operand,
        // whatever the status.
        EXPECT_EQ(r.err, "") << c.op << " " << c.operand;
    }
}

// With AT_SYMLINK_NOFOLLOW in flags the times of a symbolic link itself are set, otherwise those
// of its target. A failed assertion returns from this helper only; the calling test goes on.
void set_times(const std::string &path, timespec atime, timespec mtime, int flags = 0)
{
    // utimensat() takes the access time first and the modification time second.
    const timespec times[2] = {atime, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << path << ": " << strerror(errno);
}

void make_socket(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, because the copy below includes the terminating null byte.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Only an expectation, so that the descriptor is closed even when binding fails.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
    close(fd); // the socket file stays
}

// One file of every type, and the mode bits, in a directory an ordinary user can reach.
class test_files : public testing::Test
{
  protected:
    scratch_dir dir{true};
    std::string at(const std::string &name) const { return dir / name; }

    // Runs before each test of the fixture, on a new object with its own directory, so a test may
    // add files or change times without disturbing the others.
    void SetUp() override
    {
        write_file(at("reg"), "data");
        write_file(at("empty"), "");
        make_dir(at("dir"));
        // The link targets are relative and resolve against the directory of the link, not the
        // working directory.
        ASSERT_EQ(symlink("reg", at("link_reg").c_str()), 0);
        ASSERT_EQ(symlink("dir", at("link_dir").c_str()), 0);
        ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);
        ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
        make_socket(at("sock"));
        // Each of these two files carries just one of the special bits, so it serves as the true
        // case of its own operator and as the false case of the other.
        write_file(at("setuid"), "", 04755);
        write_file(at("setgid"), "", 02755);
        make_dir(at("sticky"), 01777);
    }
};

} // namespace

TEST_F(test_files, file_types_and_mode_bits)
{
    // The operators look through symbolic links except -h and -L, which is why the dangling link
    // is false for -e yet true for -h. A path that leads through a regular file (reg/x) and an
    // empty operand are plainly false, with no message. /dev/null gives -c a true case that needs
    // no root.
    expect_cases({
        {"-e", at("reg"), 0},
        {"-e", at("dir"), 0},
        {"-e", at("dangling"), 1},
        {"-e", at("missing"), 1},
        {"-e", "", 1},
        {"-e", at("reg/x"), 1},
        {"-f", at("reg"), 0},
        {"-f", at("link_reg"), 0},
        {"-f", at("dir"), 1},
        {"-f", at("link_dir"), 1},
        {"-f", at("fifo"), 1},
        {"-f", at("dangling"), 1},
        {"-d", at("dir"), 0},
        {"-d", at("link_dir"), 0},
        {"-d", at("reg"), 1},
        {"-h", at("link_reg"), 0},
        {"-h", at("link_dir"), 0},
        {"-h", at("dangling"), 0},
        {"-h", at("reg"), 1},
        {"-h", at("missing"), 1},
        {"-L", at("link_dir"), 0},
        {"-L", at("dangling"), 0},
        {"-L", at("dir"), 1},
        {"-p", at("fifo"), 0},
        {"-p", at("reg"), 1},
        {"-S", at("sock"), 0},
        {"-S", at("fifo"), 1},
        {"-S", at("reg"), 1},
        {"-s", at("reg"), 0},
        {"-s", at("link_reg"), 0},
        {"-s", at("empty"), 1},
        {"-s", at("missing"), 1},
        {"-u", at("setuid"), 0},
        {"-u", at("setgid"), 1},
        {"-u", at("reg"), 1},
        {"-g", at("setgid"), 0},
        {"-g", at("setuid"), 1},
        {"-k", at("sticky"), 0},
        {"-k", at("dir"), 1},
        {"-b", at("reg"), 1},
        {"-c", at("reg"), 1},
        {"-c", at("dir"), 1},
        {"-c", "/dev/null", 0},
    });
}

TEST_F(test_files, device_nodes)
{
    // Creating device nodes is a privileged operation.
    REQUIRE_ROOT();
    ASSERT_EQ(mknod(at("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
    ASSERT_EQ(mknod(at("blk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0) << strerror(errno);
    // A link to the block device shows that -b judges the target.
    ASSERT_EQ(symlink("blk", at("link_blk").c_str()), 0);
    expect_cases({
        {"-c", at("chr"), 0},
        {"-c", at("blk"), 1},
        {"-b", at("blk"), 0},
        {"-b", at("link_blk"), 0},
        {"-b", at("chr"), 1},
        {"-f", at("chr"), 1},
        {"-e", at("blk"), 0},
    });
}

TEST_F(test_files, access_as_root)
{
    REQUIRE_ROOT();
    write_file(at("none"), "x", 0000);
    write_file(at("exec_owner"), "x", 0100);
    // Execute permission for others alone is enough for root, although root is the owner here and
    // the owner's bit is clear.
    write_file(at("exec_other"), "x", 0001);
    // Searching a directory is granted to root without any execute bit, unlike executing a regular
    // file, so -x is true for this one and false for the file with mode 0000.
    make_dir(at("closed_dir"), 0000);
    expect_cases({
        // Root reads and writes whatever the mode, but executes only what some user may.
        {"-r", at("none"), 0},
        {"-w", at("none"), 0},
        {"-x", at("none"), 1},
        {"-x", at("reg"), 1},
        {"-x", at("exec_owner"), 0},
        {"-x", at("exec_other"), 0},
        {"-x", at("closed_dir"), 0},
        {"-r", at("missing"), 1},
        {"-w", at("dangling"), 1},
    });
}

TEST_F(test_files, access_as_an_ordinary_user)
{
    // Root is needed to give files away and to run the program as another user.
    REQUIRE_ROOT();
    write_file(at("m600"), "x", 0600);
    write_file(at("m644"), "x", 0644);
    write_file(at("m666"), "x", 0666);
    write_file(at("m755"), "x", 0755);
    write_file(at("m000"), "x", 0000);
    write_file(at("own400"), "x", 0400);
    write_file(at("own200"), "x", 0200);
    // The two files given to user 65534 grant nothing to others, so a true answer for them can
    // come only from the owner's bits. The remaining files stay with root, and there the last
    // octal digit decides: 0644 lets the user read but not write.
    ASSERT_EQ(chown(at("own400").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(at("own200").c_str(), 65534, 65534), 0);
    make_dir(at("d700"), 0700);
    // Mode 0711 separates search from reading: others may pass through the directory (-x true) but
    // not list it (-r false).
    make_dir(at("d711"), 0711);
    expect_cases(
        {
            {"-r", at("m600"), 1},
            {"-r", at("m644"), 0},
            {"-w", at("m644"), 1},
            {"-w", at("m666"), 0},
            {"-x", at("m644"), 1},
            {"-x", at("m755"), 0},
            {"-r", at("m000"), 1},
            {"-w", at("m000"), 1},
            {"-r", at("own400"), 0}, // the owner's bits, not the others'
            {"-w", at("own400"), 1},
            {"-w", at("own200"), 0},
            {"-r", at("own200"), 1},
            {"-x", at("d700"), 1},
            {"-x", at("d711"), 0},
            {"-r", at("d711"), 1},
        },
        true);
}

TEST_F(test_files, owner_and_group)
{
    REQUIRE_ROOT();
    write_file(at("nobodys"), "x");
    ASSERT_EQ(chown(at("nobodys").c_str(), 65534, 65534), 0);
    write_file(at("mixed"), "x");
    // Owner and group differ here, so an operator that looked at the wrong one of the two would be
    // caught: root gets true for -O and false for -G, and user 65534 the reverse.
    ASSERT_EQ(chown(at("mixed").c_str(), 0, 65534), 0);
    expect_cases({
        {"-O", at("reg"), 0},
        {"-G", at("reg"), 0},
        {"-O", at("nobodys"), 1},
        {"-G", at("nobodys"), 1},
        {"-O", at("mixed"), 0},
        {"-G", at("mixed"), 1},
        {"-O", at("missing"), 1},
        {"-G", at("missing"), 1},
    });
    // The same files seen from the other side, so the expected answers flip.
    expect_cases(
        {
            {"-O", at("nobodys"), 0},
            {"-G", at("nobodys"), 0},
            {"-O", at("reg"), 1},
            {"-G", at("reg"), 1},
            {"-O", at("mixed"), 1},
            {"-G", at("mixed"), 0},
        },
        true);
}

TEST_F(test_files, modified_since_read_compares_nanoseconds)
{
    // -N is true only when the modification time is strictly later than the access time; equal
    // times are false. In the row 999.999999999 against 1000.0 the nanoseconds alone would give
    // the wrong answer.
    const struct {
        timespec atime, mtime;
        int status;
    } rows[] = {
        {{1000, 500}, {1000, 501}, 0},     {{1000, 501}, {1000, 500}, 1},
        {{1000, 500}, {1000, 500}, 1},     {{999, 999999999}, {1000, 0}, 0}, // the seconds decide first
        {{1001, 0}, {1000, 999999999}, 1},
    };
    for (const auto &r : rows) {
        set_times(at("reg"), r.atime, r.mtime);
        run_result res = run_test({"-N", at("reg")});
        EXPECT_EQ(res.status, r.status) << r.atime.tv_sec << "." << r.atime.tv_nsec << " / " << r.mtime.tv_sec << "."
                                        << r.mtime.tv_nsec;
    }
    // Through a symbolic link the target's times count.
    set_times(at("reg"), {1000, 1}, {1000, 2});
    // The link's own times say the opposite of its target's, so status 0 can come only from the
    // target.
    set_times(at("link_reg"), {1000, 2}, {1000, 1}, AT_SYMLINK_NOFOLLOW);
    expect_cases({{"-N", at("link_reg"), 0}, {"-N", at("missing"), 1}});
}

TEST_F(test_files, comparisons_of_two_files)
{
    write_file(at("old"), "x");
    write_file(at("new"), "x");
    write_file(at("same_time"), "x");
    set_times(at("old"), {1000, 1}, {1000, 1});
    set_times(at("new"), {1000, 1}, {1000, 2}); // later by one nanosecond
    // The modification time equals that of old while the access time differs widely, so both -nt
    // and -ot must be false if only modification times count.
    set_times(at("same_time"), {5, 0}, {1000, 1});
    // A second name for the same inode, which -ef must recognise although the paths differ.
    ASSERT_EQ(link(at("old").c_str(), at("hard_old").c_str()), 0);
    ASSERT_EQ(symlink("old", at("link_old").c_str()), 0);
    set_times(at("link_old"), {2000, 0}, {2000, 0}, AT_SYMLINK_NOFOLLOW); // not what counts
    const std::string missing = at("missing");
    struct row {
        std::string left;
        const char *op;
        std::string right;
        int status;
    };
    // A missing file counts as older than an existing one: old -nt missing and missing -ot old are
    // true, and the reverse is false. With both missing neither is older. -ef needs two files that
    // exist, so even a dangling link compared with itself is false.
    const row rows[] = {
        {at("new"), "-nt", at("old"), 0},       {at("old"), "-nt", at("new"), 1},
        {at("old"), "-ot", at("new"), 0},       {at("new"), "-ot", at("old"), 1},
        {at("old"), "-nt", at("same_time"), 1}, {at("old"), "-ot", at("same_time"), 1},
        {at("link_old"), "-nt", at("new"), 1}, // the link's own time is ignored
        {at("link_old"), "-ot", at("new"), 0},  {at("old"), "-nt", missing, 0},
        {missing, "-nt", at("old"), 1},         {missing, "-ot", at("old"), 0},
        {at("old"), "-ot", missing, 1},         {missing, "-nt", missing, 1},
        {missing, "-ot", missing, 1},           {at("old"), "-ef", at("hard_old"), 0},
        {at("old"), "-ef", at("link_old"), 0},  {at("old"), "-ef", at("old"), 0},
        {at("old"), "-ef", at("new"), 1},       {at("old"), "-ef", missing, 1},
        {missing, "-ef", missing, 1},           {at("dangling"), "-ef", at("dangling"), 1},
    };
    for (const row &r : rows) {
        run_result res = run_test({r.left, r.op, r.right});
        EXPECT_EQ(res.status, r.status) << r.left << " " << r.op << " " << r.right << "\n" << res.err;
    }
    // The same inside a longer expression, where the general parser reads them.
    run_result res = run_test({"x", "-a", at("new"), "-nt", at("old"), "-a", at("old"), "-ot", at("new")});
    // The non-empty string x is true and both comparisons hold, so the whole conjunction gives 0.
    EXPECT_EQ(res.status, 0) << res.err;
}

TEST(test_terminal, descriptor_operand)
{
    // A terminal the child inherits under a descriptor number of its own: the runner
    // gives the child pipes and /dev/null on 0 to 2 and keeps every other open descriptor
    // that is not close-on-exec.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Close-on-exec keeps the master side out of the child, and O_NOCTTY keeps the terminal from
    // becoming the controlling one of the test process.
    ASSERT_GE(master, 0) << strerror(errno);
    // Access has to be granted and the pair unlocked before the other side can be opened by name.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const char *name = ptsname(master);
    ASSERT_NE(name, nullptr);
    // Opened without O_CLOEXEC on purpose: the child has to inherit this descriptor.
    int terminal = open(name, O_RDWR | O_NOCTTY);
    // A number from 0 to 2 would be replaced by the runner's own descriptors in the child.
    ASSERT_GE(terminal, 3) << strerror(errno);
    // Open in the child but no terminal, so being a valid descriptor is not enough for a true
    // answer.
    int plain = open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 3);
    const std::string t = std::to_string(terminal);
    // This is 2 to the power of 32 plus the descriptor: for descriptor 5 it is 4294967301, which
    // cut to 32 bits would be 5 again and wrongly name the terminal.
    const std::string beyond_int = std::to_string(4294967296LL + terminal); // the same as an int
    // Blanks around the number, a plus sign and leading zeros are accepted. Numbers too large for
    // an int, up to ones beyond 64 bits, are false and not an error, which the check for empty
    // error output confirms.
    const struct {
        std::string operand;
        int status;
    } rows[] = {
        {t, 0},
        {" " + t + "\t", 0},
        {"+" + t, 0},
        {"000" + t, 0},
        {std::to_string(plain), 1},
        {"0", 1}, // /dev/null
        {"1", 1}, // a pipe
        {"2", 1},
        {"-1", 1},
        {"-0", 1},
        {"2147483647", 1},
        {"2147483648", 1},
        {beyond_int, 1},
        {"12345678901234567890", 1},
        {"123456789012345678901234567890", 1},
        {"-99999999999999999999", 1},
    };
    for (const auto &r : rows) {
        run_result res = run_test({"-t", r.operand});
        EXPECT_EQ(res.status, r.status) << "-t [" << r.operand << "]\n" << res.err;
        EXPECT_EQ(res.err, "");
    }
    // The general parser reaches the same test.
    run_result res = run_test({"x", "-a", "-t", t, "-a", "!", "-t", "0"});
    // Descriptor 0 is /dev/null in the child, so its negated test is true and all three parts
    // hold.
    EXPECT_EQ(res.status, 0) << res.err;
    // Closed only after the last run: every child inherits these descriptors, and closing the
    // master earlier would hang up the terminal.
    close(plain);
    close(terminal);
    close(master);
}
