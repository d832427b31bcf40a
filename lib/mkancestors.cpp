// SPDX-License-Identifier: MIT
// The directory helpers (see mkancestors.hpp).
#include "mkancestors.hpp"

#include "fdio.hpp"
#include "frame.hpp"
#include "quote.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr uid_t unchanged_owner = static_cast<uid_t>(-1);
static constexpr gid_t unchanged_group = static_cast<gid_t>(-1);
static constexpr mode_t not_made = static_cast<mode_t>(-1);

ptrdiff_t make_ancestors(char *name, savewd *wd, make_one_function make_one, void *options)
{
    char *component = name;
    bool made_dir = false;

    for (;;) {
        // A component ends at the first slash after a non-slash; leading slashes belong
        // to the first one. It is an ancestor only when something other than slashes
        // follows: the last component, trailing slashes and all, is left to the caller.
        char *end = component;
        while (*end == '/')
            ++end;
        while (*end != '\0' && *end != '/')
            ++end;
        char *next = end;
        while (*next == '/')
            ++next;
        if (*next == '\0')
            break;

        size_t length = end - component;
        if (length == 1 && component[0] == '.') {
            component = next;
            continue;
        }

        *end = '\0';
        bool make_failed = false;
        int make_errno = 0;
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            made_dir = false;
        } else if (make_one(name, component, options) == 0) {
            made_dir = true;
        } else {
            make_failed = true;
            make_errno = errno;
        }

        int result = savewd_chdir(wd, component, made_dir ? SAVEWD_CHDIR_NO_FOLLOW : 0, nullptr);
        // After a failure the name stays cut, so that the caller's message names the
        // ancestor that failed.
        if (result != -1)
            *end = '/';
        if (result != 0) {
            if (result == -1 && errno == ENOENT && make_failed)
                errno = make_errno;
            return result;
        }
        component = next;
    }
    return component - name;
}

// A descriptor opened for path use cannot change owner or mode itself: fchown and
// fchmod refuse it with EBADF. This and chmod_path_fd reach the directory it refers to
// instead.
static int change_owner_by_fd(int fd, uid_t owner, gid_t group)
{
    return fchownat(fd, "", owner, group, AT_EMPTY_PATH);
}

int adjust_directory(int fd, const char *name, mode_t made_mode, const directory_request &request)
{
    struct stat status;
    int result = fd >= 0 ? fstat(fd, &status) : stat(name, &status);
    if (result == 0 && !S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        result = -1;
    }

    if (result == 0) {
        bool made = made_mode != not_made;
        mode_t possibly_lost = 0;
        if ((request.owner != unchanged_owner && request.owner != status.st_uid)
            || (request.group != unchanged_group && request.group != status.st_gid)) {
            if (fd >= 0)
                result = change_owner_by_fd(fd, request.owner, request.group);
            else
                result = made ? lchown(name, request.owner, request.group) : chown(name, request.owner, request.group);
            // A change of owner may clear the set-ID bits of anything executable.
            if (result == 0 && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
                possibly_lost = status.st_mode & (S_ISUID | S_ISGID);
        }

        if (result == 0
            && (((status.st_mode ^ request.mode) & request.mode_mask) || (possibly_lost & request.mode_mask))) {
            mode_t new_mode = request.mode | (status.st_mode & 07777 & ~request.mode_mask);
            if (fd >= 0)
                result = chmod_path_fd(fd, name, new_mode);
            else
                result = made ? lchmod(name, new_mode) : chmod(name, new_mode);
        }
    }

    if (fd >= 0) {
        if (result == 0) {
            result = close(fd);
        } else {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
    return result;
}

bool make_directory_path(char *dir, savewd *wd, const directory_maker &maker, const directory_request &request)
{
    int create_errno = 0;

    if (dir[0] != '/' && wd->state == SAVEWD_ERROR) {
        create_errno = wd->val.error_number;
    } else {
        ptrdiff_t base_offset = 0;
        if (maker.make_one != nullptr) {
            base_offset = make_ancestors(dir, wd, maker.make_one, maker.options);
            if (base_offset < -1)
                return true;
            if (base_offset < 0)
                create_errno = errno;
        }

        if (base_offset >= 0) {
            const char *base = dir + base_offset;
            bool keep_owner = request.owner == unchanged_owner && request.group == unchanged_group;
            bool keep_special = !(request.mode_mask & (S_ISUID | S_ISGID)) && !(request.mode & S_ISVTX);

            // While the owner is still to change, nobody else gets access; while special
            // bits are still to come, nobody else gets write access.
            mode_t creation_mode = request.mode;
            if (!keep_owner)
                creation_mode &= ~(S_IRWXG | S_IRWXO);
            else if (!keep_special)
                creation_mode &= ~(S_IWGRP | S_IWOTH);

            int chdir_options = SAVEWD_CHDIR_SKIP_IF_OPENED;
            if (mkdir(base, creation_mode) == 0) {
                maker.announce(dir, maker.options);
                chdir_options |= SAVEWD_CHDIR_NO_FOLLOW;
                if (keep_owner && keep_special && !(request.mode & request.mode_mask & 0777))
                    return true;
            } else {
                create_errno = errno;
                creation_mode = not_made;
            }

            int open_result[2];
            int chdir_result = savewd_chdir(wd, base, chdir_options, open_result);
            if (chdir_result < -1)
                return true;
            // Unless the process went into the directory, its name is base still.
            const bool entered = chdir_result == 0 && open_result[0] < 0;
            if (adjust_directory(open_result[0], entered ? "." : base, creation_mode, request) == 0)
                return true;

            // A directory that mkdir could not make and that is not there afterwards
            // failed to be created; only one that exists can have failed its owner or
            // mode.
            if (create_errno == 0
                || (create_errno != ENOENT && maker.make_one != nullptr && errno != ENOTDIR && errno != ENOENT)) {
                diagnose(0, errno,
                         keep_owner ? _("cannot change permissions of %s")
                                    : _("cannot change owner and permissions of %s"),
                         quote_word(dir));
                return false;
            }
        }
    }

    diagnose(0, create_errno, _("cannot create directory %s"), quote_word(dir));
    return false;
}
