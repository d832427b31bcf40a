// SPDX-License-Identifier: MIT
// A saved working directory (see savewd.hpp): by descriptor when "." can be opened, by
// a child process when it cannot.
#include "savewd.hpp"

#include "check.hpp"
#include "fdio.hpp"
#include "frame.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Misuse of a record is a programming error, reported as such naming this module and
// the routine.
#define SAVEWD_CHECK(condition, text, routine) BASALT_CHECK(condition, text, "lib/savewd", routine)

// In a child: standard output had lost a write before the fork.
static bool child_inherited_lost_output;

// Saves the working directory before the first change. True when this process is the
// parent of a child that now does the work; false when the caller should go on and
// change directory (whether or not the directory could be saved).
static bool savewd_save(savewd *wd)
{
    switch (wd->state) {
    case SAVEWD_INITIAL: {
        int fd = fd_off_stdio(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd >= 0) {
            wd->state = SAVEWD_FD;
            wd->val.fd = fd;
            return false;
        }
        if (errno != EACCES && errno != ESTALE) {
            wd->state = SAVEWD_ERROR;
            wd->val.error_number = errno;
            return false;
        }
        // "." may be searchable without being openable: do the changes in a child,
        // which never needs to come back.
        wd->state = SAVEWD_FORKING;
        wd->val.child = -1;
    }
        [[fallthrough]];
    case SAVEWD_FORKING:
        if (wd->val.child < 0) {
            // Write out what the parent has buffered now, so that the child's copy of
            // the buffer starts empty and no line can be written twice.
            fflush(stdout);
            pid_t child = fork();
            if (child < 0) {
                wd->state = SAVEWD_ERROR;
                wd->val.error_number = errno;
                return false;
            }
            wd->val.child = child;
            if (child > 0)
                return true;
            child_inherited_lost_output = ferror_unlocked(stdout) != 0;
        }
        return false;
    case SAVEWD_FD:
    case SAVEWD_FD_MOVED:
    case SAVEWD_ERROR:
    case SAVEWD_FINAL:
        return false;
    }
    SAVEWD_CHECK(false, "false", "savewd_save");
    return false;
}

int savewd_chdir(savewd *wd, const char *dir, int options, int open_result[2])
{
    int fd = -1;
    int result = 0;

    if (open_result != nullptr || (options & SAVEWD_CHDIR_NO_FOLLOW)) {
        int flags = O_PATH | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        if (options & SAVEWD_CHDIR_NO_FOLLOW)
            flags |= O_NOFOLLOW;
        fd = open(dir, flags);
        if (open_result != nullptr) {
            open_result[0] = fd;
            open_result[1] = errno;
        }
        if (fd < 0 && errno != EACCES)
            result = -1;
    }

    if (result == 0 && !(fd >= 0 && (options & SAVEWD_CHDIR_SKIP_IF_OPENED))) {
        if (savewd_save(wd)) {
            // The child has the descriptor too; this copy is of no use to the parent.
            if (open_result != nullptr)
                open_result[0] = -1;
            open_result = nullptr;
            result = -2;
        } else {
            result = fd < 0 ? chdir(dir) : fchdir(fd);
            if (result == 0) {
                switch (wd->state) {
                case SAVEWD_FD:
                    wd->state = SAVEWD_FD_MOVED;
                    break;
                case SAVEWD_FD_MOVED:
                case SAVEWD_ERROR:
                case SAVEWD_FINAL:
                    break;
                case SAVEWD_FORKING:
                    SAVEWD_CHECK(wd->val.child == 0, "wd->val.child == 0", "savewd_chdir");
                    break;
                case SAVEWD_INITIAL:
                    SAVEWD_CHECK(false, "false", "savewd_chdir");
                    break;
                }
            }
        }
    }

    if (fd >= 0 && open_result == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return result;
}

int savewd_restore(savewd *wd, int status)
{
    switch (wd->state) {
    case SAVEWD_INITIAL:
    case SAVEWD_FD:
        return 0;
    case SAVEWD_FD_MOVED:
        if (fchdir(wd->val.fd) == 0) {
            wd->state = SAVEWD_FD;
            return 0;
        } else {
            int saved = errno;
            close(wd->val.fd);
            wd->state = SAVEWD_ERROR;
            wd->val.error_number = saved;
            errno = saved;
            return -1;
        }
    case SAVEWD_ERROR:
        errno = wd->val.error_number;
        return -1;
    case SAVEWD_FORKING: {
        pid_t child = wd->val.child;
        if (child == 0) {
            // The parent wrote out its buffered output before the fork, so whatever
            // this copy of standard output holds is the child's own lines: they go out
            // now, as no at-exit routine will run. Losing them fails the child, as it
            // would fail the program; the message is left to the parent when it has
            // lost output of its own already, which it reports at exit.
            if (fflush(stdout) != 0 || ferror_unlocked(stdout)) {
                if (!child_inherited_lost_output)
                    diagnose(0, errno, "%s", _("write error"));
                if (status == 0)
                    status = failure_status;
            }
            _exit(status);
        }
        if (child < 0)
            return 0;
        int child_status;
        while (waitpid(child, &child_status, 0) < 0)
            SAVEWD_CHECK(errno == EINTR, "errno == EINTR", "savewd_restore");
        wd->val.child = -1;
        if (WIFSIGNALED(child_status)) {
            raise(WTERMSIG(child_status));
            // Still alive (the signal is ignored or blocked here): the child's work
            // failed all the same.
            return 1;
        }
        return WEXITSTATUS(child_status);
    }
    case SAVEWD_FINAL:
        break;
    }
    SAVEWD_CHECK(false, "false", "savewd_restore");
    return -1;
}

void savewd_finish(savewd *wd)
{
    switch (wd->state) {
    case SAVEWD_INITIAL:
    case SAVEWD_ERROR:
        break;
    case SAVEWD_FD:
    case SAVEWD_FD_MOVED:
        close(wd->val.fd);
        break;
    case SAVEWD_FORKING:
        SAVEWD_CHECK(wd->val.child < 0, "wd->val.child < 0", "savewd_finish");
        break;
    case SAVEWD_FINAL:
        SAVEWD_CHECK(false, "false", "savewd_finish");
        break;
    }
    wd->state = SAVEWD_FINAL;
}

int savewd_for_each_operand(int count, char **names, int (*action)(char *name, savewd *wd, void *options),
                            void *options)
{
    savewd wd;
    savewd_init(&wd);
    int status = 0;

    int last_relative = -1;
    for (int i = 0; i < count; ++i)
        if (names[i][0] != '/')
            last_relative = i;

    int i = 0;
    for (; i < last_relative; ++i) {
        // A positive child is handling the names up to the next relative one.
        if (!(wd.state == SAVEWD_FORKING && wd.val.child > 0)) {
            int result = action(names[i], &wd, options);
            if (status < result)
                status = result;
        }
        if (names[i + 1][0] != '/') {
            int result = savewd_restore(&wd, status);
            if (status < result)
                status = result;
        }
    }
    // From the last relative name on, nothing depends on the working directory any
    // more, so the record is finished. A record that lost the directory stays as it is
    // for these names: that last relative name would otherwise be made wherever the
    // name before it left the process, and the action refuses it with the kept error.
    const bool lost = wd.state == SAVEWD_ERROR;
    if (!lost)
        savewd_finish(&wd);
    for (; i < count; ++i) {
        int result = action(names[i], &wd, options);
        if (status < result)
            status = result;
    }
    if (lost)
        savewd_finish(&wd);
    return status;
}
