// SPDX-License-Identifier: MIT
// A saved working directory: lets a caller change into directory after directory (to
// create a tree one component at a time) and come back afterwards. When the working
// directory cannot be kept open, the changes are confined to a child process instead.
// Used by the directory helpers (mkancestors.hpp) for install's -d and -D.
#pragma once

#include <sys/types.h>

enum savewd_state {
    SAVEWD_INITIAL,  // nothing saved; the working directory has not been changed
    SAVEWD_FD,       // saved as val.fd; still in the saved directory
    SAVEWD_FD_MOVED, // saved as val.fd; the process has changed directory since
    SAVEWD_FORKING,  // the directory could not be opened: changes happen in a child
    SAVEWD_ERROR,    // neither saved nor restorable; val.error_number says why
    SAVEWD_FINAL,    // finished; later changes are neither saved nor undone
};

struct savewd {
    savewd_state state;
    union {
        int fd;           // SAVEWD_FD, SAVEWD_FD_MOVED
        int error_number; // SAVEWD_ERROR
        pid_t child;      // SAVEWD_FORKING: -1 none, 0 this is the child, else its ID
    } val;
};

/// Options of savewd_chdir (bits).
enum {
    SAVEWD_CHDIR_NO_FOLLOW = 1,      // refuse a symbolic link as the last component
    SAVEWD_CHDIR_SKIP_IF_OPENED = 2, // when dir could be opened, only hand back its descriptor
};

/// Puts a record in SAVEWD_INITIAL.
inline void savewd_init(savewd *wd)
{
    wd->state = SAVEWD_INITIAL;
    wd->val.fd = -1;
}

/// Changes into dir, saving the working directory first (the first time after each
/// restore). dir is opened (for path use, as a directory, without following a final
/// symbolic link under SAVEWD_CHDIR_NO_FOLLOW) when open_result is given or
/// SAVEWD_CHDIR_NO_FOLLOW is set; open_result[0] then receives the descriptor or -1, and
/// open_result[1] the errno of the open; the caller owns that descriptor. An open that
/// fails with EACCES falls back on chdir(dir). Returns 0; -1 with errno; or -2 in a
/// parent whose child now does the work (the open result is then -1: nothing to close).
/// Prints nothing.
int savewd_chdir(savewd *wd, const char *dir, int options, int open_result[2]);

/// Returns to the saved directory. 0 when nothing had to be done or the return worked;
/// -1 with errno when the directory is lost (the record moves to SAVEWD_ERROR). With a
/// child doing the work: in the child the process ends at once with _exit(status); in
/// the parent the child is awaited and its exit status returned, and a child killed by
/// a signal takes this process down with the same signal. Not allowed on a finished
/// record (assertion).
int savewd_restore(savewd *wd, int status);

/// Ends the record: closes a saved descriptor; moves to SAVEWD_FINAL. A child must no
/// longer exist, and a record may be finished only once (assertions).
void savewd_finish(savewd *wd);

/// Runs action(name, wd, options) on each of the count names in order, all relative
/// names against the working directory at the start, and returns the largest status
/// seen. The directory is restored before every relative name but the first; after the
/// last relative name the record is finished, so the absolute names after it may leave
/// the process anywhere. Names may be changed (and put back) by the action.
int savewd_for_each_operand(int count, char **names, int (*action)(char *name, savewd *wd, void *options),
                            void *options);
