// SPDX-License-Identifier: MIT
// The saved working directory: changing away and coming back by descriptor, the open
// options, the child-process fall-back with its status and signal hand-over, the
// operand loop of -d, and the checks against misuse.
#include "savewd.hpp"

#include "workdir_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using basalt_test::cwd_is;
using basalt_test::make_dir;
using basalt_test::scratch_dir;

namespace
{

bool fd_is(int fd, const std::string &path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fd_is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Each case starts in a scratch directory holding a/b and a link to a/b.
class savewd_test : public basalt_test::workdir_test
{
  protected:
    void SetUp() override
    {
        make_dir(dir_ / "a");
        make_dir(dir_ / "a/b");
        ASSERT_EQ(symlink("a/b", (dir_ / "link").c_str()), 0);
        workdir_test::SetUp();
    }
};

} // namespace

TEST_F(savewd_test, changes_directory_and_comes_back_by_descriptor)
{
    savewd wd;
    savewd_init(&wd);
    ASSERT_EQ(savewd_chdir(&wd, "a", 0, nullptr), 0);
    EXPECT_EQ(wd.state, SAVEWD_FD_MOVED);
    int saved_fd = wd.val.fd;
    EXPECT_GT(saved_fd, STDERR_FILENO);
    ASSERT_EQ(savewd_chdir(&wd, "b", 0, nullptr), 0);
    EXPECT_TRUE(cwd_is(dir_ / "a/b"));
    EXPECT_EQ(wd.val.fd, saved_fd) << "saved once, at the first change";

    EXPECT_EQ(savewd_restore(&wd, 0), 0);
    EXPECT_TRUE(cwd_is(dir_.path()));
    EXPECT_EQ(wd.state, SAVEWD_FD);
    EXPECT_EQ(savewd_restore(&wd, 0), 0) << "nothing to undo";

    ASSERT_EQ(savewd_chdir(&wd, "a/b", 0, nullptr), 0);
    EXPECT_EQ(wd.state, SAVEWD_FD_MOVED);
    savewd_finish(&wd);
    EXPECT_EQ(wd.state, SAVEWD_FINAL);
    EXPECT_FALSE(fd_is_open(saved_fd));
    EXPECT_TRUE(cwd_is(dir_ / "a/b")) << "finishing does not restore";
}

TEST_F(savewd_test, saved_descriptor_stays_off_the_standard_descriptors)
{
    // With standard input closed, the open of "." would get descriptor 0.
    int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    close(STDIN_FILENO);
    savewd wd;
    savewd_init(&wd);
    int result = savewd_chdir(&wd, "a", 0, nullptr);
    int fd = wd.val.fd;
    bool stdin_free = fcntl(STDIN_FILENO, F_GETFD) == -1;
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    ASSERT_EQ(result, 0);
    EXPECT_GT(fd, STDERR_FILENO);
    EXPECT_TRUE(stdin_free) << "the low descriptor is closed again";
    EXPECT_EQ(savewd_restore(&wd, 0), 0);
    EXPECT_TRUE(cwd_is(dir_.path()));
    savewd_finish(&wd);
}

TEST_F(savewd_test, open_options)
{
    struct row {
        const char *dir;
        int options;
        bool want_open_result;
        int result;        // of savewd_chdir
        int error;         // errno after a failure, and open_result[1]
        const char *where; // working directory afterwards, relative to the scratch directory
        bool opened;       // open_result[0] is a descriptor of dir
    };
    const row rows[] = {
        {"link", 0, false, 0, 0, "a/b", false},                           // no open: the link is followed
        {"link", SAVEWD_CHDIR_NO_FOLLOW, false, -1, ENOTDIR, ".", false}, // a final link is refused
        {"a/b", SAVEWD_CHDIR_NO_FOLLOW, false, 0, 0, "a/b", false},
        {"link", 0, true, 0, 0, "a/b", true},                         // opened following the link, and entered
        {"link", SAVEWD_CHDIR_SKIP_IF_OPENED, true, 0, 0, ".", true}, // only handed back
        {"a", SAVEWD_CHDIR_SKIP_IF_OPENED | SAVEWD_CHDIR_NO_FOLLOW, true, 0, 0, ".", true},
        {"missing", SAVEWD_CHDIR_SKIP_IF_OPENED, true, -1, ENOENT, ".", false},
        {"missing", 0, false, -1, ENOENT, ".", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.dir) + " options " + std::to_string(r.options));
        savewd wd;
        savewd_init(&wd);
        int open_result[2] = {-7, -7};
        errno = 0;
        int result = savewd_chdir(&wd, r.dir, r.options, r.want_open_result ? open_result : nullptr);
        int error = errno;
        EXPECT_EQ(result, r.result);
        if (r.result != 0) {
            EXPECT_EQ(error, r.error);
        }
        EXPECT_TRUE(cwd_is(dir_ / r.where));
        if (r.want_open_result) {
            EXPECT_EQ(open_result[0] >= 0, r.opened);
            if (r.opened) {
                EXPECT_TRUE(fd_is(open_result[0], dir_ / r.dir));
                EXPECT_EQ(fcntl(open_result[0], F_GETFL) & O_PATH, O_PATH) << "opened for path use";
                close(open_result[0]);
            } else {
                EXPECT_EQ(open_result[1], r.error);
            }
        }
        // A change that was only handed back did not need the directory saved.
        if (r.options & SAVEWD_CHDIR_SKIP_IF_OPENED && r.opened) {
            EXPECT_EQ(wd.state, SAVEWD_INITIAL);
        }
        EXPECT_EQ(savewd_restore(&wd, 0), 0);
        EXPECT_TRUE(cwd_is(dir_.path()));
        savewd_finish(&wd);
    }
}

TEST_F(savewd_test, a_finished_record_changes_without_saving)
{
    savewd wd;
    savewd_init(&wd);
    savewd_finish(&wd);
    ASSERT_EQ(savewd_chdir(&wd, "a", 0, nullptr), 0);
    ASSERT_EQ(savewd_chdir(&wd, "b", SAVEWD_CHDIR_NO_FOLLOW, nullptr), 0);
    EXPECT_EQ(wd.state, SAVEWD_FINAL);
    EXPECT_TRUE(cwd_is(dir_ / "a/b"));
}

TEST_F(savewd_test, a_lost_record_keeps_its_error)
{
    savewd wd;
    wd.state = SAVEWD_ERROR;
    wd.val.error_number = ESTALE;
    ASSERT_EQ(savewd_chdir(&wd, "a", 0, nullptr), 0) << "the change itself still happens";
    EXPECT_TRUE(cwd_is(dir_ / "a"));
    errno = 0;
    EXPECT_EQ(savewd_restore(&wd, 0), -1);
    EXPECT_EQ(errno, ESTALE);
    savewd_finish(&wd);
}

// The record that saving by descriptor leaves behind when "." cannot be opened.
static savewd forking_record()
{
    savewd wd;
    wd.state = SAVEWD_FORKING;
    wd.val.child = -1;
    return wd;
}

TEST_F(savewd_test, forking_hands_the_work_to_a_child_and_takes_its_status)
{
    savewd wd = forking_record();
    for (int status : {7, 0}) {
        SCOPED_TRACE(status);
        int result = savewd_chdir(&wd, "a", 0, nullptr);
        if (result == 0) {
            // The child: it is in a, and it ends in the restore with the status it is
            // given. A wrong state shows as another status.
            bool right = wd.state == SAVEWD_FORKING && wd.val.child == 0 && cwd_is(dir_ / "a")
                         && savewd_chdir(&wd, "b", SAVEWD_CHDIR_NO_FOLLOW, nullptr) == 0 && cwd_is(dir_ / "a/b");
            savewd_restore(&wd, right ? status : 99);
            _exit(98);
        }
        ASSERT_EQ(result, -2);
        EXPECT_GT(wd.val.child, 0);
        EXPECT_TRUE(cwd_is(dir_.path())) << "the parent stays where it was";
        EXPECT_EQ(savewd_restore(&wd, 0), status);
        EXPECT_EQ(wd.state, SAVEWD_FORKING);
        EXPECT_EQ(wd.val.child, -1) << "the next change forks again";
    }
    EXPECT_EQ(savewd_restore(&wd, 5), 0) << "without a child there is nothing to wait for";
    savewd_finish(&wd);
}

TEST_F(savewd_test, forking_parent_gets_no_descriptor)
{
    savewd wd = forking_record();
    int open_result[2] = {-7, -7};
    int result = savewd_chdir(&wd, "a", SAVEWD_CHDIR_NO_FOLLOW, open_result);
    if (result == 0) {
        bool right = open_result[0] >= 0 && cwd_is(dir_ / "a");
        savewd_restore(&wd, right ? 0 : 99);
        _exit(98);
    }
    ASSERT_EQ(result, -2);
    EXPECT_EQ(open_result[0], -1);
    EXPECT_EQ(savewd_restore(&wd, 0), 0);
    savewd_finish(&wd);
}

TEST_F(savewd_test, a_child_killed_by_a_signal_takes_the_parent_down)
{
    EXPECT_EXIT(
        {
            savewd wd = forking_record();
            if (savewd_chdir(&wd, "a", 0, nullptr) == 0)
                raise(SIGUSR1); // the child
            savewd_restore(&wd, 0);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGUSR1), "");
}

TEST_F(savewd_test, misuse_stops_with_an_assertion)
{
    struct row {
        const char *routine;
        void (*misuse)();
        const char *condition;
    };
    const row rows[] = {
        {"savewd_finish",
         [] {
             savewd wd;
             savewd_init(&wd);
             savewd_finish(&wd);
             savewd_finish(&wd);
         },
         "false"},
        {"savewd_restore",
         [] {
             savewd wd;
             savewd_init(&wd);
             savewd_finish(&wd);
             savewd_restore(&wd, 0);
         },
         "false"},
        {"savewd_finish",
         [] {
             savewd wd;
             wd.state = SAVEWD_FORKING;
             wd.val.child = getpid(); // a child that was never waited for
             savewd_finish(&wd);
         },
         "wd->val.child < 0"},
        {"savewd_chdir",
         [] {
             savewd wd;
             wd.state = SAVEWD_FORKING;
             wd.val.child = getpid(); // the parent must not change directory
             savewd_chdir(&wd, "a", 0, nullptr);
         },
         "wd->val.child == 0"},
    };
    for (const row &r : rows) {
        std::string pattern = std::string("lib/savewd:[0-9]+: ") + r.routine + ": Assertion `" + r.condition;
        EXPECT_DEATH(r.misuse(), pattern) << r.routine;
    }
}

namespace
{

// The action of the operand loop: notes where it starts, enters its name, and gives
// the status chosen for it.
struct operand_log {
    std::string scratch;
    std::vector<std::string> start_dirs; // working directory at each call, relative
    std::vector<savewd_state> states;
    int (*status_of)(const char *name);
};

std::string relative_cwd(const std::string &scratch)
{
    for (const char *candidate : {".", "r1", "r2", "abs1", "abs2"})
        if (cwd_is(scratch + "/" + candidate))
            return candidate;
    return "?";
}

int log_and_enter(char *name, savewd *wd, void *opaque)
{
    operand_log *log = static_cast<operand_log *>(opaque);
    log->start_dirs.push_back(relative_cwd(log->scratch));
    log->states.push_back(wd->state);
    if (savewd_chdir(wd, name, 0, nullptr) != 0)
        return 9;
    return log->status_of(name);
}

} // namespace

TEST_F(savewd_test, operand_loop_runs_relative_names_from_the_start)
{
    for (const char *name : {"r1", "r2", "abs1", "abs2"})
        make_dir(dir_ / name);
    std::string abs1 = dir_ / "abs1", abs2 = dir_ / "abs2";

    struct row {
        std::vector<std::string> names;
        std::vector<std::string> start_dirs;
        int status;
    };
    const row rows[] = {
        // After r1 and abs1 the directory is restored for r2; after the last relative
        // name the record is finished and abs2 starts wherever r2 left the process.
        {{"r1", abs1, "r2", abs2}, {".", "r1", ".", "r2"}, 1},
        {{abs1, "r1", "r2"}, {".", ".", "."}, 1},
        {{abs1, abs2}, {".", "abs1"}, 0},
        {{"r2"}, {"."}, 0},
    };
    for (const row &r : rows) {
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        std::vector<std::string> storage = r.names;
        std::vector<char *> names;
        for (std::string &name : storage)
            names.push_back(name.data());
        operand_log log{dir_.path(), {}, {}, [](const char *name) { return std::string(name) == "r1" ? 1 : 0; }};
        EXPECT_EQ(savewd_for_each_operand(static_cast<int>(names.size()), names.data(), log_and_enter, &log), r.status);
        EXPECT_EQ(log.start_dirs, r.start_dirs) << "first name " << r.names[0];
        // The last name always runs on a finished record.
        EXPECT_EQ(log.states.back(), SAVEWD_FINAL);
    }
}
