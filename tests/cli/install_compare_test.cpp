// SPDX-License-Identifier: MIT
// install -C: an identical destination is left untouched (same inode and times) yet
// still gets its owner and mode; any difference in content, size, mode, owner, group,
// or a symbolic link on either side, makes install rewrite it.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// Two blocks and a bit: the comparison must look beyond its first 4096-byte block.
const std::string content = random_bytes(2 * 4096 + 100, 5);

// A replaced dst shows as a new inode number, a rewrite in place as a new modification time, so
// the two together tell whether it was touched.
struct installed {
    ino_t inode;
    struct timespec mtime;
};

// Installs dir/src as dir/dst with -C and args, and returns what dst is afterwards.
installed install_compare(const scratch_dir &dir, const std::vector<std::string> &args, run_result *result = nullptr)
{
    std::vector<std::string> all = {"-C"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"src", "dst"});
    run_result res = install(dir.path(), all);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is
    // recorded here and dst is still examined.
    EXPECT_EQ(res.status, 0) << res.err;
    // A caller that passes result takes over the check of the error output; for the others any
    // message at all is a failure, even with status 0.
    if (result != nullptr)
        *result = res;
    else
        EXPECT_EQ(res.err, "");
    struct stat st = status_of(dir / "dst");
    return {st.st_ino, st.st_mtim};
}

} // namespace

TEST(install_compare, identical_destination_is_kept)
{
    scratch_dir dir;
    write_file(dir / "src", content);
    installed first = install_compare(dir, {"-m", "644"});
    // An old time that a rewrite could not produce.
    set_times(dir / "dst", {1000, 0}, {1000, 0});
    // Read back rather than assumed to be {1000, 0}, so the later comparison uses the time as the
    // file system stored it.
    first.mtime = status_of(dir / "dst").st_mtim;

    installed second = install_compare(dir, {"-m", "644"});
    // The inode alone would also match after a truncate and rewrite in place; the old time rules
    // that out.
    EXPECT_EQ(second.inode, first.inode);
    EXPECT_TRUE(same_time(second.mtime, first.mtime));
    EXPECT_EQ(read_file(dir / "dst"), content);
}

TEST(install_compare, identical_destination_still_gets_owner_and_mode)
{
    scratch_dir dir;
    // The log lives outside the directory install works in.
    scratch_dir logs;
    write_file(dir / "src", content);
    // The runner's own ids need no privilege to set. Slots 1 and 3 hold the numbers reused in the
    // second command line.
    std::vector<std::string> owner = {"-o", std::to_string(geteuid()), "-g", std::to_string(getegid())};
    std::vector<std::string> args = owner;
    args.insert(args.end(), {"-m", "640"});
    // The first run already gives dst the owner, group and mode asked for again below, so the
    // second run finds nothing different.
    install_compare(dir, args);
    ino_t inode = status_of(dir / "dst").st_ino;

    // The log shows the calls made on the untouched destination, through the descriptor
    // of the file compared: ownership, then mode, and nothing by name.
    run_options o = install_options(dir.path(), {"-C", "-o", owner[1], "-g", owner[3], "-m", "640", "src", "dst"});
    o.preload = fault_shim();
    o.set_env("BASALT_FAULT_LOG", logs / "log");
    o.set_env("BASALT_FAULT_LOG_CALLS", "fchown,fchownat,fchmod,fchmodat,chmod,openat,unlinkat");
    run_result res = run(o);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(status_of(dir / "dst").st_ino, inode);
    const std::string log = read_file(logs / "log");
    // The trailing space keeps "fchown " from matching "fchownat ", and "fchmod " from matching
    // "fchmodat ".
    size_t chown_at = log.find("fchown "), chmod_at = log.find("fchmod ");
    EXPECT_NE(chown_at, std::string::npos) << log;
    EXPECT_NE(chmod_at, std::string::npos) << log;
    EXPECT_LT(chown_at, chmod_at) << log;
    // Cuts out the one log line from the call's name to its newline, so a "/dst> " on another line
    // does not count. The guard matters because substr throws when given npos.
    for (size_t at : {chown_at, chmod_at}) {
        if (at != std::string::npos) {
            EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("/dst> "), std::string::npos) << log;
        }
    }
    // "chmod " is also the tail of "fchmod ", so a plain search would give a false hit. A name
    // counts only at the very start of the log or right after a newline.
    for (const char *by_name : {"fchownat ", "fchmodat ", "chmod "})
        EXPECT_FALSE(log.rfind(by_name, 0) == 0 || log.find(std::string("\n") + by_name) != std::string::npos) << log;
    EXPECT_EQ(log.find("unlinkat"), std::string::npos) << log;
}

TEST(install_compare, any_difference_rewrites)
{
    struct row {
        const char *what;
        std::vector<std::string> args;                   // besides -C, source and destination
        std::function<void(const scratch_dir &)> change; // applied after an identical install
        // Giving a file to another user needs privilege, so such rows are skipped when
        // ROOT_ROW_RUNS says no.
        bool needs_root;
    };
    // A row either alters the files and asks for the same thing again, or leaves them alone and
    // asks for something new, hence the empty functions. In the chown calls -1 keeps the other id,
    // so just one property differs.
    const row rows[] = {
        {"one byte of content",
         {"-m", "644"},
         [](const scratch_dir &d) {
             std::string c = content;
             // Byte 8242 of 8292: flipping one bit keeps the size, so only reading the contents to
             // the end can find it.
             c[2 * 4096 + 50] ^= 1; // in the last block only
             write_file(d / "src", c);
         },
         false},
        {"size", {"-m", "644"}, [](const scratch_dir &d) { write_file(d / "src", content + "x"); }, false},
        {"mode", {"-m", "644"}, [](const scratch_dir &d) { chmod((d / "dst").c_str(), 0640); }, false},
        {"mode requested", {"-m", "600"}, [](const scratch_dir &) {}, false},
        {"owner",
         {"-m", "644"},
         [](const scratch_dir &d) { EXPECT_EQ(chown((d / "dst").c_str(), 65534, -1), 0); },
         true},
        {"group",
         {"-m", "644"},
         [](const scratch_dir &d) { EXPECT_EQ(chown((d / "dst").c_str(), -1, 65534), 0); },
         true},
        {"owner requested", {"-m", "644", "-o", "65534"}, [](const scratch_dir &) {}, true},
        {"group requested", {"-m", "644", "-g", "65534"}, [](const scratch_dir &) {}, true},
        {"destination a symbolic link",
         {"-m", "644"},
         [](const scratch_dir &d) {
             // Same content and mode as the source, so an install that looked through the link
             // would find no difference. The link itself has to be the reason to rewrite.
             write_file(d / "same", content, 0644);
             unlink((d / "dst").c_str());
             EXPECT_EQ(symlink("same", (d / "dst").c_str()), 0);
         },
         false},
        {"source a symbolic link",
         {"-m", "644"},
         [](const scratch_dir &d) {
             write_file(d / "real", content);
             unlink((d / "src").c_str());
             EXPECT_EQ(symlink("real", (d / "src").c_str()), 0);
         },
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (!ROOT_ROW_RUNS(r.needs_root))
            continue;
        scratch_dir dir;
        write_file(dir / "src", content);
        installed first = install_compare(dir, {"-m", "644"});
        r.change(dir);
        // Taken after the change, because the symbolic link row puts a new entry at dst and the
        // inode of the first install no longer applies.
        ino_t before = status_of(dir / "dst").st_ino;
        // The number of a freed inode can be given to the next file, which would make a rewritten
        // dst look untouched; hold therefore spans the second install.
        held_inode hold(dir / "dst");
        (void)first;

        installed after = install_compare(dir, r.args);
        EXPECT_NE(after.inode, before) << "not rewritten";
        struct stat st = status_of(dir / "dst");
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(dir / "dst"), read_file(dir / "src"));
        if (std::string(r.what) == "destination a symbolic link") {
            EXPECT_EQ(read_file(dir / "same"), content) << "written through the link";
        }
    }
}

// Bits above 0777 switch the comparison off: the second run has the same source and mode, yet it
// makes a new file and warns again.
TEST(install_compare, special_mode_bits_copy_every_time)
{
    scratch_dir dir;
    write_file(dir / "src", content);
    run_result res;
    installed first = install_compare(dir, {"-m", "4755"}, &res);
    held_inode hold(dir / "dst");
    const char *warning = "install: the --compare (-C) option is ignored when you specify a mode with non-permission "
                          "bits\n";
    EXPECT_EQ(res.err, warning);
    installed second = install_compare(dir, {"-m", "4755"}, &res);
    EXPECT_EQ(res.err, warning);
    EXPECT_NE(second.inode, first.inode);
    EXPECT_EQ(status_of(dir / "dst").st_mode & 07777, 04755u);
}
