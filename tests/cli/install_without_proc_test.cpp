// SPDX-License-Identifier: MIT
// install where no process file system is mounted, as in many package builds, chroots
// and containers: each case runs in a private mount namespace whose /proc is an empty
// tmpfs. Every finishing step still reaches what install made: directories through a
// descriptor opened for reading, nodes made with their final bits where that is all they
// need or changed through their descriptor alone, and the strip program's name (a link or
// a copy) in a directory of the run's own.
#include "acl_support.hpp"
#include "hold.hpp"
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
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

// The source device (the null device's numbers) and a directory acl whose default ACL
// gives nobody a named entry, which a node made in it inherits.
void lay_out_device_sources(const scratch_dir &dir)
{
    ASSERT_EQ(mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
    make_dir(dir / "acl");
    set_acl(dir / "acl", ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::r-x,u:nobody:rwx,m::rwx");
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
        lay_out_device_sources(dir);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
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

// A device node that needs its mode changed after it is made (another owner or group, a
// set-ID or sticky bit) gets it through the descriptor install holds of it, never by its
// name: anyone who may write to its directory can put a link to a root-only file there
// between a check of the name and a change by name. The shim holds every by-name change
// of the node (after whatever check came first) while the test does just that.
TEST(install_without_proc, a_link_put_in_place_of_a_device_node_takes_no_mode)
{
    REQUIRE_ROOT(); // for the private mount namespace and the device node
    SKIP_WHEN_SANITIZED();
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *node; // under the scratch directory
        mode_t mode;      // with the type
    };
    const row rows[] = {
        {"-o 0 -m 4755", {"-o", "0", "-m", "4755", "device", "node"}, "node", S_IFCHR | 04755},
        {"-g 0 -m 0640", {"-g", "0", "-m", "0640", "device", "node"}, "node", S_IFCHR | 0640},
        {"-m 1755", {"-m", "1755", "device", "node"}, "node", S_IFCHR | 01755},
        {"-m 640 under a default ACL", {"-m", "640", "device", "acl/node"}, "acl/node", S_IFCHR | 0640},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        lay_out_device_sources(dir);
        write_file(dir / "secret", "root only", 0600);
        run_options o = without_proc(dir, r.args);
        o.preload = fault_shim();
        o.set_env("BASALT_FAULT", "chmod:HOLD:path=node,fchmodat:HOLD:path=node,acl_set_file:HOLD:path=node,"
                                  "lremovexattr:HOLD:path=node");
        call_hold hold;
        run_result res = hold.run(o, [&](const std::string &) {
            // The node goes aside (install's descriptor still reaches it), a link takes
            // its name.
            EXPECT_EQ(rename((dir / r.node).c_str(), (dir / r.node + ".moved").c_str()), 0) << strerror(errno);
            EXPECT_EQ(symlink((dir / "secret").c_str(), (dir / r.node).c_str()), 0) << strerror(errno);
        });
        SCOPED_TRACE("held: " + (hold.held_call().empty() ? std::string("nothing") : hold.held_call()));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        const struct stat secret = status_of(dir / "secret");
        EXPECT_EQ(secret.st_mode, S_IFREG | 0600) << std::oct << secret.st_mode;
        EXPECT_EQ(access_acl_entries(dir / "secret"), 3);
        EXPECT_EQ(read_file(dir / "secret"), "root only");
        // The node itself, wherever its name went, has what was asked for.
        const struct stat node = status_of(dir / r.node + (hold.held_call().empty() ? "" : ".moved"));
        EXPECT_EQ(node.st_mode, r.mode) << std::oct << node.st_mode;
        EXPECT_EQ(node.st_uid, 0u);
        EXPECT_EQ(node.st_gid, 0u);
        EXPECT_EQ(node.st_rdev, makedev(1, 3));
    }
}

// A kernel without fchmodat2: the descriptor's name in the process file system reaches
// the node; where none is mounted either, the file fails with a message that says why,
// and nothing is changed by name.
TEST(install_without_proc, a_kernel_without_a_mode_change_by_descriptor)
{
    REQUIRE_ROOT(); // for the private mount namespace and the device node
    SKIP_WHEN_SANITIZED();
    const std::string unreachable = "the kernel cannot change them through a descriptor, and no process file "
                                    "system is mounted\n";
    struct row {
        const char *what;
        std::vector<std::string> args;
        bool proc;
        const char *node;
        bool set_id;     // the mode changes after the node is made (else it is made with it)
        mode_t mode;     // the node's, afterwards
        std::string err; // "" for success
    };
    const row rows[] = {
        {"with /proc", {"-o", "0", "-m", "4755", "device", "node"}, true, "node", true, S_IFCHR | 04755, ""},
        {"with /proc, under a default ACL",
         {"-m", "640", "device", "acl/node"},
         true,
         "acl/node",
         false,
         S_IFCHR | 0640,
         ""},
        {"without /proc",
         {"-o", "0", "-m", "4755", "device", "node"},
         false,
         "node",
         true,
         S_IFCHR | 0600,
         "install: cannot change permissions of 'node': " + unreachable},
        // The inherited entries go by a call that never follows a link; the node was made
        // with the bits it needs.
        {"without /proc, under a default ACL",
         {"-m", "640", "device", "acl/node"},
         false,
         "acl/node",
         false,
         S_IFCHR | 0640,
         ""},
        {"without /proc, under a default ACL, set-ID",
         {"-m", "4750", "device", "acl/node"},
         false,
         "acl/node",
         true,
         S_IFCHR | 0600,
         "install: cannot change permissions of 'acl/node': " + unreachable},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        lay_out_device_sources(dir);
        run_options o = r.proc ? install_options(dir.path(), r.args) : without_proc(dir, r.args);
        o.preload = fault_shim();
        o.set_env("BASALT_FAULT", "fchmodat2:ENOSYS");
        o.set_env("BASALT_FAULT_LOG", dir / "calls.log");
        o.set_env("BASALT_FAULT_LOG_CALLS", "chmod,fchmodat,fchmodat2,acl_set_file,lremovexattr");
        run_result res = run(o);
        EXPECT_EQ(res.status, r.err.empty() ? 0 : 1);
        EXPECT_EQ(res.err, r.err);
        const struct stat node = status_of(dir / r.node);
        EXPECT_EQ(node.st_mode, r.mode) << std::oct << node.st_mode;
        if (r.err.empty()) {
            EXPECT_EQ(access_acl_entries(dir / r.node), 3);
        }
        // Every change went through the descriptor (fchmodat2 or its name under /proc),
        // but for the removal of an ACL, which never follows a link.
        const std::string log = read_file(dir / "calls.log");
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("lremovexattr ", 0) != 0) {
                EXPECT_EQ(line.find(" " + std::string(r.node) + " "), std::string::npos) << "by name: " << line;
            }
            if (line.rfind("chmod ", 0) == 0 || line.rfind("acl_set_file ", 0) == 0) {
                EXPECT_EQ(line.find(" /proc/self/fd/"), line.find(' ')) << line;
            }
        }
        if (r.set_id) {
            EXPECT_NE(log.find("fchmodat2 "), std::string::npos) << log;
        }
    }
}
