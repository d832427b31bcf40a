// SPDX-License-Identifier: MIT
// What install learns once and keeps for the run, read from strace: a clone or kernel
// copy refused between two file systems is asked for once, read-ahead advice goes only to files larger
// than one buffer, the 0600 access ACL is written only under a directory with a default
// ACL, and one copy buffer serves every file. And holes on a file system whose seeks
// cannot find them (ramfs): runs of zeros become holes.
#include "install_file_support.hpp"
#include "mount.hpp"
#include "syscall_names.hpp"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sstream>
#include <sys/acl.h>
#include <sys/mount.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

const char strace_program[] = "/usr/bin/strace";

void require_strace()
{
    if (access(strace_program, X_OK) != 0) {
        if (in_ci())
            FAIL() << strace_program << " is missing (scripts/bootstrap installs it)";
        GTEST_SKIP() << strace_program << " is missing";
    }
}

struct traced_install {
    run_result result;
    std::string log;
};

traced_install trace_install(const std::string &cwd, const std::vector<std::string> &args, const std::string &calls)
{
    const std::string log = cwd + "/strace.log";
    run_options o;
    o.program = strace_program;
    o.cwd = cwd;
    o.args = {"-qq", "-o", log, "-e", "trace=" + calls,
              // The leak check of a sanitized build cannot run under a tracer.
              "-E", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", install_program()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    traced_install t;
    t.result = run(o);
    t.log = read_file(log);
    unlink(log.c_str());
    return t;
}

// Lines of the log calling name (with its argument text containing `with`, when given).
int count_calls(const std::string &log, const std::string &name, const std::string &with = "")
{
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + "(") && line.find(with) != std::string::npos)
            ++n;
    return n;
}

// munmap calls releasing at least one copy buffer's worth (128 KiB).
int count_big_unmaps(const std::string &log)
{
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(", ");
        if (line.starts_with("munmap(") && comma != std::string::npos && atol(line.c_str() + comma + 2) >= 131072)
            ++n;
    }
    return n;
}

int count_lines(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

int access_acl_entries(const std::string &path)
{
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return -1;
    const int n = acl_entries(acl);
    acl_free(acl);
    return n;
}

// A ramfs mounted in its own scratch directory for the life of the object.
class ramfs_mount
{
  public:
    ramfs_mount() : point_(dir_ / "m")
    {
        make_dir(point_);
        mounted_ = mount("none", point_.c_str(), "ramfs", 0, nullptr) == 0;
    }
    ~ramfs_mount()
    {
        if (mounted_)
            umount2(point_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    std::string operator/(const std::string &name) const { return point_ + "/" + name; }

  private:
    scratch_dir dir_;
    std::string point_;
    bool mounted_ = false;
};

} // namespace

TEST(install_calls, answers_known_for_the_run_are_not_asked_again)
{
    require_strace();
    scratch_dir dir;
    const int small_files = 40;
    std::vector<std::string> args{"--debug", "-m", "644", "-t", "D"};
    for (int i = 0; i < small_files; ++i) {
        const std::string name = "s" + std::to_string(i);
        write_file(dir / name, i % 2 == 0 ? random_bytes(4096, static_cast<unsigned>(i)) : "");
        args.push_back(name);
    }
    const std::string big = random_bytes(1 << 20, 99);
    write_file(dir / "big", big);
    args.push_back("big");

    struct row {
        const char *what;
        bool default_acl;
        int acl_writes;
    };
    for (const row &r : {row{"plain directory", false, 0}, row{"default ACL", true, small_files + 1}}) {
        SCOPED_TRACE(r.what);
        remove_tree(dir / "D");
        make_dir(dir / "D");
        if (r.default_acl) {
            acl_t inherited = acl_from_text("u::rwx,g::r-x,o::r-x,u:nobody:rwx,m::rwx");
            ASSERT_NE(inherited, nullptr);
            ASSERT_EQ(acl_set_file((dir / "D").c_str(), ACL_TYPE_DEFAULT, inherited), 0) << strerror(errno);
            acl_free(inherited);
        }
        const traced_install t = trace_install(dir.path(), args,
                                               std::string("ioctl,") + fadvise_call
                                                   + ",fsetxattr,setxattr,munmap,chmod,fchmod,fchmodat,rt_sigaction");
        ASSERT_EQ(t.result.status, 0) << t.result.err;
        EXPECT_EQ(t.result.err, "");
        // The scratch directory's file system cannot clone: asked once, reported for every file.
        EXPECT_EQ(count_calls(t.log, "ioctl", "FICLONE"), 1) << t.log;
        EXPECT_EQ(count_lines(t.result.out, "reflink: unsupported"), small_files + 1) << t.result.out;
        // Read-ahead advice for the one file larger than a buffer.
        EXPECT_EQ(count_calls(t.log, fadvise_call, "POSIX_FADV_SEQUENTIAL"), 1) << t.log;
        EXPECT_EQ(count_calls(t.log, "fsetxattr", "system.posix_acl_access"), r.acl_writes) << t.log;
        // Each termination signal is caught in one call for the run, which also tells
        // whether the caller had it ignored.
        for (const char *sig : {"SIGHUP", "SIGINT", "SIGPIPE", "SIGTERM"})
            EXPECT_EQ(count_calls(t.log, "rt_sigaction", sig), 1) << t.log;
        // One copy buffer for the run, not one mapping of a buffer's size per file.
        EXPECT_LT(count_big_unmaps(t.log), small_files / 4) << t.log;
        for (int i = 0; i < small_files; ++i) {
            const std::string name = "D/s" + std::to_string(i);
            EXPECT_EQ(status_of(dir / name).st_mode, S_IFREG | 0644) << name;
            EXPECT_EQ(access_acl_entries(dir / name), 3) << name;
            EXPECT_EQ(read_file(dir / name), read_file(dir / ("s" + std::to_string(i)))) << name;
        }
        EXPECT_TRUE(read_file(dir / "D/big") == big);
    }
    // A run that replaces no destination leaves the signals alone.
    const traced_install t = trace_install(dir.path(), {"-d", "D/sub"}, "rt_sigaction");
    ASSERT_EQ(t.result.status, 0) << t.result.err;
    EXPECT_EQ(count_calls(t.log, "rt_sigaction", "SIGTERM"), 0) << t.log;
}

// A directory that the installer may write and search but not read still has its
// default ACL seen: the copy keeps no inherited entry.
TEST(install_calls, a_default_acl_is_seen_under_a_directory_that_cannot_be_read)
{
    REQUIRE_ROOT();
    scratch_dir dir(true);
    write_file(dir / "src", "data", 0644);
    make_dir(dir / "D", 0733);
    acl_t inherited = acl_from_text("u::rwx,g::r-x,o::r-x,u:nobody:rwx,m::rwx");
    ASSERT_NE(inherited, nullptr);
    ASSERT_EQ(acl_set_file((dir / "D").c_str(), ACL_TYPE_DEFAULT, inherited), 0) << strerror(errno);
    acl_free(inherited);
    run_options o = install_options(dir.path(), {"-m", "644", "src", "D"});
    o.as_nobody = true;
    const run_result r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_of(dir / "D/src").st_mode, S_IFREG | 0644);
    EXPECT_EQ(access_acl_entries(dir / "D/src"), 3);
}

TEST(install_calls, holes_that_the_seeks_cannot_find_come_from_runs_of_zeros)
{
    REQUIRE_ROOT();
    ramfs_mount m;
    if (!m.ok()) {
        if (in_ci())
            FAIL() << "cannot mount a ramfs: " << strerror(errno);
        GTEST_SKIP() << "cannot mount a ramfs";
    }
    // A mebibyte with data in two pages: the block count says sparse, yet the generic
    // seeks see one extent from 0 to the end.
    const std::string sparse = m / "sparse";
    {
        const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "tail", 4, 500000), 4);
        ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
        close(fd);
    }
    write_file(m / "full", random_bytes(65536, 3));
    struct row {
        const char *source;
        const char *debug;
    };
    for (const row &r : {row{"sparse", "copy offload: avoided, reflink: unsupported, sparse detection: zeros\n"},
                         row{"full", "copy offload: yes, reflink: unsupported, sparse detection: no\n"}}) {
        SCOPED_TRACE(r.source);
        const std::string copy = std::string(r.source) + ".copy";
        const run_result res = install(m / "", {"--debug", r.source, copy});
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, "'" + std::string(r.source) + "' -> '" + copy + "'\n" + r.debug);
        EXPECT_TRUE(read_file(m / copy) == read_file(m / r.source));
        EXPECT_LE(status_of(m / copy).st_blocks, status_of(m / r.source).st_blocks);
    }
}

TEST(install_calls, a_kernel_copy_refused_between_two_file_systems_is_asked_once)
{
    require_strace();
    REQUIRE_ROOT();
    tmpfs_mount m(1 << 20);
    REQUIRE_MOUNT(m);
    scratch_dir dir;
    make_dir(dir / "D");
    std::vector<std::string> args{"--debug", "-t", dir / "D"};
    for (const char *name : {"a", "b", "c"}) {
        write_file(m / name, random_bytes(5000, static_cast<unsigned>(name[0])));
        args.push_back(name);
    }
    const traced_install t = trace_install(m.path(), args, "ioctl,copy_file_range");
    ASSERT_EQ(t.result.status, 0) << t.result.err;
    EXPECT_EQ(count_calls(t.log, "copy_file_range"), 1) << t.log;
    EXPECT_EQ(count_calls(t.log, "ioctl", "FICLONE"), 1) << t.log;
    EXPECT_EQ(count_lines(t.result.out, "copy offload: unsupported, reflink: unsupported, sparse detection: no"), 3)
        << t.result.out;
    for (const char *name : {"a", "b", "c"})
        EXPECT_TRUE(read_file(dir / ("D/" + std::string(name))) == read_file(m / name)) << name;
}
