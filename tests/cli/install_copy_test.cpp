// SPDX-License-Identifier: MIT
// install copying files: the three copy forms give byte-exact copies with the final
// mode, owner, group and (with -p) times; the copy engine's refusals (same file,
// directories, just-created destinations), special files and the verbose lines. What a
// failing operand among several costs is in install_races_test.cpp.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// The name serves twice: as the source's name in the scratch directory and as the copy's name
// under out/. content is what reading the finished copy must return, so for the sparse entry it
// starts empty and is filled in once the file has been written.
struct source_file {
    const char *name;
    std::string content;
    bool sparse; // written with holes: data at the start and near the end only
};

// Writes four sources into dir and returns them with their expected bytes. The random one is 3 *
// 1024 * 1024 + 517 = 3146245 bytes, so its last block is a partial one. Mode 0640 differs from
// the 0755 and 0644 that the copies must get, so a mode carried over from the source would show.
std::vector<source_file> make_sources(const scratch_dir &dir)
{
    std::vector<source_file> sources = {
        {"empty", "", false},
        {"small", "hello, world\n", false},
        {"random", random_bytes(3 * 1024 * 1024 + 517, 7), false},
        {"sparse", "", true},
    };
    // By reference, because the sparse branch stores the expected content back into the returned
    // vector.
    for (source_file &s : sources) {
        if (!s.sparse) {
            write_file(dir / s.name, s.content, 0640);
            continue;
        }
        // 8 MiB with two islands of data; the rest are holes that read as zeros.
        const std::string head = random_bytes(5000, 11), tail = random_bytes(3000, 13);
        // In numbers: size is 8388608 and tail_at is 8388608 - 12288 = 8376320. The tail's 3000
        // bytes end at 8379320, which leaves a last hole of 9288 bytes.
        const off_t size = 8 * 1024 * 1024, tail_at = size - 4096 * 3;
        int fd = open((dir / s.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        // EXPECT rather than ASSERT, as googletest's ASSERT macros return without a value and so
        // don't compile in a function that returns a vector.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), tail_at), static_cast<ssize_t>(tail.size()));
        // The last write ended at 8379320, so this call extends the file to its full size. Without
        // it there would be no hole at the end, and the file would be shorter than the expected
        // content.
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        // The same layout built in memory: all zeros, then the two islands laid over them. Both
        // replace calls swap equal lengths, so the string stays at 8 MiB.
        s.content = std::string(size, '\0');
        s.content.replace(0, head.size(), head);
        s.content.replace(tail_at, tail.size(), tail);
    }
    return sources;
}

} // namespace

// Crosses the three ways of naming a destination with the default mode and with -m. A fresh
// scratch directory per row means the copies are always new files, never replacements.
TEST(install_copy, byte_exact_copies_in_every_form)
{
    // ONE_TO_ONE runs install once per source, while the other two forms pass all four sources in
    // a single run, so that state kept between operands is exercised too.
    enum form { ONE_TO_ONE, INTO_DIRECTORY, TARGET_OPTION };
    struct row {
        form how;
        std::vector<std::string> options;
        mode_t mode;
    };
    const row rows[] = {
        {ONE_TO_ONE, {}, 0755},
        {INTO_DIRECTORY, {}, 0755},
        {TARGET_OPTION, {}, 0755},
        {ONE_TO_ONE, {"-m", "644"}, 0644},
        {INTO_DIRECTORY, {"-m", "644"}, 0644},
        {TARGET_OPTION, {"-m", "644"}, 0644},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        std::vector<source_file> sources = make_sources(dir);
        make_dir(dir / "out");
        std::vector<std::string> names;
        for (const source_file &s : sources)
            names.push_back(s.name);

        if (r.how == ONE_TO_ONE) {
            for (const std::string &name : names) {
                std::vector<std::string> args = r.options;
                args.insert(args.end(), {name, "out/" + name});
                run_result res = install(dir.path(), args);
                EXPECT_EQ(res.status, 0) << name << ": " << res.err;
                EXPECT_EQ(res.err, "");
            }
        } else {
            // The directory's position is what differs between the two forms. With -m 644 the
            // arguments are "-m 644 -t out empty small random sparse" for TARGET_OPTION and "-m
            // 644 empty small random sparse out" for INTO_DIRECTORY.
            std::vector<std::string> args = r.options;
            if (r.how == TARGET_OPTION)
                args.insert(args.end(), {"-t", "out"});
            args.insert(args.end(), names.begin(), names.end());
            if (r.how == INTO_DIRECTORY)
                args.push_back("out");
            run_result res = install(dir.path(), args);
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_EQ(res.err, "");
            EXPECT_EQ(res.out, "");
        }

        for (const source_file &s : sources) {
            const std::string copy = dir / (std::string("out/") + s.name);
            SCOPED_TRACE(copy + " form " + std::to_string(r.how));
            // Compared inside EXPECT_TRUE so that a mismatch prints the short text; EXPECT_EQ
            // would print the operands, which run to megabytes here.
            EXPECT_TRUE(read_file(copy) == s.content) << "contents differ";
            struct stat st = status_of(copy);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, r.mode);
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(status_of(dir / s.name).st_mode & 07777, 0640u) << "the source was changed";
        }
    }
}

TEST(install_copy, owner_group_and_mode_after_them)
{
    // Giving a file to another user needs root, and the group-only case at the end expects owner
    // 0.
    REQUIRE_ROOT();
    struct row {
        const char *mode;
        mode_t expected;
    };
    // The set-user-ID and set-group-ID bits survive because the mode comes after the owner.
    const row rows[] = {{nullptr, 0755}, {"644", 0644}, {"6755", 06755}};
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "src", "data");
        std::vector<std::string> args = {"-o", "65534", "-g", "65534"};
        // The nullptr row passes no -m at all and so checks the default of 0755 together with a
        // change of owner.
        if (r.mode != nullptr)
            args.insert(args.end(), {"-m", r.mode});
        args.insert(args.end(), {"src", "dst"});
        run_result res = install(dir.path(), args);
        ASSERT_EQ(res.status, 0) << res.err;
        struct stat st = status_of(dir / "dst");
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        // The mask 07777 keeps the set-ID bits in the comparison. Linux clears them when an
        // executable file changes owner, even for root, so with the steps the other way round the
        // 6755 row would read 0755.
        EXPECT_EQ(st.st_mode & 07777, r.expected);
    }
    // Only the group: the owner stays the installing user.
    scratch_dir dir;
    write_file(dir / "src", "data");
    run_result res = install(dir.path(), {"-g", "65534", "src", "dst"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(status_of(dir / "dst").st_uid, 0u);
    EXPECT_EQ(status_of(dir / "dst").st_gid, 65534u);
}

TEST(install_copy, preserve_times_to_the_nanosecond)
{
    // Neither nanosecond part is a multiple of 1000, so a copy made with microsecond precision
    // would give 123456000 and fail. The two times also differ from each other, which shows up a
    // swap.
    const struct timespec atime = {1000000000, 123456789}, mtime = {1200000000, 987654321};
    scratch_dir dir;
    write_file(dir / "src", random_bytes(100000, 3));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The first round copies src to a named file; the second puts src and the fifo into a
    // directory, so -p is also checked on a node that has no data to copy.
    for (const char *form : {"one", "directory"}) {
        // Reading the source moves its access time on; each run starts from the same times.
        set_times(dir / "src", atime, mtime);
        set_times(dir / "fifo", atime, mtime);
        make_dir(dir / "out");
        run_result res = std::string(form) == "one" ? install(dir.path(), {"-p", "src", "out/src"})
                                                    : install(dir.path(), {"-p", "-t", "out", "src", "fifo"});
        ASSERT_EQ(res.status, 0) << res.err;
        for (const char *name : {"src", "fifo"}) {
            // The "one" round never installs the fifo, so there is no out/fifo to examine.
            if (std::string(form) == "one" && std::string(name) == "fifo")
                continue;
            struct stat st = status_of(dir / (std::string("out/") + name));
            EXPECT_TRUE(same_time(st.st_atim, atime))
                << form << " " << name << ": " << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
            EXPECT_TRUE(same_time(st.st_mtim, mtime))
                << form << " " << name << ": " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
            // -p carries over the times but not the mode: without -m the copies still get 0755.
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        // Clears the way for the next round, which makes out again and must create new copies
        // rather than replace the earlier out/src.
        remove_tree(dir / "out");
    }

    // Without -p the copy gets fresh times.
    run_result res = install(dir.path(), {"src", "plain"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_FALSE(same_time(status_of(dir / "plain").st_mtim, mtime));

    // -p with a source that cannot be examined fails before anything is touched.
    write_file(dir / "old", "old");
    res = install(dir.path(), {"-p", "missing", "old"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: cannot stat 'missing': No such file or directory\n");
    // The destination exists beforehand, so this shows that the source is examined before the old
    // file is removed.
    EXPECT_EQ(read_file(dir / "old"), "old");
}

// Same-file and symbolic-link rules: which pairs of names are one file that must not
// be copied onto itself, and which may be replaced without harming the source.
TEST(install_copy, same_file_and_link_rules)
{
    // The setups differ in what replacing the destination entry would do to the source. In
    // SAME_NAME and SOURCE_LINKS_TO_DEST the destination entry is the source's data, so the copy
    // is refused. In the other two the destination is a second name, which can go while "a" keeps
    // the data.
    enum setup { SAME_NAME, SOURCE_LINKS_TO_DEST, DEST_LINKS_TO_SOURCE, HARD_LINKS };
    struct row {
        setup how;
        const char *backup; // nullptr: no backup option
        const char *source, *dest;
        bool allowed;
    };
    // A backup option doesn't lift a refusal. The numbered row spells the destination "./a", so
    // comparing the names as strings would not be enough to find the match.
    const row rows[] = {
        {SAME_NAME, nullptr, "a", "a", false},
        {SAME_NAME, "--backup=simple", "a", "a", false},
        {SAME_NAME, "--backup=numbered", "a", "./a", false},
        {SOURCE_LINKS_TO_DEST, nullptr, "link", "a", false},
        {SOURCE_LINKS_TO_DEST, "--backup=simple", "link", "a", false},
        {DEST_LINKS_TO_SOURCE, nullptr, "a", "link", true},
        {DEST_LINKS_TO_SOURCE, "--backup=simple", "a", "link", true},
        {HARD_LINKS, nullptr, "a", "hard", true},
        {HARD_LINKS, "--backup=simple", "a", "hard", true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.source) + " onto " + r.dest + " " + (r.backup ? r.backup : ""));
        scratch_dir dir;
        write_file(dir / "a", "the source\n", 0640);
        if (r.how == SOURCE_LINKS_TO_DEST || r.how == DEST_LINKS_TO_SOURCE) {
            ASSERT_EQ(symlink("a", (dir / "link").c_str()), 0);
        }
        if (r.how == HARD_LINKS) {
            ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
        }
        // The inode and mode of "a" before the run. Whatever the row, "a" must keep its inode and
        // its content afterwards.
        struct stat before = status_of(dir / "a");

        std::vector<std::string> args;
        if (r.backup != nullptr)
            args.push_back(r.backup);
        args.insert(args.end(), {r.source, r.dest});
        run_result res = install(dir.path(), args);

        struct stat after = status_of(dir / "a");
        EXPECT_EQ(read_file(dir / "a"), "the source\n");
        EXPECT_EQ(after.st_ino, before.st_ino) << "the source entry was replaced";
        if (!r.allowed) {
            EXPECT_EQ(res.status, 1);
            // Both names appear as they were typed, for example "install: 'a' and './a' are the
            // same file".
            EXPECT_EQ(res.err, "install: '" + std::string(r.source) + "' and '" + r.dest + "' are the same file\n");
            EXPECT_EQ(after.st_mode & 07777, 0640u);
            continue;
        }
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        struct stat dest = status_of(dir / r.dest);
        EXPECT_TRUE(S_ISREG(dest.st_mode)) << "the link was not replaced by a file";
        // For the hard link row this is the proof of replacement, since both names shared one
        // inode before. "a" still holds that inode, so its number can't have been given to the new
        // file.
        EXPECT_NE(dest.st_ino, before.st_ino);
        EXPECT_EQ(read_file(dir / r.dest), "the source\n");
        EXPECT_EQ(dest.st_mode & 07777, 0755u);
        EXPECT_EQ(after.st_mode & 07777, 0640u) << "the source's mode was changed through the link";
        // Replacing "hard" without a backup drops the inode's count from 2 to 1. With a backup the
        // old entry lives on as "hard~", so the count stays 2. A symbolic link never adds to the
        // count, so those rows expect 1.
        EXPECT_EQ(after.st_nlink, r.backup != nullptr && r.how == HARD_LINKS ? 2u : 1u);
        if (r.backup != nullptr) {
            // The backup is the old entry itself, moved aside: "link~" is still a symbolic link,
            // not a copy of what it pointed to, and "hard~" is a regular file.
            std::string kept = dir / (std::string(r.dest) + "~");
            EXPECT_EQ(S_ISLNK(status_of(kept).st_mode), r.how == DEST_LINKS_TO_SOURCE);
        }
    }
}

// Every row runs against the same starting tree in a new directory, and all the checks apply to
// all rows: no new entry appears, dir stays a directory, and old keeps its inode, mode and
// content.
TEST(install_copy, refusals_that_leave_everything_alone)
{
    struct row {
        std::vector<std::string> args;
        const char *expected_err;
    };
    // -T makes "dir" the destination itself instead of a place to put "a" in, hence the first
    // message. The "missing" rows cover a new name, an existing file and a target directory.
    const row rows[] = {
        {{"-T", "a", "dir"}, "install: cannot overwrite directory 'dir' with non-directory\n"},
        {{"dir", "new"}, "install: omitting directory 'dir'\n"},
        {{"missing", "new"}, "install: cannot stat 'missing': No such file or directory\n"},
        {{"missing", "old"}, "install: cannot stat 'missing': No such file or directory\n"},
        {{"-t", "dir", "missing"}, "install: cannot stat 'missing': No such file or directory\n"},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        write_file(dir / "a", "a");
        // Mode 0600 is not the 0755 an install gives by default, so a touched destination would
        // show in its mode as well.
        write_file(dir / "old", "old", 0600);
        make_dir(dir / "dir");
        struct stat old_before = status_of(dir / "old");
        run_result res = install(dir.path(), r.args);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.expected_err);
        EXPECT_EQ(res.out, "");
        EXPECT_FALSE(exists(dir / "new"));
        EXPECT_FALSE(exists(dir / "dir/missing"));
        EXPECT_TRUE(S_ISDIR(status_of(dir / "dir").st_mode));
        struct stat old_after = status_of(dir / "old");
        EXPECT_EQ(old_after.st_ino, old_before.st_ino);
        EXPECT_EQ(old_after.st_mode & 07777, 0600u);
        EXPECT_EQ(read_file(dir / "old"), "old");
    }
}

TEST(install_copy, fifo_source_becomes_a_fifo)
{
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
    for (const char *mode : {"755", "640"}) {
        // Makes the second round create a new fifo too. In the first round there is nothing to
        // remove yet.
        remove_tree(dir / "copy");
        run_result res = install(dir.path(), {"-m", mode, "fifo", "copy"});
        ASSERT_EQ(res.status, 0) << res.err;
        struct stat st = status_of(dir / "copy");
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // The string is parsed as octal, so "755" becomes 0755 (493 in decimal) and can be
        // compared with the mode bits.
        EXPECT_EQ(st.st_mode & 07777, std::stoul(mode, nullptr, 8));
    }
    // An existing fifo destination is replaced like any other file.
    struct stat before = status_of(dir / "copy");
    // The inode comparison below means something only while the old inode stays in use. Once it is
    // freed, a file system may give the same number to the new fifo.
    held_inode hold(dir / "copy");
    run_result res = install(dir.path(), {"fifo", "copy"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(status_of(dir / "copy").st_ino, before.st_ino);
    EXPECT_EQ(status_of(dir / "copy").st_mode & 07777, 0755u);
}

TEST(install_copy, device_source_needs_the_privilege_to_make_nodes)
{
    REQUIRE_ROOT(); // to run as 65534
    scratch_dir shared(true);
    run_options o = install_options(shared.path(), {"/dev/null", "null"});
    o.as_nobody = true;
    run_result res = run(o);
    EXPECT_EQ(res.status, 1);
    // This is the text for EPERM, the error for making a device node without privilege. A
    // directory that the user couldn't write to would give "Permission denied" instead, so the
    // exact message tells the two apart.
    EXPECT_EQ(res.err, "install: cannot create special file 'null': Operation not permitted\n");
    EXPECT_FALSE(exists(shared / "null"));
}

TEST(install_copy, device_source_as_root)
{
    REQUIRE_ROOT();
    scratch_dir dir;
    run_result res = install(dir.path(), {"-m", "644", "/dev/null", "null"});
    ASSERT_EQ(res.status, 0) << res.err;
    struct stat st = status_of(dir / "null"), original = status_of("/dev/null");
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The device numbers must match as well as the type: the copy has to be a node for the same
    // device, not an empty file made by reading it.
    EXPECT_EQ(major(st.st_rdev), major(original.st_rdev));
    EXPECT_EQ(minor(st.st_rdev), minor(original.st_rdev));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(install_copy, verbose_lines)
{
    // One directory serves all the rows, so their order matters. The first row turns b into a copy
    // of a, the third creates d/a, and the fourth then has a d/a to report as removed.
    scratch_dir dir;
    write_file(dir / "a", "new");
    write_file(dir / "b", "old");
    make_dir(dir / "d");
    struct row {
        std::vector<std::string> args;
        const char *expected_out;
    };
    // With a backup the old file is renamed rather than removed, so the last row has no "removed"
    // line and names the backup after the arrow instead.
    const row rows[] = {
        {{"-v", "a", "b"}, "removed 'b'\n'a' -> 'b'\n"},               // existing destination
        {{"-v", "a", "c"}, "'a' -> 'c'\n"},                            // new destination
        {{"-v", "-t", "d", "a", "b"}, "'a' -> 'd/a'\n'b' -> 'd/b'\n"}, // names joined to the directory
        {{"-v", "a", "d/"}, "removed 'd/a'\n'a' -> 'd/a'\n"},          // the directory's trailing slash dropped
        {{"--verbose", "--backup=simple", "a", "b"}, "'a' -> 'b' (backup: 'b~')\n"},
    };
    for (const row &r : rows) {
        run_result res = install(dir.path(), r.args);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, r.expected_out);
        EXPECT_EQ(res.err, "");
    }
    EXPECT_EQ(read_file(dir / "b"), "new");
    EXPECT_EQ(read_file(dir / "b~"), "new"); // the second replacement backed up the first copy
}

// A destination made earlier in the run is never overwritten or written through.
TEST(install_copy, just_created_destinations_are_protected)
{
    // Two different sources with the same last component: with target directory d both map to d/f.
    scratch_dir dir;
    make_dir(dir / "x");
    make_dir(dir / "y");
    write_file(dir / "x/f", "first");
    write_file(dir / "y/f", "second");

    make_dir(dir / "d");
    run_result res = install(dir.path(), {"-t", "d", "x/f", "y/f"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: will not overwrite just-created 'd/f' with 'y/f'\n");
    // The refusal costs the run its zero status but not the copy already made.
    EXPECT_EQ(read_file(dir / "d/f"), "first");

    // The same source twice.
    res = install(dir.path(), {"x/f", "x/f", "d"});
    // d/f is still there from the run before. The first x/f may replace it, as it wasn't made in
    // this run; the second operand is the one refused, so there is a single message.
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "install: will not overwrite just-created 'd/f' with 'x/f'\n");

    // Numbered backups keep the first copy, so both are installed.
    remove_tree(dir / "d");
    make_dir(dir / "d");
    res = install(dir.path(), {"--backup=numbered", "-t", "d", "x/f", "y/f"});
    EXPECT_EQ(res.status, 0) << res.err;
    // x/f is installed as d/f, then y/f moves it to d/f.~1~ and takes the name d/f.
    EXPECT_EQ(read_file(dir / "d/f"), "second");
    EXPECT_EQ(read_file(dir / "d/f.~1~"), "first");

    // A file installed earlier in a separate run is not "just created".
    res = install(dir.path(), {"-t", "d", "x/f"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(read_file(dir / "d/f"), "first");
}

// The simple backup name of f is f~, which here is the source. Moving f there would overwrite the
// source before it was copied, so the run must stop with both files intact.
TEST(install_copy, backup_that_would_destroy_the_source)
{
    scratch_dir dir;
    write_file(dir / "f", "destination");
    write_file(dir / "f~", "source");
    run_result res = install(dir.path(), {"-b", "f~", "f"});
    EXPECT_EQ(res.status, 1);
    // The two spaces after the semicolon are part of the expected text.
    EXPECT_EQ(res.err, "install: backing up 'f' might destroy source;  'f~' not copied\n");
    EXPECT_EQ(read_file(dir / "f"), "destination");
    EXPECT_EQ(read_file(dir / "f~"), "source");

    // With numbered backups the old destination goes to f.~1~ and the source survives.
    res = install(dir.path(), {"--backup=numbered", "f~", "f"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(read_file(dir / "f"), "source");
    EXPECT_EQ(read_file(dir / "f.~1~"), "destination");
    EXPECT_EQ(read_file(dir / "f~"), "source");
}

// -D with a missing -t directory: the first source makes the directory and opens it for
// every source.
TEST(install_copy, missing_target_directory_made_by_the_first_source)
{
    scratch_dir dir;
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    // The files land in x/y, neither level of which exists yet. The mode given with -m is checked
    // on the second file, which uses the directory the first one made.
    run_result res = install(dir.path(), {"-D", "-m", "640", "-t", "x/y", "a", "b"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(dir / "x/y/a"), "a");
    EXPECT_EQ(read_file(dir / "x/y/b"), "b");
    EXPECT_EQ(status_of(dir / "x/y/b").st_mode & 07777, 0640u);

    // The directory made but not opened (the shim fails the second open of x/y; the
    // first is the start-up's look at the missing directory): that source fails, and
    // the later ones fail without a message of their own.
    scratch_dir other;
    write_file(other / "a", "a");
    write_file(other / "b", "b");
    // Built with install_options and run separately, because the preload and the environment have
    // to be set before the start.
    run_options o = install_options(other.path(), {"-D", "-t", "x/y", "a", "b"});
    o.preload = fault_shim();
    o.set_env("BASALT_FAULT", "open:EACCES:2:times=1:path=x/y");
    res = run(o);
    EXPECT_EQ(res.status, 1);
    // Comparing the whole error output proves that b adds no line of its own, although neither
    // file was installed.
    EXPECT_EQ(res.err, "install: cannot open 'x/y': Permission denied\n");
    EXPECT_TRUE(S_ISDIR(status_of(other / "x/y").st_mode));
    EXPECT_FALSE(exists(other / "x/y/a"));
    EXPECT_FALSE(exists(other / "x/y/b"));
}

// A destination that cannot be examined because of a link loop is not reported as
// unexaminable; the transfer finds out what the name is.
TEST(install_copy, destination_behind_a_link_loop)
{
    scratch_dir dir;
    write_file(dir / "a", "a");
    // The link points to itself, so looking up anything beneath it fails with ELOOP.
    ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    run_result res = install(dir.path(), {"a", "loop/x"});
    EXPECT_EQ(res.status, 1);
    // "cannot remove" rather than "cannot stat" shows that the error comes from the later step
    // that clears the destination, not from the first look at it.
    EXPECT_EQ(res.err, "install: cannot remove 'loop/x': Too many levels of symbolic links\n");
}

TEST(install_copy, messages_come_from_the_catalogue)
{
    REQUIRE_ROOT(); // the catalogue is shown through a private mount
    REQUIRE_CATALOGUES();
    scratch_dir dir, catalogue;
    // Four translated messages, each reached by one of the rows below. The %s values arrive
    // already quoted, so "%s entfernt" gives "'b' entfernt".
    compile_catalog(catalogue.path(), "de",
                    "msgid \"removed %s\\n\"\nmsgstr \"%s entfernt\\n\"\n\n"
                    "msgid \" (backup: %s)\"\nmsgstr \" (Sicherung: %s)\"\n\n"
                    "msgid \"omitting directory %s\"\nmsgstr \"Verzeichnis %s ausgelassen\"\n\n"
                    "msgid \"strip process terminated abnormally\"\nmsgstr \"strip-Prozess abnormal beendet\"\n");
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    make_dir(dir / "d");
    // A strip program that fails with status 1, to bring out the strip message in the last row.
    write_script(dir / "strip", "exit 1\n");
    struct row {
        std::vector<std::string> args;
        const char *expected_out, *expected_err;
    };
    // The arrow line holds no words to translate and stays the same. In the last row / binds
    // tighter than +, so the script's path is joined before it is appended to the option.
    const row rows[] = {
        {{"-v", "a", "b"}, "'b' entfernt\n'a' -> 'b'\n", ""},
        {{"-v", "-b", "a", "b"}, "'a' -> 'b' (Sicherung: 'b~')\n", ""},
        {{"d", "c"}, "", "install: Verzeichnis 'd' ausgelassen\n"},
        {{"-s", "--strip-program=" + dir / "strip", "a", "c"}, "", "install: strip-Prozess abnormal beendet\n"},
    };
    for (const row &r : rows) {
        run_options o = install_options(dir.path(), r.args);
        // The catalogue is compiled for "de"; gettext falls back from de_DE to de when it looks
        // for one.
        o.set_env("LC_ALL", "de_DE.UTF-8");
        o.catalog_dir = catalogue.path();
        run_result res = run(o);
        EXPECT_EQ(res.out, r.expected_out);
        EXPECT_EQ(res.err, r.expected_err);
    }
}
