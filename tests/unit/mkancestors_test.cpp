// SPDX-License-Identifier: MIT
// The directory helpers: the component walk of make_ancestors (what is made, entered,
// skipped, and where a failure leaves the name), and adjust_directory's owner and mode
// changes through a path descriptor and by name.
#include "mkancestors.hpp"

#include "process.hpp"
#include "workdir_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using basalt_test::cwd_is;
using basalt_test::make_dir;
using basalt_test::scratch_dir;
using basalt_test::write_file;

namespace
{

// What make_one was asked for, as "prefix|component"; it makes the component with 0755
// unless told to refuse.
struct recorder {
    std::vector<std::string> calls;
    int refuse_errno = 0;
    const char *plant_link_in = nullptr; // after making this component, put l -> .. inside
};

int record_and_make(const char *prefix, const char *component, void *opaque)
{
    recorder *r = static_cast<recorder *>(opaque);
    r->calls.push_back(std::string(prefix) + "|" + component);
    if (r->refuse_errno != 0) {
        errno = r->refuse_errno;
        return -1;
    }
    int result = mkdir(component, 0755);
    if (result == 0 && r->plant_link_in != nullptr && strcmp(component, r->plant_link_in) == 0) {
        EXPECT_EQ(symlink("..", (std::string(component) + "/l").c_str()), 0) << strerror(errno);
    }
    return result;
}

using mkancestors_test = basalt_test::workdir_test;

// A request that leaves the owner and group alone.
directory_request mode_only(mode_t mode, mode_t mask)
{
    return {mode, mask, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
}

} // namespace

TEST_F(mkancestors_test, walk_makes_and_enters_every_ancestor)
{
    make_dir(dir_ / "old");
    make_dir(dir_ / "old/sub");
    ASSERT_EQ(symlink("old", (dir_ / "oldlink").c_str()), 0);

    struct row {
        const char *name;
        ptrdiff_t offset;
        std::vector<std::string> calls;
        const char *left_in; // working directory afterwards, relative to the scratch directory
    };
    const row rows[] = {
        {"a/b/c", 4, {"a|a", "a/b|b"}, "a/b"},
        {"c1", 0, {}, "."},
        {"c2/", 0, {}, "."}, // trailing slashes belong to the last component
        {"d//e///f//", 7, {"d|d", "d//e|e"}, "d/e"},
        {"./g/./h/i", 8, {"./g|g", "./g/./h|h"}, "g/h"},                          // "." neither made nor entered
        {"old/../j/k", 9, {"old|old", "old/../j|j"}, "j"},                        // ".." entered, not made
        {"oldlink/sub/m", 12, {"oldlink|oldlink", "oldlink/sub|sub"}, "old/sub"}, // nothing made: links followed
        {"..", 0, {}, "."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        std::string name = r.name;
        recorder rec;
        savewd wd;
        savewd_init(&wd);
        errno = 0;
        EXPECT_EQ(make_ancestors(name.data(), &wd, record_and_make, &rec), r.offset) << strerror(errno);
        EXPECT_EQ(name, r.name) << "the name is put back";
        EXPECT_EQ(rec.calls, r.calls);
        EXPECT_TRUE(cwd_is(dir_ / r.left_in));
        EXPECT_EQ(savewd_restore(&wd, 0), 0);
        EXPECT_TRUE(cwd_is(dir_.path()));
        savewd_finish(&wd);
    }
    struct stat status;
    ASSERT_EQ(stat((dir_ / "a/b").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_NE(stat((dir_ / "a/b/c").c_str(), &status), 0) << "the last component is left to the caller";
}

TEST_F(mkancestors_test, absolute_names_start_at_the_root)
{
    std::string name = dir_ / "p/q";
    recorder rec;
    savewd wd;
    savewd_init(&wd);
    ASSERT_EQ(make_ancestors(name.data(), &wd, record_and_make, &rec), static_cast<ptrdiff_t>(name.size() - 1));
    EXPECT_TRUE(cwd_is(dir_ / "p"));
    // The leading slash is part of the first component, which already exists.
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.front()[0], '/');
    EXPECT_EQ(rec.calls.back(), dir_ / "p" + "|p");
    EXPECT_EQ(savewd_restore(&wd, 0), 0);
    savewd_finish(&wd);
}

TEST_F(mkancestors_test, failures_cut_the_name_at_the_ancestor)
{
    write_file(dir_ / "file", "");
    make_dir(dir_ / "old");
    ASSERT_EQ(symlink("..", (dir_ / "old/l").c_str()), 0);

    struct row {
        const char *name;
        int refuse_errno;          // make_one fails with this instead of making anything
        const char *plant_link_in; // make_one puts a link l inside this new component
        const char *cut_name;      // the name afterwards
        int error;
    };
    const row rows[] = {
        {"file/x/y", 0, nullptr, "file", ENOTDIR},
        {"q/file/x", EPERM, nullptr, "q", EPERM},       // make_one's error, not the ENOENT of entering
        {"n/l/x", 0, "n", "n/l", ENOTDIR},              // after a component was made, links are refused
        {"old/l/x", 0, nullptr, "old/l/x", 0},          // nothing made: the existing link is followed
        {"n2/../old/l/x", 0, "n2", "n2/../old/l/x", 0}, // ".." ends the refusal
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        std::string name = r.name;
        recorder rec;
        rec.refuse_errno = r.refuse_errno;
        rec.plant_link_in = r.plant_link_in;
        savewd wd;
        savewd_init(&wd);
        errno = 0;
        ptrdiff_t result = make_ancestors(name.data(), &wd, record_and_make, &rec);
        int error = errno;
        if (r.error != 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(error, r.error) << strerror(error);
        } else {
            EXPECT_GE(result, 0) << strerror(error);
        }
        EXPECT_STREQ(name.c_str(), r.cut_name);
        savewd_restore(&wd, 0);
        savewd_finish(&wd);
    }
}

namespace
{

struct adjust_row {
    const char *what;
    mode_t initial;
    mode_t mode;
    mode_t mask;
    bool chown_to_nobody;
    mode_t expected;
};

// Every case by descriptor (as savewd_chdir hands it back, opened for path use) and by
// name: a path descriptor cannot change owner or mode itself, so this shows the changes
// reach the directory either way.
void check_adjustments(const scratch_dir &dir, const std::vector<adjust_row> &rows)
{
    for (bool by_fd : {true, false}) {
        for (const adjust_row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (by_fd ? " by descriptor" : " by name"));
            std::string path = dir / "d";
            basalt_test::remove_tree(path);
            make_dir(path, r.initial);
            int fd = -1;
            if (by_fd) {
                fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
                ASSERT_GE(fd, 0);
            }
            uid_t owner = r.chown_to_nobody ? 65534 : static_cast<uid_t>(-1);
            gid_t group = r.chown_to_nobody ? 65534 : static_cast<gid_t>(-1);
            errno = 0;
            EXPECT_EQ(adjust_directory(fd, path.c_str(), static_cast<mode_t>(-1), {r.mode, r.mask, owner, group}), 0)
                << strerror(errno);
            if (fd >= 0) {
                EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
            }
            struct stat status;
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, r.expected) << std::oct << (status.st_mode & 07777);
            if (r.chown_to_nobody) {
                EXPECT_EQ(status.st_uid, 65534u);
                EXPECT_EQ(status.st_gid, 65534u);
            }
        }
    }
}

} // namespace

TEST(adjust_directory, sets_the_mode_within_the_mask)
{
    scratch_dir dir;
    check_adjustments(dir, {
                               {"plain change", 0700, 0755, 07777, false, 0755},
                               {"already right", 0755, 0755, 07777, false, 0755},
                               {"set-group-ID outside the mask stays", 02700, 0755, 05777, false, 02755},
                               {"set-group-ID inside the mask is cleared", 02755, 0755, 07777, false, 0755},
                               {"only masked bits change", 0777, 0000, 0022, false, 0755},
                               {"sticky bit given", 0755, 01777, 07777, false, 01777},
                           });
}

TEST(adjust_directory, changes_the_owner_before_the_mode)
{
    REQUIRE_ROOT();
    scratch_dir dir;
    check_adjustments(dir, {
                               {"new owner, mode already right", 0755, 0755, 07777, true, 0755},
                               {"new owner and mode", 0700, 0750, 07777, true, 0750},
                               {"set-group-ID kept outside the mask", 02755, 0755, 05777, true, 02755},
                           });
}

TEST(adjust_directory, refuses_what_is_not_a_directory)
{
    scratch_dir dir;
    write_file(dir / "f", "", 0644);
    int fd = open((dir / "f").c_str(), O_PATH);
    ASSERT_GE(fd, 0);
    for (int f : {fd, -1}) {
        errno = 0;
        EXPECT_EQ(adjust_directory(f, (dir / "f").c_str(), static_cast<mode_t>(-1), mode_only(0700, 07777)), -1);
        EXPECT_EQ(errno, ENOTDIR);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed on failure too";
    errno = 0;
    EXPECT_EQ(adjust_directory(-1, (dir / "missing").c_str(), static_cast<mode_t>(-1), mode_only(0700, 07777)), -1);
    EXPECT_EQ(errno, ENOENT);
    struct stat status;
    ASSERT_EQ(stat((dir / "f").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(adjust_directory, a_directory_made_in_this_run_is_not_followed_by_name)
{
    // The name of a directory made a moment ago may have been replaced by a link: the
    // change by name must not reach the link's target.
    scratch_dir dir;
    make_dir(dir / "target", 0700);
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    EXPECT_EQ(adjust_directory(-1, (dir / "link").c_str(), 0700, mode_only(0755, 07777)), -1);
    struct stat status;
    ASSERT_EQ(stat((dir / "target").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Not made in this run: an existing link to a directory is followed.
    EXPECT_EQ(adjust_directory(-1, (dir / "link").c_str(), static_cast<mode_t>(-1), mode_only(0755, 07777)), 0);
    ASSERT_EQ(stat((dir / "target").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}
