// SPDX-License-Identifier: MIT
// Modes through access ACLs and lchmod. The order of the calls (set-ID bits first, the
// plain mode change only where ACLs are unsupported or failed) is seen in the fault
// shim's log; the ACL entries themselves are checked on real file systems in
// transfer_mount_test.cpp.
#include "acl_mode.hpp"

#include "process.hpp"
#include "scratch.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace basalt_test;

namespace
{

// Gives the whole st_mode, file type included, which is why the tests compare it with S_IFREG or
// S_IFDIR added. Because of lstat, a symbolic link yields its own mode and not that of its target.
mode_t mode_of(const std::string &path)
{
    struct stat st {
    };
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// The names of the mode-changing calls in the log, in order.
std::vector<std::string> mode_calls(const std::string &log)
{
    std::vector<std::string> calls;
    for (const std::string &line : log_lines(log)) {
        std::string name = line.substr(0, line.find(' '));
        if (name != "fchmod" && name != "chmod" && name != "acl_set_fd" && name != "acl_set_file")
            continue;
        // The descriptor's number depends on what the test runner inherited: keep only
        // the file behind it, as "<file>".
        std::string call = line.substr(0, line.find(" = "));
        size_t bracket = call.find('<');
        if (bracket != std::string::npos) {
            // For "fchmod 7</d/f> 0640" the bracket is at 8 and the last character before it that
            // is no digit is the space at 6, so digits is 7 and one character goes: "fchmod </d/f>
            // 0640". A call without a bracket, made by name, is kept as it is.
            size_t digits = call.find_last_not_of("0123456789", bracket - 1) + 1;
            call.erase(digits, bracket - digits);
        }
        calls.push_back(call);
    }
    return calls;
}

} // namespace

TEST(acl_error_is_real, only_unsupported_means_no_acls)
{
    for (int e : {ENOSYS, EOPNOTSUPP, EINVAL, EBUSY})
        EXPECT_FALSE(acl_error_is_real(e)) << e;
    // Even 0 counts as real, so a true result alone does not show that a call failed.
    for (int e : {EPERM, EACCES, EIO, ENOSPC, EROFS, ENOENT, 0})
        EXPECT_TRUE(acl_error_is_real(e)) << e;
}

// Each row runs the driver's set-mode on a new file of mode 0644 and checks four things: the
// result line on standard output, the message on standard error, the logged calls in order, and
// the mode the file ends with.
TEST(set_mode_with_acl, order_of_calls_and_fall_backs)
{
    struct row {
        const char *what;
        const char *mode;
        bool by_fd;
        const char *faults;
        const char *result;
        // N stands for the plain name, as the calls made by name log it.
        std::vector<std::string> calls; // F stands for the file's logged form
        mode_t final_mode;
    };
    // With 4755 the mode change comes before the ACL call and is not repeated, even when that call
    // fails. With 640 the ACL call comes first, and each of these rows makes it fail so that the
    // plain change must follow. EOPNOTSUPP and EBUSY then end in success, EPERM and EACCES in -1
    // although the mode was still attempted. In the last row chmod fails too, so the file keeps
    // its 0644.
    const row rows[] = {
        {"set-user-ID: the whole mode first, then the ACL",
         "4755",
         true,
         "",
         "result=0 errno=0",
         {"fchmod F 04755", "acl_set_fd F"},
         04755},
        {"set-user-ID with a failing ACL write: no second mode change",
         "4755",
         true,
         "acl_set_fd:EPERM",
         "result=-1 errno=EPERM",
         {"fchmod F 04755", "acl_set_fd F"},
         04755},
        {"no ACL support by name: plain mode change",
         "640",
         false,
         "acl_set_file:EOPNOTSUPP",
         "result=0 errno=0",
         {"acl_set_file N 0x8000", "chmod N 0640"},
         0640},
        {"no ACL support by descriptor",
         "640",
         true,
         "acl_set_fd:EBUSY",
         "result=0 errno=0",
         {"acl_set_fd F", "fchmod F 0640"},
         0640},
        {"a real ACL failure still changes the mode",
         "640",
         true,
         "acl_set_fd:EPERM",
         "result=-1 errno=EPERM",
         {"acl_set_fd F", "fchmod F 0640"},
         0640},
        {"a real ACL failure and a failing mode change keep the ACL's error",
         "640",
         false,
         "acl_set_file:EACCES,chmod:EPERM",
         "result=-1 errno=EACCES",
         {"acl_set_file N 0x8000", "chmod N 0640"},
         0644},
    };
    for (const row &r : rows) {
        // New for each row, so that the log holds the calls of this row alone.
        scratch_dir dir;
        std::string file = dir / "f", log = dir / "log";
        write_file(file, "x", 0644);
        std::vector<std::string> args = {"set-mode", file, r.mode};
        // The extra argument selects the calls on a descriptor (fchmod, acl_set_fd) over those by
        // name (chmod, acl_set_file).
        if (r.by_fd)
            args.push_back("fd");
        run_options o = driver_options(args, r.faults);
        o.set_env("BASALT_FAULT_LOG", log);
        run_result res = run(o);
        EXPECT_EQ(res.out, std::string(r.result) + "\n") << r.what;
        bool failed = std::string(r.result).find("result=-1") == 0;
        // The message must match the error returned. Only the last row has EACCES among its
        // faults, and there it must win over the EPERM of the later chmod.
        EXPECT_EQ(res.err, failed ? "install: setting permissions for '" + file + "': "
                                        + (std::string(r.faults).find("EACCES") != std::string::npos
                                               ? "Permission denied\n"
                                               : "Operation not permitted\n")
                                  : "")
            << r.what;
        std::vector<std::string> expected;
        for (std::string call : r.calls) {
            size_t at = call.find(" F");
            // The space in front keeps letters inside other words from matching, and at + 1 leaves
            // it in place: in "fchmod F 04755" it is found at 6 and the F at 7 is replaced.
            if (at != std::string::npos)
                call.replace(at + 1, 1, "<" + file + ">");
            at = call.find(" N");
            if (at != std::string::npos)
                call.replace(at + 1, 1, file);
            expected.push_back(call);
        }
        EXPECT_EQ(mode_calls(log), expected) << r.what;
        EXPECT_EQ(mode_of(file), S_IFREG | r.final_mode) << r.what;
    }
}

TEST(set_mode_reporting, reports_a_file_it_may_not_change)
{
    REQUIRE_ROOT();
    // Shared, so that uid 65534 can reach the file. The refusal then comes from root owning the
    // file (EPERM); a directory it could not search would give EACCES instead.
    scratch_dir dir(true);
    std::string file = dir / "f";
    write_file(file, "x", 0644);
    run_options o = driver_options({"set-mode", file, "600"});
    o.preload.clear(); // the shim's directory need not be reachable for uid 65534
    o.as_nobody = true;
    run_result res = run(o);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "result=-1 errno=EPERM\n");
    EXPECT_EQ(res.err, "install: setting permissions for '" + file + "': Operation not permitted\n");
    EXPECT_EQ(mode_of(file), S_IFREG | 0644);
}

TEST(lchmod, never_follows_a_final_symbolic_link)
{
    struct row {
        const char *what;
        const char *name;
        int result, error;
        const char *changed; // the file whose mode becomes 0700, or null
    };
    // A slash at the end makes the system resolve the last name as a directory. So "dirlink/"
    // leads to dir, while "link" without one is refused, and "file/" fails with ENOTDIR.
    const row rows[] = {
        {"symbolic link", "link", -1, EOPNOTSUPP, nullptr},
        {"directory", "dir", 0, 0, "dir"},
        {"directory with a slash", "dir/", 0, 0, "dir"},
        {"regular file", "file", 0, 0, "file"},
        {"regular file with a slash", "file/", -1, ENOTDIR, nullptr},
        {"missing", "missing", -1, ENOENT, nullptr},
        {"link to a directory with a slash: the directory", "dirlink/", 0, 0, "dir"},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "file", "x", 0644);
        make_dir(dir / "dir", 0755);
        ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
        ASSERT_EQ(symlink("dir", (dir / "dirlink").c_str()), 0);
        // Read beforehand rather than assumed, since the permission bits of a link differ between
        // systems.
        mode_t link_mode = mode_of(dir / "link");
        errno = 0;
        int result = lchmod((dir / r.name).c_str(), 0700);
        EXPECT_EQ(result, r.result) << r.what;
        // errno means something only after a failure; a call that succeeds may leave any value in
        // it.
        if (result != 0) {
            EXPECT_EQ(errno, r.error) << r.what;
        }
        // A null entry becomes "", which equals neither name below, so both the file and the
        // directory are then expected to be unchanged.
        std::string changed = r.changed ? r.changed : "";
        EXPECT_EQ(mode_of(dir / "file"), S_IFREG | (changed == "file" ? 0700 : 0644)) << r.what;
        EXPECT_EQ(mode_of(dir / "dir"), S_IFDIR | (changed == "dir" ? 0700 : 0755)) << r.what;
        EXPECT_EQ(mode_of(dir / "link"), link_mode) << r.what;
    }
}

// Where the process file system is used and where the name serves instead: the shim
// makes readlinkat report "not a link" (EINVAL) and the /proc name succeed or vanish. A
// directory needs neither: a descriptor of it for reading changes its mode.
TEST(lchmod, process_file_system_and_by_name_fall_back)
{
    struct row {
        const char *what;
        bool directory;
        const char *faults;
        const char *result;
        // Whether the log shows an attempt by that way, not whether it succeeded: without a
        // process file system both are true, as the failed /proc attempt comes before the one by
        // name.
        bool by_proc, by_name;
    };
    // The path= filter limits the chmod fault to names under /proc/self/fd, so a fall-back to
    // chmod on the file's own name can still succeed. ENOENT from readlinkat goes straight to the
    // name, while EIO is returned with no chmod at all. The directory row has the faults of the
    // second row, yet expects neither attempt.
    const row rows[] = {
        {"through /proc/self/fd", false, "readlinkat:EINVAL", "result=0 errno=0", true, false},
        {"no process file system", false, "readlinkat:EINVAL,chmod:ENOENT:path=/proc/self/fd", "result=0 errno=0", true,
         true},
        {"other /proc failures are returned", false, "readlinkat:EINVAL,chmod:EPERM:path=/proc/self/fd",
         "result=-1 errno=EPERM", true, false},
        {"readlinkat cannot tell", false, "readlinkat:ENOENT", "result=0 errno=0", false, true},
        {"readlinkat fails otherwise", false, "readlinkat:EIO", "result=-1 errno=EIO", false, false},
        {"a directory, with no process file system", true, "readlinkat:EINVAL,chmod:ENOENT:path=/proc/self/fd",
         "result=0 errno=0", false, false},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        std::string target = dir / "target", log = dir / "log";
        // Both kinds start at 0755, so the 0700 asked for can be told from no change.
        if (r.directory)
            make_dir(target, 0755);
        else
            write_file(target, "x", 0755);
        run_options o = driver_options({"lchmod", target, "700"}, r.faults);
        o.set_env("BASALT_FAULT_LOG", log);
        run_result res = run(o);
        EXPECT_EQ(res.out, std::string(r.result) + "\n") << r.what << res.err;
        bool proc = false, name = false;
        // The filter matches "chmod" and a space at the start of the line, so fchmod lines are
        // left out.
        for (const std::string &line : log_lines(log, "chmod")) {
            // Only the start is compared, as the descriptor number that follows is not known in
            // advance.
            proc = proc || line.rfind("chmod /proc/self/fd/", 0) == 0;
            name = name || line.rfind("chmod " + target + " 0700", 0) == 0;
        }
        EXPECT_EQ(proc, r.by_proc) << r.what;
        EXPECT_EQ(name, r.by_name) << r.what;
        bool succeeded = std::string(r.result) == "result=0 errno=0";
        // The expected mode follows from the result line: a row that reports an error must leave
        // 0755 behind.
        EXPECT_EQ(mode_of(target), (r.directory ? S_IFDIR : S_IFREG) | (succeeded ? 0700 : 0755)) << r.what;
    }
}
