// SPDX-License-Identifier: MIT
// Backup suffixes, numbered backup names computed from real directories, the name-length
// limit, and a name that appears between the directory scan and the rename.
#include "backup.hpp"

#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using basalt_test::entries_of;
using basalt_test::make_dir;
using basalt_test::read_file;
using basalt_test::scoped_env;
using basalt_test::scratch_dir;
using basalt_test::wait_for_child;
using basalt_test::write_file;

TEST(set_simple_backup_suffix, argument_then_environment_then_tilde)
{
    struct row {
        const char *argument;
        const char *environment;
        const char *expected;
    };
    // A suffix with a slash anywhere is refused and "~" used instead, whichever source it came
    // from. An empty argument still counts as given: with ".orig" in the environment the result is
    // "~", unlike the empty argument for the backup type.
    const row rows[] = {
        {".bak", nullptr, ".bak"}, {"/bak", nullptr, "~"},      {"a/b", nullptr, "~"},  {"", ".orig", "~"},
        {".x", "/y", ".x"},        {nullptr, ".orig", ".orig"}, {nullptr, "/bak", "~"}, {nullptr, "a/b", "~"},
        {nullptr, "", "~"},        {nullptr, nullptr, "~"},
    };
    for (const row &r : rows) {
        scoped_env env("SIMPLE_BACKUP_SUFFIX", r.environment);
        set_simple_backup_suffix(r.argument);
        EXPECT_STREQ(simple_backup_suffix, r.expected)
            << (r.argument ? r.argument : "(none)") << " / " << (r.environment ? r.environment : "(unset)");
    }
    // The suffix is global, so it is put back for the tests that follow.
    set_simple_backup_suffix("~");
}

// For tests that change the global suffix or rename hook. TearDown runs after a failed assertion
// too, so neither setting leaks into the next test.
class backup_names : public testing::Test
{
  protected:
    void TearDown() override
    {
        simple_backup_suffix = "~";
        backup_rename_hook = nullptr;
    }
};

// One backup of "f" (or of the file named `file`) in a directory holding `existing`
// (each file holding its own name). Checks the name returned, that the backup holds
// f's data, and that every other entry is untouched; with expected_errno, that the
// call failed so and nothing moved.
struct backup_case {
    std::vector<std::string> existing;
    backup_type type;
    std::string expected; // the backup's component
    // 0 means that the backup must succeed. ENOENT also makes check_backup leave out the file to
    // be backed up.
    int expected_errno = 0;
    std::string file = "f";
    const char *suffix = "~";
};

// through_cwd picks one of two ways to name the file: its path from scratch_dir with AT_FDCWD, or
// the bare component with a descriptor of the directory. The returned name must have the same form
// as the one passed in.
void check_backup(const backup_case &c, bool through_cwd)
{
    scratch_dir dir;
    // Some names are up to 255 bytes long, so only their first 12 go into the label.
    std::string label = c.file.substr(0, 12) + " type " + std::to_string(c.type) + " expecting "
                        + c.expected.substr(0, 12) + (through_cwd ? " (AT_FDCWD)" : " (directory fd)");
    SCOPED_TRACE(label);
    for (const std::string &e : c.existing)
        write_file(dir / e, e);
    if (c.expected_errno != ENOENT)
        write_file(dir / c.file, "data of f");
    // Taken once all files exist: a failed call must leave exactly this listing, and a successful
    // one is checked against an edited copy.
    std::set<std::string> before = entries_of(dir.path());
    simple_backup_suffix = c.suffix;

    int dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    std::string name = through_cwd ? dir / c.file : c.file;
    errno = 0;
    char *backup = rename_to_backup(through_cwd ? AT_FDCWD : dir_fd, name.c_str(), c.type);
    // Saved at once, because close may change errno.
    int error = errno;
    close(dir_fd);

    if (c.expected_errno != 0) {
        EXPECT_EQ(backup, nullptr);
        EXPECT_EQ(error, c.expected_errno);
        EXPECT_EQ(entries_of(dir.path()), before);
        free(backup);
        return;
    }
    ASSERT_NE(backup, nullptr) << strerror(error);
    EXPECT_EQ(std::string(backup), through_cwd ? dir / c.expected : c.expected);
    free(backup);
    EXPECT_EQ(read_file(dir / c.expected), "data of f");
    // The file's name goes and the backup's comes. Inserting a name that is already there changes
    // nothing, so replacing an older backup works too: {f, f~} becomes {f~}.
    std::set<std::string> after = before;
    after.erase(c.file);
    after.insert(c.expected);
    EXPECT_EQ(entries_of(dir.path()), after);
    for (const std::string &e : c.existing) {
        // A backup that was replaced now holds the data of f, which has been checked above.
        if (e != c.expected) {
            EXPECT_EQ(read_file(dir / e), e) << e;
        }
    }
}

TEST_F(backup_names, numbered_existing_and_simple_names)
{
    // Numbers are compared by value, not as text, so 10 beats 2 in either order of creation. The
    // 30-digit number fits no built-in integer type, yet must still be counted up, from ...899 to
    // ...900. Entries with a leading zero, a missing "~" or other characters are not numbered
    // backups, so the count begins at 1 beside them.
    const backup_case cases[] = {
        {{"f.~1~", "f.~2~", "f.~10~"}, numbered_backups, "f.~11~"},
        {{"f.~10~", "f.~2~", "f.~1~"}, numbered_backups, "f.~11~"},
        {{"f.~9~"}, numbered_backups, "f.~10~"},
        {{"f.~99~"}, numbered_backups, "f.~100~"},
        {{"f.~99~", "f.~98~"}, numbered_backups, "f.~100~"},
        {{"f.~99999~"}, numbered_backups, "f.~100000~"}, // past the first buffer
        {{"f.~1999~", "f.~200~", "f.~1998~"}, numbered_backups, "f.~2000~"},
        {{"f.~123456789012345678901234567899~"}, numbered_backups, "f.~123456789012345678901234567900~"},
        {{"f.~0~", "f.~01~", "f.~3~x", "f.~~", "f.~4", "f.~x~", "f.~1x~"}, numbered_backups, "f.~1~"},
        {{"g.~5~", "ff.~4~", "f~", ".~7~"}, numbered_backups, "f.~1~"}, // other files' backups
        {{}, numbered_backups, "f.~1~"},
        {{}, numbered_existing_backups, "f~"},
        {{"f~"}, numbered_existing_backups, "f~"}, // the older simple backup is replaced
        {{}, numbered_existing_backups, "f.orig", 0, "f", ".orig"},
        {{"f.~1~"}, numbered_existing_backups, "f.~2~"},
        {{"f.~1~", "f~"}, numbered_existing_backups, "f.~2~"},
        {{"f~"}, simple_backups, "f~"},
        {{"f.~3~"}, simple_backups, "f~"},
        {{"f.~1~"}, simple_backups, "f.~1~", 0, "f", ".~1~"}, // a simple backup may replace anything
        {{}, simple_backups, "f.bak", 0, "f", ".bak"},
        {{}, simple_backups, "", ENOENT},
        {{"f.~1~"}, numbered_backups, "", ENOENT},
        {{}, numbered_existing_backups, "", ENOENT},
    };
    for (const backup_case &c : cases)
        for (bool through_cwd : {false, true})
            check_backup(c, through_cwd);
}

TEST_F(backup_names, all_nines_then_lower_numbers_of_that_length)
{
    // After 9 the candidate is 10, which has two digits: a later 1 to 8 must not pull
    // it back. The directory decides the order in which entries are read, so the same
    // set is tried under several file names, each of which the directory orders anew.
    for (const char *file : {"f", "g", "h", "k", "m", "p", "q", "w"}) {
        backup_case c{{}, numbered_backups, std::string(file) + ".~10~", 0, file};
        // All of 1 to 9 exist, so the highest is 9 and the expected backup is 10, whatever order
        // the entries are read in.
        for (char digit = '1'; digit <= '9'; ++digit)
            c.existing.push_back(std::string(file) + ".~" + digit + "~");
        check_backup(c, false);
    }
}

TEST_F(backup_names, names_past_the_length_limit_end_in_a_tilde)
{
    // The directory's limit is 255; a backup name longer than 255 bytes is cut to fit
    // 254 bytes (the limit less one) and ends in a single "~".
    const std::string n250(250, 'a'), n251(251, 'b'), n252(252, 'c'), n254(254, 'd'), n255(255, 'e');
    const backup_case cases[] = {
        {{n250 + ".~99~"}, numbered_backups, n250 + "~", 0, n250},     // .~100~ would need 256
        {{n250 + ".~98~"}, numbered_backups, n250 + ".~99~", 0, n250}, // 255 bytes fit
        {{n251 + ".~9~"}, numbered_backups, n251 + "~", 0, n251},
        {{}, numbered_backups, n252 + "~", 0, n252},
        {{}, numbered_backups, n254.substr(0, 253) + "~", 0, n254}, // the name itself is cut
        {{}, numbered_backups, n255.substr(0, 253) + "~", 0, n255},
        {{n252 + "~"}, numbered_backups, "", EEXIST, n252},   // a cut name is never replaced
        {{}, numbered_existing_backups, n252 + "~", 0, n252}, // 253 bytes need no cut
        // Without numbered backups "existing" is simple, and its cut name may be another
        // file's name: that file stays and the backup fails.
        {{}, numbered_existing_backups, n255.substr(0, 253) + "~", 0, n255},
        {{n255.substr(0, 253) + "~"}, numbered_existing_backups, "", EEXIST, n255},
        {{n255.substr(0, 253) + "x", n255.substr(0, 253) + "~"},
         numbered_existing_backups,
         "",
         EEXIST,
         n255.substr(0, 253) + "xy"},
    };
    for (const backup_case &c : cases)
        for (bool through_cwd : {false, true})
            check_backup(c, through_cwd);
}

TEST_F(backup_names, trailing_slashes_leave_the_name)
{
    scratch_dir dir;
    make_dir(dir / "d");
    write_file(dir / "d/inside", "x");
    std::string name = dir / "d//";
    // Both slashes are dropped before the suffix is added, so "d//" becomes "d~", and the
    // directory moves with its contents.
    char *backup = rename_to_backup(AT_FDCWD, name.c_str(), simple_backups);
    ASSERT_NE(backup, nullptr) << strerror(errno);
    EXPECT_EQ(std::string(backup), dir / "d~");
    free(backup);
    EXPECT_EQ(read_file(dir / "d~/inside"), "x");

    // A regular file named with a trailing slash: the name is computed the same way,
    // but the system refuses to move the file under that name.
    write_file(dir / "f", "f");
    name = dir / "f/";
    errno = 0;
    EXPECT_EQ(rename_to_backup(AT_FDCWD, name.c_str(), simple_backups), nullptr);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(read_file(dir / "f"), "f");
}

// The hook is a plain function pointer and cannot carry state, so its calls are recorded here.
// Clear it before each use, since its size decides whether create_candidate_once makes a file.
std::vector<std::string> hook_calls;

// Runs as backup_rename_hook, after a candidate name is chosen and before the rename. Only the
// first candidate is created; doing so each time would leave no free name. O_EXCL also proves that
// the name did not exist until then.
void create_candidate_once(int dir_fd, const char *candidate)
{
    hook_calls.push_back(candidate);
    if (hook_calls.size() == 1) {
        int fd = openat(dir_fd, candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "intruder", 8), 8);
        close(fd);
    }
}

TEST_F(backup_names, a_name_appearing_before_the_rename_moves_to_the_next_number)
{
    // With numbered backups already present, both types choose a number and so must act alike.
    for (backup_type type : {numbered_backups, numbered_existing_backups}) {
        scratch_dir dir;
        for (const char *e : {"f.~1~", "f.~2~"})
            write_file(dir / e, e);
        write_file(dir / "f", "data of f");
        hook_calls.clear();
        backup_rename_hook = create_candidate_once;
        std::string name = dir / "f";
        char *backup = rename_to_backup(AT_FDCWD, name.c_str(), type);
        backup_rename_hook = nullptr;
        ASSERT_NE(backup, nullptr) << strerror(errno);
        EXPECT_EQ(std::string(backup), dir / "f.~4~");
        free(backup);
        // The scan finds 2 and proposes 3. The hook then creates that file, the rename refuses to
        // replace it, and 4 is tried without a second intruder.
        EXPECT_EQ(hook_calls, (std::vector<std::string>{"f.~3~", "f.~4~"}));
        EXPECT_EQ(read_file(dir / "f.~3~"), "intruder");
        EXPECT_EQ(read_file(dir / "f.~4~"), "data of f");
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"f.~1~", "f.~2~", "f.~3~", "f.~4~"}));
    }
}

TEST_F(backup_names, an_unreadable_directory_gives_the_first_number_and_never_loops)
{
    REQUIRE_ROOT(); // to become uid 65534, for whom the directory is unreadable
    scratch_dir shared(true);
    std::string d = shared / "d";
    make_dir(d, 0700);
    write_file(d + "/f", "data of f");
    write_file(d + "/g", "data of g");
    write_file(d + "/f.~1~", "old");
    for (const char *e : {"", "/f", "/g", "/f.~1~"})
        ASSERT_EQ(chown((d + e).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(d.c_str(), 0300), 0); // writable and searchable, not readable

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        gid_t none[1] = {65534};
        if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        // A retry loop would never end: it is stopped by its processor time, which a busy
        // machine does not use up.
        const struct rlimit cpu = {20, 20};
        setrlimit(RLIMIT_CPU, &cpu);
        // f.~1~ exists but cannot be seen: refused, not retried.
        errno = 0;
        if (rename_to_backup(AT_FDCWD, (d + "/f").c_str(), numbered_backups) != nullptr || errno != EEXIST)
            _exit(11);
        // Without a visible numbered backup, "existing" makes a simple one.
        char *backup = rename_to_backup(AT_FDCWD, (d + "/g").c_str(), numbered_existing_backups);
        if (backup == nullptr || d + "/g~" != backup)
            _exit(12);
        _exit(0);
    }
    const int wstatus = wait_for_child(pid, 120, "the child renaming to backups");
    ASSERT_NE(wstatus, -1);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    chmod(d.c_str(), 0700);
    EXPECT_EQ(read_file(d + "/f"), "data of f");
    EXPECT_EQ(read_file(d + "/f.~1~"), "old");
    EXPECT_EQ(read_file(d + "/g~"), "data of g");
}

} // namespace
