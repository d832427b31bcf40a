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
// be removed only after its file system had written it out).
#include "private_strip.hpp"

#include "alloc.hpp"
#include "fdio.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "install_settings.hpp"
#include "quote.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};

// A directory of the run's own: made with a random name and mode 0700, emptied and
// removed when the record goes.
struct private_dir {
    owned_string path;
    unique_fd fd;
    const char *copy = nullptr; // the name given in it (a link or a copy), once made

    private_dir() = default;
    private_dir(const private_dir &) = delete;
    private_dir &operator=(const private_dir &) = delete;
    ~private_dir()
    {
        if (!path)
            return;
        if (fd && copy != nullptr)
            unlinkat(fd.get(), copy, 0);
        if (rmdir(path.get()) == 0 || errno != ENOTEMPTY)
            return;
        // Whatever else is left inside: what a strip program that failed or was killed
        // left of its own.
        if (fd) {
            std::unique_ptr<DIR, dir_closer> listing(fdopendir(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)));
            if (listing)
                while (const struct dirent *e = readdir(listing.get()))
                    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0
                        && unlinkat(fd.get(), e->d_name, 0) != 0 && errno == EISDIR)
                        unlinkat(fd.get(), e->d_name, AT_REMOVEDIR);
        }
        rmdir(path.get());
    }
};

bool make_private_dir(private_dir *dir)
{
    const char *top = getenv("TMPDIR");
    if (top == nullptr || *top == '\0')
        top = "/tmp";
    owned_string name(join_file_name(top, "strip.XXXXXX", nullptr));
    owned_string pattern(strdup_or_die(name.get())); // mkdtemp may spoil name when it fails
    if (mkdtemp(name.get()) == nullptr) {
        diagnose(0, errno, _("cannot create directory %s"), quote_file_name(pattern.get()));
        return false;
    }
    dir->path = std::move(name);
    dir->fd.reset(open_off_stdio(dir->path.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!dir->fd) {
        diagnose(0, errno, _("cannot open %s"), quote_file_name(dir->path.get()));
        return false;
    }
    return true;
}

constexpr size_t copy_block = 131072;

// The copy buffer, made on first use and kept for the run.
char *copy_buffer()
{
    // Set on first use by hand: a guarded static would pull the C++ runtime's exception
    // machinery into the program.
    static char *buffer;
    if (buffer == nullptr)
        buffer = static_cast<char *>(alloc_or_die(copy_block));
    return buffer;
}

// Repeats one kind of kernel copy (step, which advances *in) to the end of the source:
// 1 when it got there, -1 with errno when it failed after copying something, 0 when it
// copied nothing (refused between these files or at all, or nothing to copy).
template <typename Step> int kernel_copy(Step step, const off_t *in)
{
    for (;;) {
        ssize_t n = step();
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (*in == 0)
            return 0;
        return n == 0 ? 1 : -1;
    }
}

// Copies all of from's bytes over those of to, both from offset 0 (the files' own
// offsets are not used); to keeps anything beyond them. 0, or -1 with errno and
// *read_failed telling which side failed.
int copy_bytes(int from, int to, bool *read_failed)
{
    *read_failed = false;
    if (ioctl(to, FICLONE, from) == 0)
        return 0;
    off_t in = 0, out = 0;
    int copied = kernel_copy([&] { return copy_file_range(from, &in, to, &out, 1 << 30, 0); }, &in);
    // Between file systems the kernel still copies once through sendfile (which writes
    // at to's own offset), without a buffer of ours. Where nothing is copied that way
    // either, read and write, which also tell which side fails.
    if (copied == 0 && lseek(to, 0, SEEK_SET) == 0)
        copied = kernel_copy([&] { return sendfile(to, from, &in, 1 << 30); }, &in);
    if (copied != 0)
        return copied > 0 ? 0 : -1;
    char *buffer = copy_buffer();
    for (;;) {
        ssize_t n = pread(from, buffer, copy_block, in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *read_failed = n < 0;
            return n < 0 ? -1 : 0;
        }
        in += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(to, buffer + done, static_cast<size_t>(n - done), out);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = ENOSPC;
                return -1;
            }
            done += w;
            out += w;
        }
    }
}

// Reports a failed copy_bytes: reading from_name or writing to_name.
void report_copy_failure(bool read_failed, const char *from_name, const char *to_name)
{
    if (read_failed)
        diagnose(0, errno, _("error reading %s"), quote_file_name(from_name));
    else
        diagnose(0, errno, _("error writing %s"), quote_file_name(to_name));
}

// Runs the strip program on argument and waits for it. True when it exited with status 0.
bool run_strip(const char *argument)
{
    // Anything still buffered for standard output would otherwise be written a second
    // time by a child whose exec fails.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        diagnose(0, errno, _("fork system call failed"));
        return false;
    }
    if (pid == 0) {
        // A name starting with '-' would read as an option to the strip program.
        if (argument[0] == '-')
            argument = join_file_name(".", argument, nullptr);
        execlp(settings.strip_program, settings.strip_program, argument, static_cast<char *>(nullptr));
        diagnose(1, errno, _("cannot run %s"), quote_file_name(settings.strip_program));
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
bool make_private_node(private_dir *dir, const char *name, const made_file &made, const char *full_name)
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
bool link_privately(private_dir *dir, const char *name, const made_file &made)
{
    if (linkat(made.fd.get(), "", dir->fd.get(), name, AT_EMPTY_PATH) != 0
        && (errno != ENOENT
            || linkat(AT_FDCWD, proc_fd_name(made.fd.get()).text, dir->fd.get(), name, AT_SYMLINK_FOLLOW) != 0))
        return false;
    dir->copy = name;
    return true;
}

// Puts the source's bytes into the file held by made, when it was made without them.
// False after a reported failure.
bool fill_made_file(const made_file &made, const char *source, const char *destination)
{
    bool read_failed;
    if (!made.data_source || copy_bytes(made.data_source.get(), made.fd.get(), &read_failed) == 0)
        return true;
    report_copy_failure(read_failed, source, destination);
    return false;
}

// Copies the regular file held by made (or the source it is still to get its data from)
// to name in dir. False after a reported failure.
bool copy_out(private_dir *dir, const char *name, const made_file &made, const char *source, const char *destination,
              const char *full_name)
{
    unique_fd copy(openat_off_stdio(dir->fd.get(), name, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
    dir->copy = name;
    if (!copy) {
        diagnose(0, errno, _("cannot create regular file %s"), quote_file_name(full_name));
        return false;
    }
    bool read_failed;
    const bool from_source = bool(made.data_source);
    if (copy_bytes(from_source ? made.data_source.get() : made.fd.get(), copy.get(), &read_failed) != 0) {
        report_copy_failure(read_failed, from_source ? source : destination, full_name);
        return false;
    }
    if (copy.reset() != 0) {
        diagnose(0, errno, _("failed to close %s"), quote_file_name(full_name));
        return false;
    }
    return true;
}

// Takes what the strip program left under name in dir: still the file held by made (its
// private link, rewritten in place), or else a regular file whose bytes then replace
// made's. Takes made's status anew. False after a reported failure.
bool take_result(private_dir *dir, const char *name, made_file *made, const char *destination, const char *full_name)
{
    struct stat status;
    const bool in_place = fstatat(dir->fd.get(), name, &status, AT_SYMLINK_NOFOLLOW) == 0
                          && status.st_ino == made->status.st_ino && status.st_dev == made->status.st_dev;
    if (!in_place) {
        unique_fd stripped(openat_off_stdio(dir->fd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!stripped || fstat(stripped.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            diagnose(0, 0, _("the strip program left no regular file for %s"), quote_file_name(destination));
            return false;
        }
        // Its name goes before the bytes come back: the file system may still be writing
        // out what the program wrote, and the last close, which waits for that, then
        // comes after the copy rather than before it.
        if (unlinkat(dir->fd.get(), name, 0) == 0)
            dir->copy = nullptr;
        // Written over, then cut to size where it was longer: a file emptied first would
        // be written back to disk at once when it is closed, by file systems that guard
        // files replaced that way.
        bool read_failed = false;
        struct stat now;
        if (copy_bytes(stripped.get(), made->fd.get(), &read_failed) != 0
            || (fstat(made->fd.get(), &now) == 0 && now.st_size > status.st_size
                && ftruncate(made->fd.get(), status.st_size) != 0)) {
            report_copy_failure(read_failed, full_name, destination);
            return false;
        }
    }
    if (fstat(made->fd.get(), &made->status) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(destination));
        return false;
    }
    return true;
}

} // namespace

bool strip_privately(const char *source, const char *destination, const char *base_name, made_file *made)
{
    private_dir dir;
    if (!make_private_dir(&dir))
        return false;
    owned_string copy_name(join_file_name(dir.path.get(), base_name, nullptr));
    if (!S_ISREG(made->status.st_mode))
        return make_private_node(&dir, base_name, *made, copy_name.get()) && run_strip(copy_name.get());
    if (link_privately(&dir, base_name, *made)
            ? !fill_made_file(*made, source, destination)
            : !copy_out(&dir, base_name, *made, source, destination, copy_name.get()))
        return false;
    return run_strip(copy_name.get()) && take_result(&dir, base_name, made, destination, copy_name.get());
}
