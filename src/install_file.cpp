// SPDX-License-Identifier: MIT
// Installing one source file: compare mode may find nothing to do; otherwise the copy
// engine makes the destination (mode 0600, owned by us), the strip program runs on a copy
// (in a directory of its own, made before the destination is touched), times follow
// where the engine did not set them, and owner, group and mode come last, so that the
// final mode (set-user-ID included) is never undone by a later step. Every step after the
// copy acts on the file made through a descriptor of it, never on what its name may lead
// to by then. install_one_file owns the destination's install job (copy.hpp) and takes
// those steps on it in that order.
#include "install_file.hpp"

#include "alloc.hpp"
#include "copy.hpp"
#include "fdio.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "inode.hpp"
#include "install_dirs.hpp"
#include "install_job.hpp"
#include "install_settings.hpp"
#include "made_file.hpp"
#include "private_strip.hpp"
#include "quote.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
    // Set on first use by hand: a guarded static would pull the C++ runtime's exception
    // machinery into the program.
    static char *buffers;
    if (buffers == nullptr)
        buffers = static_cast<char *>(alloc_or_die(2 * compare_block));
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
// cheap status tests come before any file is opened. When the answer is "keep it",
// *compared holds the destination that was compared, for the finishing steps.
bool copy_needed(const char *source, const destination &dest, made_file *compared)
{
    if ((settings.file_mode & non_permission_bits) != 0)
        return true;
    struct stat source_status, dest_status;
    if (lstat(source, &source_status) != 0
        || fstatat(dest.dir_fd, dest.relative, &dest_status, AT_SYMLINK_NOFOLLOW) != 0)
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
    // The file opened must be the one examined: something put under the name since
    // (a link above all) is neither compared nor finished, but replaced by a copy.
    unique_fd dest_fd(openat_off_stdio(dest.dir_fd, dest.relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat opened;
    if (!dest_fd || fstat(dest_fd.get(), &opened) != 0 || !same_inode(opened, dest_status))
        return true;
    if (!same_contents(source_fd.get(), dest_fd.get()))
        return true;
    compared->fd = std::move(dest_fd);
    compared->path_only = false;
    compared->status = opened;
    return false;
}

// True when name under dir_fd is, right now, the file that made holds.
bool name_reaches(int dir_fd, const char *name, const made_file &made)
{
    struct stat st;
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(st, made.status);
}

bool refuse_replaced(const char *dest_name)
{
    diagnose(0, 0, _("skipping file %s, as it was replaced while being copied"), quote_file_name(dest_name));
    return false;
}

// The strip step: strips the file the job made in dir (see private_strip.hpp), when its
// name still leads to it, and proves afterwards that it still does: the name is reached
// through the directory it was made in, held open meanwhile. A failed strip removes the
// file made (and nothing that has come to stand under its name since); where a step of
// ours failed, the backup then goes back as after a failed copy. Anything else under its
// name is refused and left as it is. False after a reported failure.
bool strip_made_file(install_job *job, strip_dir *dir)
{
    const destination &dest = job->dest;
    held_parent held;
    if (!hold_parent(dest.dir_fd, dest.relative, &held) || !name_reaches(held.fd, held.name, job->made)) {
        job->dest_made = false;
        return refuse_replaced(dest.name);
    }
    const strip_outcome outcome = strip_privately(dir, held.name, job);
    job->data_source.reset();
    if (outcome != STRIP_DONE) {
        if (name_reaches(held.fd, held.name, job->made) && unlinkat(held.fd, held.name, 0) != 0)
            diagnose(1, errno, _("cannot unlink %s"), quote_file_name(dest.name));
        job->dest_made = false;
        if (outcome == STRIP_STEP_FAILED)
            undo_replacement(job, options.verbose_output);
        return false;
    }
    if (!name_reaches(held.fd, held.name, job->made)) {
        job->dest_made = false;
        return refuse_replaced(dest.name);
    }
    return true;
}

// Owner and group first, then the mode: changing the owner may clear set-user-ID and
// set-group-ID bits, which the mode then puts back. Both act on the file made.
bool apply_attributes(const install_job &job)
{
    const char *dest_name = job.dest.name;
    const made_file &made = job.made;
    if ((settings.new_owner != static_cast<uid_t>(-1) || settings.new_group != static_cast<gid_t>(-1))
        && made_file_chown(made, settings.new_owner, settings.new_group) != 0) {
        diagnose(0, errno, _("cannot change ownership of %s"), quote_file_name(dest_name));
        return false;
    }
    if (made_file_chmod(made, settings.file_mode) != 0) {
        report_mode_failure(made, _("cannot change permissions of %s"), quote_file_name(dest_name));
        return false;
    }
    return true;
}

} // namespace

bool install_one_file(const char *source, const destination &dest)
{
    struct stat source_status;
    if (options.keep_times && stat(source, &source_status) != 0) {
        diagnose(0, errno, _("cannot stat %s"), quote_file_name(source));
        return false;
    }

    // From here on the destination is reached through job.made only: the copy's own, or
    // in compare mode that of the destination compared, which is not replaced. A copy
    // holds the termination signals until the job goes, finished or not.
    install_job job(source, dest, &options);
    // A copy to be stripped gets its data when the strip program's private name is
    // settled: the source's bytes go once, to the file made or to a private copy (with
    // --debug the engine still copies them, so that its line tells how).
    job.copy_data = !settings.strip_requested || options.debug_report;
    std::optional<strip_dir> strip_place; // after the job: it goes before the section ends
    if (!settings.compare_first || copy_needed(source, dest, &job.made)) {
        begin_replacement(&job);
        // The strip program's directory comes first: where it cannot be made, nothing
        // has changed yet.
        if (settings.strip_requested && !make_strip_dir(dest.name, &strip_place.emplace()))
            return false;
        if (!copy_file(&job))
            return false;
    }
    // -s never comes with -C: a file to strip is always a copy, in its section.
    if (settings.strip_requested) {
        const bool stripped = strip_made_file(&job, &*strip_place);
        strip_place.reset();
        if (!stripped)
            return false;
    }

    // The engine gave a regular copy its times already; stripping rewrote the file, and
    // other file types are left to us.
    if (options.keep_times && (settings.strip_requested || !S_ISREG(source_status.st_mode))) {
        const struct timespec times[2] = {source_status.st_atim, source_status.st_mtim};
        if (made_file_set_times(job.made, times) != 0) {
            diagnose(0, errno, _("cannot set timestamps for %s"), quote_file_name(dest.name));
            return false;
        }
    }

    return apply_attributes(job);
}

bool install_into_directory(const char *source, int position, const char *target_dir, int *target_dir_fd)
{
    size_t name_start;
    owned_string full_name(join_file_name(target_dir, final_component(source), &name_start));

    // With -D and a missing -t directory, the first source makes the directory (the
    // ancestors of its destination) and opens it for all sources.
    if (*target_dir_fd == -1 && position == 0 && make_leading_dirs(source, full_name.get(), true)) {
        int fd = open_off_stdio(target_dir, O_PATH | O_DIRECTORY);
        if (fd < 0)
            diagnose(0, errno, _("cannot open %s"), quote_file_name(target_dir));
        else
            *target_dir_fd = fd;
    }
    if (*target_dir_fd == -1)
        return false;

    return install_one_file(source, {full_name.get(), *target_dir_fd, full_name.get() + name_start});
}
