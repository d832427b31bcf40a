// SPDX-License-Identifier: MIT
// Installing one source file: compare mode may find nothing to do; otherwise the copy
// engine makes the destination (mode 0600, owned by us), the strip program runs on it,
// times follow where the engine did not set them, and owner, group and mode come last,
// so that the final mode (set-user-ID included) is never undone by a later step.
#include "install_file.hpp"

#include "alloc.hpp"
#include "copy.hpp"
#include "fdio.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "install_dirs.hpp"
#include "install_settings.hpp"
#include "quote.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The bits of a mode beyond the permission and file-type bits: set-user-ID,
// set-group-ID, sticky, and anything above the type.
constexpr mode_t non_permission_bits = ~static_cast<mode_t>(0170777);

constexpr size_t compare_block = 4096;

// The compare buffers, made on first use and kept for the run: comparing many files
// allocates nothing per file.
char *compare_buffers()
{
    static char *buffers = static_cast<char *>(alloc_or_die(2 * compare_block));
    return buffers;
}

bool same_contents(int source_fd, int dest_fd)
{
    char *source_block = compare_buffers();
    char *dest_block = source_block + compare_block;
    for (;;) {
        size_t n = read_all(source_fd, source_block, compare_block);
        if (n == 0)
            return errno == 0;
        if (n < compare_block && errno != 0)
            return false; // a read error counts as a difference
        size_t m = read_all(dest_fd, dest_block, compare_block);
        if (m != n || (m < compare_block && errno != 0) || memcmp(source_block, dest_block, n) != 0)
            return false;
    }
}

// True when the destination must be rewritten. Every failure means "rewrite"; the
// cheap status tests come before any file is opened.
bool copy_needed(const char *source, int dest_dir_fd, const char *dest_relative)
{
    if ((settings.file_mode & non_permission_bits) != 0)
        return true;
    struct stat source_status, dest_status;
    if (lstat(source, &source_status) != 0
        || fstatat(dest_dir_fd, dest_relative, &dest_status, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (!S_ISREG(source_status.st_mode) || !S_ISREG(dest_status.st_mode))
        return true;
    if ((source_status.st_mode & non_permission_bits) != 0 || (dest_status.st_mode & non_permission_bits) != 0)
        return true;
    if (source_status.st_size != dest_status.st_size || (dest_status.st_mode & 07777) != settings.file_mode)
        return true;
    // Without -o or -g the copy would belong to the real user and group. No file is
    // owned by the all-ones ID, so an all-ones answer also means "rewrite".
    uid_t owner = settings.new_owner != static_cast<uid_t>(-1) ? settings.new_owner : getuid();
    gid_t group = settings.new_group != static_cast<gid_t>(-1) ? settings.new_group : getgid();
    if (dest_status.st_uid != owner || dest_status.st_gid != group)
        return true;

    unique_fd source_fd(open_off_stdio(source, O_RDONLY));
    if (!source_fd)
        return true;
    unique_fd dest_fd(openat_off_stdio(dest_dir_fd, dest_relative, O_RDONLY));
    if (!dest_fd)
        return true;
    return !same_contents(source_fd.get(), dest_fd.get());
}

// Runs the strip program on destination and waits for it. True when it exited with
// status 0.
bool run_strip(const char *destination)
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
        const char *argument = destination;
        if (destination[0] == '-')
            argument = join_file_name(".", destination, nullptr);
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

// Owner and group first, then the mode: changing the owner may clear set-user-ID and
// set-group-ID bits, which the mode then puts back.
bool apply_attributes(const char *destination, int dest_dir_fd, const char *dest_relative)
{
    if ((settings.new_owner != static_cast<uid_t>(-1) || settings.new_group != static_cast<gid_t>(-1))
        && fchownat(dest_dir_fd, dest_relative, settings.new_owner, settings.new_group, AT_SYMLINK_NOFOLLOW) != 0) {
        diagnose(0, errno, _("cannot change ownership of %s"), quote_file_name(destination));
        return false;
    }
    if (fchmodat(dest_dir_fd, dest_relative, settings.file_mode, 0) != 0) {
        diagnose(0, errno, _("cannot change permissions of %s"), quote_file_name(destination));
        return false;
    }
    return true;
}

} // namespace

bool install_one_file(const char *source, const char *destination, int dest_dir_fd, const char *dest_relative)
{
    struct stat source_status;
    if (options.keep_times && stat(source, &source_status) != 0) {
        diagnose(0, errno, _("cannot stat %s"), quote_file_name(source));
        return false;
    }

    if (!settings.compare_first || copy_needed(source, dest_dir_fd, dest_relative)) {
        bool copied_into_self;
        if (!copy_file(source, destination, dest_dir_fd, dest_relative, 0, &options, &copied_into_self))
            return false;
    }

    if (settings.strip_requested && !run_strip(destination)) {
        if (unlinkat(dest_dir_fd, dest_relative, 0) != 0)
            diagnose(1, errno, _("cannot unlink %s"), quote_file_name(destination));
        return false;
    }

    // The engine gave a regular copy its times already; stripping rewrote the file, and
    // other file types are left to us.
    if (options.keep_times && (settings.strip_requested || !S_ISREG(source_status.st_mode))) {
        const struct timespec times[2] = {source_status.st_atim, source_status.st_mtim};
        if (utimensat(dest_dir_fd, dest_relative, times, 0) != 0) {
            diagnose(0, errno, _("cannot set timestamps for %s"), quote_file_name(destination));
            return false;
        }
    }

    return apply_attributes(destination, dest_dir_fd, dest_relative);
}

bool install_into_directory(const char *source, int position, const char *target_dir, int *target_dir_fd)
{
    size_t name_start;
    std::unique_ptr<char, decltype(&free)> destination(join_file_name(target_dir, final_component(source), &name_start),
                                                       &free);

    // With -D and a missing -t directory, the first source makes the directory (the
    // ancestors of its destination) and opens it for all sources.
    if (*target_dir_fd == -1 && position == 0 && make_leading_dirs(source, destination.get(), true)) {
        int fd = open_off_stdio(target_dir, O_PATH | O_DIRECTORY);
        if (fd < 0)
            diagnose(0, errno, _("cannot open %s"), quote_file_name(target_dir));
        else
            *target_dir_fd = fd;
    }
    if (*target_dir_fd == -1)
        return false;

    return install_one_file(source, destination.get(), *target_dir_fd, destination.get() + name_start);
}
