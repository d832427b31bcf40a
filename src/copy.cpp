// SPDX-License-Identifier: MIT
// The copy engine: one source file copied to one destination name. copy_file takes its
// steps on the install job in a fixed order (examine the source and the destination,
// refuse what would lose data, back up or remove the old destination, announce, create
// by file type and remember, or undo, then finish a node), defined at the end of this
// file in that order, so that the road of one file reads top to bottom.
#include "copy.hpp"

#include "acl_mode.hpp"
#include "alloc.hpp"
#include "backup.hpp"
#include "copy_regular.hpp"
#include "created_files.hpp"
#include "fdio.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "inode.hpp"
#include "made_file.hpp"
#include "quote.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

// A new string: a followed by b.
owned_string concatenation(const char *a, size_t a_length, const char *b)
{
    const size_t b_length = strlen(b);
    char *s = static_cast<char *>(alloc_or_die(a_length + b_length + 1));
    memcpy(s, a, a_length);
    memcpy(s + a_length, b, b_length + 1);
    return owned_string(s);
}

// The permission bits a new fifo, device or socket node is made with, whatever the
// source's own bits are: node_mode, which is either all the node needs (nothing has to
// change them by name later) or only its owner's bits (until it is finished nobody else
// may open it).
mode_t node_bits(const copy_options *options)
{
    return static_cast<mode_t>(options->node_mode) & 0777;
}

// Whether a node made as dest may have taken extended ACL entries from its directory's
// default ACL (true also when that cannot be told).
bool node_may_inherit_acl(const destination &dest)
{
    held_parent parent;
    return !hold_parent(dest.dir_fd, dest.relative, &parent) || directory_has_default_acl(parent.fd) != 0;
}

// Creates a fifo, device or socket node like the source, with node_bits.
bool make_special_node(const char *source_name, const destination &dest, const struct stat &source_status,
                       const copy_options *options)
{
    mode_t type = source_status.st_mode & S_IFMT;
    mode_t permissions = node_bits(options);
    if (S_ISFIFO(type)) {
        // mknodat makes fifos on every file system we meet; mkfifoat is the portable
        // spelling, tried when the first is refused.
        if (mknodat(dest.dir_fd, dest.relative, type | permissions, 0) == 0
            || mkfifoat(dest.dir_fd, dest.relative, permissions) == 0)
            return true;
        diagnose(0, errno, _("cannot create fifo %s"), quote_file_name(dest.name));
        return false;
    }
    if (S_ISCHR(type) || S_ISBLK(type) || S_ISSOCK(type)) {
        if (mknodat(dest.dir_fd, dest.relative, type | permissions, source_status.st_rdev) == 0)
            return true;
        diagnose(0, errno, _("cannot create special file %s"), quote_file_name(dest.name));
        return false;
    }
    diagnose(0, 0, _("%s has unknown file type"), quote_file_name(source_name));
    return false;
}

} // namespace

void report_copy(const char *source, const char *destination, const char *backup)
{
    printf("%s -> %s", quote_file_name_n(0, source), quote_file_name_n(1, destination));
    if (backup != nullptr)
        printf(_(" (backup: %s)"), quote_file_name(backup));
    putchar('\n');
}

bool same_file_allowed(const char *source_name, const destination &dest, const copy_options *options)
{
    // The statuses the caller compared followed the source's links; what matters here
    // is what the two names themselves are.
    const char *relative = status_name(dest);
    struct stat ls, ld;
    if (lstat(source_name, &ls) != 0 || fstatat(dest.dir_fd, relative, &ld, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    bool source_link = S_ISLNK(ls.st_mode);
    bool dest_link = S_ISLNK(ld.st_mode);
    if (source_link && dest_link)
        return true;

    if (options->backup_type != no_backups) {
        // The backup moves the destination entry aside first, so only one entry named
        // twice, or a link whose target the backup would take away, is unsafe.
        if (!same_inode(ls, ld))
            return !(source_link && !dest_link);
        return !same_directory_entry(AT_FDCWD, source_name, dest.dir_fd, relative);
    }

    // Removing a destination link never touches its target, the source.
    if (dest_link)
        return true;
    // A second hard link of the source can go; the source's own entry cannot.
    if (same_inode(ls, ld) && ld.st_nlink > 1 && !same_directory_entry(AT_FDCWD, source_name, dest.dir_fd, relative))
        return true;
    return !source_link && !dest_link && !same_inode(ls, ld);
}

bool backup_would_destroy_source(const char *source_name, const destination &dest, const struct stat *source_status)
{
    const char *s = final_component(source_name);
    const char *d = final_component(dest.relative);
    const char *x = simple_backup_suffix;
    size_t s_len = strlen(s), d_len = strlen(d), x_len = strlen(x);
    if (s_len != d_len + x_len || memcmp(s, d, d_len) != 0 || memcmp(s + d_len, x, x_len) != 0)
        return false;

    owned_string backup_name = concatenation(dest.relative, strlen(dest.relative), x);
    struct stat backup_status;
    return fstatat(dest.dir_fd, backup_name.get(), &backup_status, 0) == 0 && same_inode(backup_status, *source_status);
}

// ---- copy_file, step by step ----

namespace
{

// The source (links followed; a directory is refused), then the destination itself.
// False after a reported failure.
bool examine(install_job *job)
{
    if (fstatat(AT_FDCWD, job->source_name, &job->source_status, 0) != 0) {
        diagnose(0, errno, _("cannot stat %s"), quote_file_name(job->source_name));
        return false;
    }
    if (S_ISDIR(job->source_status.st_mode)) {
        diagnose(0, 0, _("omitting directory %s"), quote_file_name(job->source_name));
        return false;
    }
    if (fstatat(job->dest.dir_fd, status_name(job->dest), &job->dest_status, AT_SYMLINK_NOFOLLOW) == 0) {
        job->dest_exists = true;
    } else if (errno == ENOENT) {
        job->is_new_destination = true;
    } else if (errno != ELOOP) {
        // ELOOP leaves the question open; copy_regular_file opens or removes the name.
        diagnose(0, errno, _("cannot stat %s"), quote_file_name(job->dest.name));
        return false;
    }
    return true;
}

// Refuses, before anything changes, a copy that would lose data or write through a link
// of this run's making. False after a reported failure.
bool refuse_unsafe(const install_job &job)
{
    const char *source_name = job.source_name;
    const destination &dest = job.dest;
    const copy_options *options = job.options;
    if (job.dest_exists) {
        const struct stat &dest_status = job.dest_status;
        if (same_inode(job.source_status, dest_status) && !same_file_allowed(source_name, dest, options)) {
            diagnose(0, 0, _("%s and %s are the same file"), quote_file_name_n(0, source_name),
                     quote_file_name_n(1, dest.name));
            return false;
        }
        if (S_ISDIR(dest_status.st_mode)) {
            diagnose(0, 0, _("cannot overwrite directory %s with non-directory"), quote_file_name(dest.name));
            return false;
        }
        // Numbered backups keep every earlier copy, so overwriting one made in this run
        // loses nothing.
        if (options->backup_type != numbered_backups
            && was_created(options->created_files, dest.relative, &dest_status)) {
            diagnose(0, 0, _("will not overwrite just-created %s with %s"), quote_file_name_n(0, dest.name),
                     quote_file_name_n(1, source_name));
            return false;
        }
        if (options->backup_type != no_backups && options->backup_type != numbered_backups
            && backup_would_destroy_source(source_name, dest, &job.source_status)) {
            diagnose(0, 0, _("backing up %s might destroy source;  %s not copied"), quote_file_name_n(0, dest.name),
                     quote_file_name_n(1, source_name));
            return false;
        }
    }

    // Never write through a symbolic link that an earlier source of this run made.
    if (options->created_files != nullptr && options->backup_type == no_backups) {
        struct stat link_status;
        bool known = job.dest_exists;
        if (known)
            link_status = job.dest_status;
        else
            known = fstatat(dest.dir_fd, status_name(dest), &link_status, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISLNK(link_status.st_mode) && was_created(options->created_files, dest.relative, &link_status)) {
            diagnose(0, 0, _("will not copy %s through just-created symlink %s"), quote_file_name_n(0, source_name),
                     quote_file_name_n(1, dest.name));
            return false;
        }
    }
    return true;
}

// Moves an existing destination to its backup name, which the job then holds, or
// removes it. False after a reported failure.
bool clear_destination(install_job *job)
{
    if (!job->dest_exists)
        return true;
    const destination &dest = job->dest;
    const copy_options *options = job->options;
    if (options->backup_type != no_backups) {
        if (!rename_to_backup(dest, options->backup_type, &job->backup) && errno != ENOENT) {
            diagnose(0, errno, _("cannot backup %s"), quote_file_name(dest.name));
            return false;
        }
        // Moved aside, or vanished meanwhile: either way the name is free now.
        job->is_new_destination = true;
        return true;
    }
    if (unlinkat(dest.dir_fd, dest.relative, 0) != 0 && errno != ENOENT) {
        diagnose(0, errno, _("cannot remove %s"), quote_file_name(dest.name));
        return false;
    }
    job->is_new_destination = true;
    if (options->verbose_output)
        printf(_("removed %s\n"), quote_file_name(dest.name));
    return true;
}

// Makes the destination by the source's type and holds it in job->made, remembered as
// made in this run; a regular copy gets its data unless job->copy_data is false (then
// job->data_source holds the source for them). A failure puts the backup back. False
// after a reported failure.
bool create_by_type(install_job *job)
{
    const destination &dest = job->dest;
    const struct stat &source_status = job->source_status;
    made_file *made = &job->made;
    // Everything after the creation acts on the new file through a descriptor of it.
    bool created;
    if (S_ISREG(source_status.st_mode)) {
        regular_copy copy(job->source_name, dest, &source_status, job->is_new_destination);
        copy.copy_data = job->copy_data;
        copy.made = made;
        created = copy_regular_file(&copy, job->options);
        job->dest_made = copy.created;
        job->data_source = std::move(copy.data_source);
    } else {
        created = job->dest_made = make_special_node(job->source_name, dest, source_status, job->options);
    }
    // A failed copy leaves its own file (held in made when it could be), which the undo
    // tells from another's.
    if (!created) {
        if (job->backup.relative != nullptr)
            undo_replacement(job, job->options->verbose_output);
        return false;
    }
    // A node cannot be made and opened in one call: reopen the name, and finish it only
    // when it is still the node made just now. Whatever else stands there now is left
    // alone; the backup goes back only where nothing does.
    if (!S_ISREG(source_status.st_mode)
        && !reopen_made_file(dest.dir_fd, dest.relative, source_status.st_mode & S_IFMT, source_status.st_rdev, made)) {
        diagnose(0, 0, _("skipping file %s, as it was replaced while being copied"), quote_file_name(dest.name));
        job->dest_made = false; // what stands there now is not of this call's making
        if (job->backup.relative != nullptr)
            undo_replacement(job, job->options->verbose_output);
        return false;
    }
    record_created(job->options->created_files, dest.relative, &made->status);
    return true;
}

// A node's times (on request) and mode; copy_regular_file has given a regular copy both.
bool finish(const install_job &job)
{
    if (S_ISREG(job.source_status.st_mode))
        return true;
    const struct timespec times[2] = {job.source_status.st_atim, job.source_status.st_mtim};
    // The bits given at creation stand unless the directory passed on extended entries.
    const mode_t bits = node_bits(job.options);
    const bool exact = (job.made.status.st_mode & 07777) == bits && !node_may_inherit_acl(job.dest);
    return finish_made_file(job.made, job.options->keep_times ? times : nullptr, bits, exact);
}

} // namespace

bool copy_file(install_job *job)
{
    const copy_options *options = job->options;
    valid_options(options);
    if (!examine(job))
        return false;
    begin_replacement(job);
    if (!refuse_unsafe(*job) || !clear_destination(job))
        return false;
    if (options->verbose_output)
        report_copy(job->source_name, job->dest.name, job->backup.full.get());
    return create_by_type(job) && finish(*job);
}
