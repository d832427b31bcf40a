// SPDX-License-Identifier: MIT
// install where no process file system is mounted, as in many package builds, chroots
// and containers: each case runs in a private mount namespace whose /proc is an empty
// tmpfs. Every finishing step still reaches what install made: directories through a
// descriptor opened for reading, nodes made with their final bits where that is all they
// need, and the strip program's name (a link or a copy) in a directory of the run's own.
#include "acl_support.hpp"
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// The sanitizers' runtime cannot start without a process file system: in such a build
// these cases say so and are left out.
#ifdef BASALT_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "the sanitizers' runtime needs /proc"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

run_options without_proc(const scratch_dir &dir, const std::vector<std::string> &args, bool as_nobody = false)
{
    run_options o = install_options(dir.path(), args);
    o.tmpfs_dirs = {"/proc"};
    o.as_nobody = as_nobody;
    return o;
}

} // namespace

TEST(install_without_proc, finishing_steps)
{
    REQUIRE_ROOT(); // for the private mount namespace
    SKIP_WHEN_SANITIZED();
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *made; // under the scratch directory
        mode_t mode;      // with the type
        gid_t group;      // all ones: not looked at
        bool as_nobody;
    };
    const gid_t any = static_cast<gid_t>(-1);
    const row rows[] = {
        {"a new directory with owner and set-ID bits",
         {"-d", "-o", "0", "-m", "4755", "new"},
         "new",
         S_IFDIR | 04755,
         any,
         false},
        {"an existing directory", {"-d", "-m", "751", "old"}, "old", S_IFDIR | 0751, any, false},
        {"an existing directory the installer may not read",
         {"-d", "-m", "700", "unreadable"},
         "unreadable",
         S_IFDIR | 0700,
         any,
         true},
        {"a device node", {"-m", "644", "device", "dev1"}, "dev1", S_IFCHR | 0644, any, false},
        {"a device node with a group",
         {"-g", "65534", "-m", "660", "device", "dev2"},
         "dev2",
         S_IFCHR | 0660,
         65534,
         false},
        {"a device node in a directory with a default ACL",
         {"-m", "640", "device", "acl/dev3"},
         "acl/dev3",
         S_IFCHR | 0640,
         any,
         false},
        {"a fifo", {"-m", "640", "fifo", "fifo1"}, "fifo1", S_IFIFO | 0640, any, false},
        {"a fifo with a group", {"-g", "65534", "-m", "4750", "fifo", "fifo2"}, "fifo2", S_IFIFO | 04750, 65534, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir(true);
        make_dir(dir / "old", 0700);
        make_dir(dir / "unreadable", 0300);
        ASSERT_EQ(chown((dir / "unreadable").c_str(), 65534, 65534), 0);
        ASSERT_EQ(mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
        make_dir(dir / "acl");
        set_acl(dir / "acl", ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::r-x,u:nobody:rwx,m::rwx");
        run_result res = run(without_proc(dir, r.args, r.as_nobody));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        const struct stat st = status_of(dir / r.made);
        EXPECT_EQ(st.st_mode, r.mode) << std::oct << st.st_mode;
        if (r.group != any) {
            EXPECT_EQ(st.st_gid, r.group);
        }
        // Nothing inherited stays: the three basic entries alone.
        EXPECT_EQ(access_acl_entries(dir / r.made), 3);
    }
}

// The strip program is never handed a name that goes through the target directory, with
// or without a process file system to name that directory by. Its name is a link to the
// file made, or, where linking by descriptor is refused and no process file system can
// stand in, a copy.
TEST(install_without_proc, strip_into_a_target_directory)
{
    REQUIRE_ROOT(); // for the private mount namespace
    SKIP_WHEN_SANITIZED();
    struct row {
        const char *fault; // for the fault shim, or nullptr
        const char *links; // of the program's argument, as it sees them
    };
    for (const row &r : {row{nullptr, "2"}, row{"linkat:ENOENT:times=1", "1"}}) {
        SCOPED_TRACE(r.fault != nullptr ? r.fault : "no fault");
        scratch_dir dir;
        write_file(dir / "src", "program");
        make_dir(dir / "d");
        make_dir(dir / "tmp");
        const std::string strip = strip_stand_in(
            dir, "/usr/bin/stat -c %h \"$1\" >> '" + dir / "links.log" + "'\nprintf ' stripped' >> \"$1\"\n"
                     + "/usr/bin/stat -c %n /proc/self/fd >> '" + dir / "proc.log" + "' 2>&1\n");
        run_options o = without_proc(dir, {"-s", "--strip-program=" + strip, "-t", "d", "src"});
        o.set_env("TMPDIR", dir / "tmp");
        if (r.fault != nullptr) {
            o.preload = fault_shim();
            o.set_env("BASALT_FAULT", r.fault);
        }
        run_result res = run(o);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_NE(read_file(dir / "proc.log").find("No such file"), std::string::npos) << "/proc was there";
        const std::string log = read_file(dir / "strip.log");
        EXPECT_EQ(log.rfind(dir / "tmp/strip.", 0), 0u) << log;
        EXPECT_TRUE(log.ends_with("/src 600\n")) << log;
        EXPECT_EQ(read_file(dir / "links.log"), std::string(r.links) + "\n");
        EXPECT_EQ(read_file(dir / "d/src"), "program stripped");
        EXPECT_EQ(status_of(dir / "d/src").st_mode, S_IFREG | 0755);
        EXPECT_EQ(entries_of(dir / "tmp"), std::set<std::string>{}) << "a private directory was left behind";
    }
}
