// SPDX-License-Identifier: MIT
// The strip program on a private copy (see private_strip.hpp). A name handed to another
// program is never trusted again: while the program runs, anyone who may write to the
// destination's directory could put another file under the destination's name, and
// nothing found there afterwards can be told apart from the program's own output. So
// the program works in a directory nobody else can enter, and only bytes come back,
// into the file held by descriptor. Where that directory is on the file's own file
// system, the name there is a second link to the file made, given through its
// descriptor: the program then rewrites that file itself, and nothing has to be copied
// out or back, nor removed but a name (a private copy that the program rewrote would
// be removed only after its file system had written it out). Nor can anyone but root and
// the installer redirect that directory's name while the program runs: it is made only
// where every directory on its way is kept from others.
#include "private_strip.hpp"

#include "alloc.hpp"
#include "copy.hpp"
#include "fdio.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "inode.hpp"
#include "install_settings.hpp"
#include "quote.hpp"
#include "transfer.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

// Whether a directory so found can be changed by nobody but root and us: ours or root's,
// and writable by nobody else unless sticky (where others may only rename or remove
// entries of their own).
bool kept_from_others(const struct stat &status)
{
    return (status.st_uid == 0 || status.st_uid == geteuid())
           && ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0);
}

enum walk_result { WALK_KEPT, WALK_OPEN_TO_OTHERS, WALK_FAILED };

// The result for the directory just reached through fd (-1 after a failed open).
walk_result examine_step(int fd)
{
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
        return WALK_FAILED;
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return WALK_FAILED;
    }
    return kept_from_others(status) ? WALK_KEPT : WALK_OPEN_TO_OTHERS;
}

// Reaches the directory that path names (from the working directory when relative), one
// component at a time, each opened through the descriptor of the one before and examined
// there, so that what is examined is what the path leads to. A symbolic link on the way
// (root's or ours) is read through its own descriptor and its target walked in its place. *dir is the
// directory reached (for path use) when every directory on the way was kept from others;
// WALK_FAILED comes with errno.
walk_result open_kept_directory(const char *path, unique_fd *dir)
{
    constexpr int max_links = 40; // as many as the kernel follows in one name
    owned_string rest(strdup_or_die(path));
    char *next = rest.get();
    unique_fd at(open_off_stdio(*next == '/' ? "/" : ".", O_PATH | O_DIRECTORY));
    walk_result result = examine_step(at.get());
    for (int links = 0; result == WALK_KEPT;) {
        next += strspn(next, "/");
        if (*next == '\0')
            break;
        char *end = next + strcspn(next, "/");
        const char following = *end;
        *end = '\0';
        if (strcmp(next, ".") == 0) {
            *end = following;
            next = end;
            continue;
        }
        unique_fd step(openat_off_stdio(at.get(), next, O_PATH | O_NOFOLLOW));
        struct stat status;
        if (step && fstat(step.get(), &status) == 0 && S_ISLNK(status.st_mode)) {
            // In a sticky directory the link's owner may put another in its place.
            if (status.st_uid != 0 && status.st_uid != geteuid()) {
                result = WALK_OPEN_TO_OTHERS;
                break;
            }
            char target[4096];
            const ssize_t length = readlinkat(step.get(), "", target, sizeof target);
            if (length < 0 || static_cast<size_t>(length) == sizeof target || ++links > max_links) {
                if (length >= 0)
                    errno = static_cast<size_t>(length) == sizeof target ? ENAMETOOLONG : ELOOP;
                return WALK_FAILED;
            }
            // What is still to walk: the target, then what followed the link.
            *end = following;
            const size_t after = strlen(end);
            owned_string joined(static_cast<char *>(alloc_or_die(static_cast<size_t>(length) + after + 1)));
            memcpy(joined.get(), target, static_cast<size_t>(length));
            memcpy(joined.get() + length, end, after + 1);
            rest = std::move(joined);
            next = rest.get();
            if (*next == '/') {
                at.reset(open_off_stdio("/", O_PATH | O_DIRECTORY));
                result = examine_step(at.get());
            }
            continue;
        }
        result = examine_step(step.get());
        at = std::move(step);
        *end = following;
        next = end;
    }
    if (result == WALK_KEPT)
        *dir = std::move(at);
    return result;
}

// Makes a directory of a random name in top, mode 0700: name ends in "XXXXXX", which
// becomes six random letters and digits. False with errno, name as it was.
bool make_random_dir(int top, char *name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    char *six = name + strlen(name) - 6;
    for (int tries = 0; tries < 100; ++tries) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            // No randomness yet (early at boot): the clock and the process ID, varied by
            // the tries.
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)
                           ^ static_cast<uint64_t>(tries) * 0x9e3779b97f4a7c15u;
            for (unsigned char &c : random) {
                c = static_cast<unsigned char>(mix);
                mix = (mix >> 8) | (mix << 56);
            }
        }
        for (int i = 0; i < 6; ++i)
            six[i] = letters[random[i] % (sizeof letters - 1)];
        if (mkdirat(top, name, S_IRWXU) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    memcpy(six, "XXXXXX", 6);
    errno = error;
    return false;
}

// Removes everything in the directory behind fd, never following a link: whatever a
// strip program left of its own. Directories are entered through descriptors opened
// without following a link, emptied and removed; what cannot be removed stays.
void empty_directory(int fd)
{
    std::unique_ptr<DIR, dir_closer> listing(fdopendir(openat_off_stdio(fd, ".", O_RDONLY | O_DIRECTORY)));
    if (!listing)
        return;
    // Entries removed while the listing is read may hide others on some file systems:
    // read it again until a pass removes nothing.
    for (bool removed = true; removed;) {
        removed = false;
        rewinddir(listing.get());
        while (const struct dirent *e = readdir(listing.get())) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            if (unlinkat(fd, e->d_name, 0) != 0) {
                if (errno != EISDIR)
                    continue;
                unique_fd sub(openat_off_stdio(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
                struct stat status;
                // One the program made read-only is still ours to open up.
                if (sub && fstat(sub.get(), &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU)
                    fchmod(sub.get(), (status.st_mode & 07777) | S_IRWXU);
                if (sub)
                    empty_directory(sub.get());
                if (unlinkat(fd, e->d_name, AT_REMOVEDIR) != 0)
                    continue;
            }
            removed = true;
        }
    }
}

// Copies all of from's bytes over to's (copy_whole_file); a failure is reported as
// reading from_name or writing to_name. False after a reported failure.
bool copy_reporting(int from, int to, const char *from_name, const char *to_name)
{
    const whole_copy_result result = copy_whole_file(from, to);
    if (result == WHOLE_COPY_DONE)
        return true;
    if (result == WHOLE_COPY_READ_FAILED)
        diagnose(0, errno, _("error reading %s"), quote_file_name(from_name));
    else
        diagnose(0, errno, _("error writing %s"), quote_file_name(to_name));
    return false;
}

// Runs the strip program on argument and waits for it. True when it exited with status 0.
bool run_strip(const char *argument)
{
    // A name starting with '-' would read as an option to the strip program.
    owned_string dotted;
    if (argument[0] == '-') {
        dotted.reset(join_file_name(".", argument, nullptr));
        argument = dotted.get();
    }
    char *const argv[] = {const_cast<char *>(settings.strip_program), const_cast<char *>(argument), nullptr};
    // What is buffered for standard output comes before anything the program writes there
    // (and would otherwise be written a second time by a forked child whose exec fails).
    fflush(stdout);
    // Started without a copy of our memory where that works. Where it does not, whatever
    // the cause (the program cannot be run, no process can be made, no shell is tried for
    // a file that is not a program), a child of our own does what it always did and
    // tells which: "fork system call failed", or "cannot run" from the child.
    pid_t pid;
    if (posix_spawnp(&pid, settings.strip_program, nullptr, nullptr, argv, environ) != 0) {
        pid = fork();
        if (pid < 0) {
            diagnose(0, errno, _("fork system call failed"));
            return false;
        }
        if (pid == 0) {
            execvp(settings.strip_program, argv);
            diagnose(1, errno, _("cannot run %s"), quote_file_name(settings.strip_program));
        }
    }
    int status;
    if (waitpid(pid, &status, 0) < 0) {
        diagnose(0, errno, _("waiting for strip"));
        return false;
    }
    // Anything but a normal exit with status 0; the core-dump flag (bit 7) aside.
    if ((status & 0xff7f) != 0) {
        diagnose(0, 0, _("strip process terminated abnormally"));
        return false;
    }
    return true;
}

// Puts a node of made's kind under name in dir (nothing of a fifo's or device's can be
// copied). False after a reported failure.
bool make_private_node(strip_dir *dir, const char *name, const made_file &made, const char *full_name)
{
    mode_t type = made.status.st_mode & S_IFMT;
    dir->copy = name;
    if (mknodat(dir->fd.get(), name, type | S_IRUSR | S_IWUSR, made.status.st_rdev) == 0)
        return true;
    diagnose(0, errno, S_ISFIFO(type) ? _("cannot create fifo %s") : _("cannot create special file %s"),
             quote_file_name(full_name));
    return false;
}

// Gives the file held by made a second name, name in dir, through its descriptor: by
// the descriptor itself where we may (refused with ENOENT to those who may not), else
// through the process file system. False when neither works (another file system, no
// process file system, links not supported).
bool link_privately(strip_dir *dir, const char *name, const made_file &made)
{
    if (linkat(made.fd.get(), "", dir->fd.get(), name, AT_EMPTY_PATH) != 0
        && (errno != ENOENT
            || linkat(AT_FDCWD, proc_fd_name(made.fd.get()).text, dir->fd.get(), name, AT_SYMLINK_FOLLOW) != 0))
        return false;
    dir->copy = name;
    return true;
}

// Puts the source's bytes into the file job.made holds, when it was made without them.
// False after a reported failure.
bool fill_made_file(const install_job &job)
{
    return !job.data_source || copy_reporting(job.data_source.get(), job.made.fd.get(), job.source_name, job.dest.name);
}

// Copies the regular file job.made holds (or the source it is still to get its data
// from) to name in dir, full_name for messages. False after a reported failure.
bool copy_out(strip_dir *dir, const char *name, const install_job &job, const char *full_name)
{
    const made_file &made = job.made;
    const char *source = job.source_name;
    const char *destination = job.dest.name;
    unique_fd copy(openat_off_stdio(dir->fd.get(), name, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
    dir->copy = name;
    if (!copy) {
        diagnose(0, errno, _("cannot create regular file %s"), quote_file_name(full_name));
        return false;
    }
    const bool from_source = bool(job.data_source);
    if (!copy_reporting(from_source ? job.data_source.get() : made.fd.get(), copy.get(),
                        from_source ? source : destination, full_name))
        return false;
    if (copy.reset() != 0) {
        diagnose(0, errno, _("failed to close %s"), quote_file_name(full_name));
        return false;
    }
    return true;
}

// Takes what the strip program left under name in dir: still the file held by made (its
// private link, rewritten in place), or else a regular file whose bytes then replace
// made's. Takes made's status anew. Every failure is reported.
strip_outcome take_result(strip_dir *dir, const char *name, made_file *made, const char *destination,
                          const char *full_name)
{
    struct stat status;
    const bool in_place =
        fstatat(dir->fd.get(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(status, made->status);
    if (!in_place) {
        unique_fd stripped(openat_off_stdio(dir->fd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!stripped || fstat(stripped.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            diagnose(0, 0, _("the strip program left no regular file for %s"), quote_file_name(destination));
            return STRIP_PROGRAM_FAILED;
        }
        // Its name goes before the bytes come back: the file system may still be writing
        // out what the program wrote, and the last close, which waits for that, then
        // comes after the copy rather than before it.
        if (unlinkat(dir->fd.get(), name, 0) == 0)
            dir->copy = nullptr;
        // Written over, then cut to size where it was longer, never emptied first.
        if (!copy_reporting(stripped.get(), made->fd.get(), full_name, destination))
            return STRIP_STEP_FAILED;
    }
    if (fstat(made->fd.get(), &made->status) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(destination));
        return STRIP_STEP_FAILED;
    }
    return STRIP_DONE;
}

} // namespace

strip_dir::~strip_dir()
{
    if (!fd)
        return;
    if (copy != nullptr)
        unlinkat(fd.get(), copy, 0);
    // Its parent is the directory it was made in: nobody else may move it away from there.
    unique_fd parent(openat_off_stdio(fd.get(), "..", O_PATH | O_DIRECTORY));
    if (!parent || unlinkat(parent.get(), name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY)
        return;
    empty_directory(fd.get());
    unlinkat(parent.get(), name, AT_REMOVEDIR);
}

bool make_strip_dir(const char *destination, strip_dir *dir)
{
    const char *tmpdir = getenv("TMPDIR");
    const bool tmpdir_set = tmpdir != nullptr && *tmpdir != '\0';
    const char *top = tmpdir_set ? tmpdir : "/tmp";
    unique_fd top_fd;
    walk_result walked = open_kept_directory(top, &top_fd);
    if (walked == WALK_OPEN_TO_OTHERS && tmpdir_set) {
        top = "/tmp";
        walked = open_kept_directory(top, &top_fd);
    }
    if (walked == WALK_OPEN_TO_OTHERS) {
        if (top != tmpdir && tmpdir_set)
            diagnose(0, 0, _("cannot strip %s: another user could redirect %s and %s"),
                     quote_file_name_n(0, destination), quote_file_name_n(1, tmpdir), quote_file_name_n(2, top));
        else
            diagnose(0, 0, _("cannot strip %s: another user could redirect %s"), quote_file_name_n(0, destination),
                     quote_file_name_n(1, top));
        return false;
    }
    size_t name_start;
    owned_string path(join_file_name(top, "strip.XXXXXX", &name_start));
    char *name = path.get() + name_start;
    if (walked == WALK_KEPT && make_random_dir(top_fd.get(), name)) {
        // Nobody else may change the directory it is in: the name leads to the one made.
        dir->fd.reset(openat_off_stdio(top_fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (dir->fd) {
            dir->path = std::move(path);
            dir->name = name;
            return true;
        }
        const int error = errno;
        unlinkat(top_fd.get(), name, AT_REMOVEDIR);
        memcpy(name + strlen(name) - 6, "XXXXXX", 6);
        errno = error;
    }
    diagnose(0, errno, _("cannot create directory %s to strip %s"), quote_file_name_n(0, path.get()),
             quote_file_name_n(1, destination));
    return false;
}

strip_outcome strip_privately(strip_dir *dir, const char *base_name, install_job *job)
{
    made_file *made = &job->made;
    const char *destination = job->dest.name;
    owned_string copy_name(join_file_name(dir->path.get(), base_name, nullptr));
    if (!S_ISREG(made->status.st_mode)) {
        if (!make_private_node(dir, base_name, *made, copy_name.get()))
            return STRIP_STEP_FAILED;
        return run_strip(copy_name.get()) ? STRIP_DONE : STRIP_PROGRAM_FAILED;
    }
    if (link_privately(dir, base_name, *made) ? !fill_made_file(*job)
                                              : !copy_out(dir, base_name, *job, copy_name.get()))
        return STRIP_STEP_FAILED;
    if (!run_strip(copy_name.get()))
        return STRIP_PROGRAM_FAILED;
    return take_result(dir, base_name, made, destination, copy_name.get());
}
