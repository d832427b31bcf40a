// SPDX-License-Identifier: MIT
// The copy engine: one source file copied to one destination name. copy_file follows a
// fixed decision flow (examine the source, examine the destination, refuse what would
// lose data, back up or remove the old destination, announce, create by file type,
// remember, or undo), so that the road of one file reads top to bottom below.
#include "copy.hpp"

#include "acl_mode.hpp"
#include "alloc.hpp"
#include "backup.hpp"
#include "copy_regular.hpp"
#include "created_files.hpp"
#include "fdio.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "made_file.hpp"
#include "quote.hpp"
#include "signals.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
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

bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The permission bits a new fifo, device or socket node is made with, whatever the
// source's own bits are: node_mode, which is either all the node needs (nothing has to
// change them by name later) or only its owner's bits (until it is finished nobody else
// may open it).
mode_t node_bits(const copy_options *options)
{
    return static_cast<mode_t>(options->node_mode) & 0777;
}

// Whether a node made under dest_relative may have taken extended ACL entries from its
// directory's default ACL (true also when that cannot be told).
bool node_may_inherit_acl(int dest_dir_fd, const char *dest_relative)
{
    held_parent parent;
    return !hold_parent(dest_dir_fd, dest_relative, &parent) || directory_has_default_acl(parent.fd) != 0;
}

// Creates a fifo, device or socket node like the source, with node_bits.
bool make_special_node(const char *source_name, const char *dest_name, int dest_dir_fd, const char *dest_relative,
                       const struct stat &source_status, const copy_options *options)
{
    mode_t type = source_status.st_mode & S_IFMT;
    mode_t permissions = node_bits(options);
    if (S_ISFIFO(type)) {
        // mknodat makes fifos on every file system we meet; mkfifoat is the portable
        // spelling, tried when the first is refused.
        if (mknodat(dest_dir_fd, dest_relative, type | permissions, 0) == 0
            || mkfifoat(dest_dir_fd, dest_relative, permissions) == 0)
            return true;
        diagnose(0, errno, _("cannot create fifo %s"), quote_file_name(dest_name));
        return false;
    }
    if (S_ISCHR(type) || S_ISBLK(type) || S_ISSOCK(type)) {
        if (mknodat(dest_dir_fd, dest_relative, type | permissions, source_status.st_rdev) == 0)
            return true;
        diagnose(0, errno, _("cannot create special file %s"), quote_file_name(dest_name));
        return false;
    }
    diagnose(0, 0, _("%s has unknown file type"), quote_file_name(source_name));
    return false;
}

// Puts the old destination back after a failed creation; the backup replaces whatever
// the failed attempt left under the destination name.
void undo_backup(const char *dest_name, int dest_dir_fd, const char *relative, const char *dest_backup,
                 const char *backup_relative, const copy_options *options)
{
    if (renameat(dest_dir_fd, backup_relative, dest_dir_fd, relative) != 0) {
        diagnose(0, errno, _("cannot un-backup %s"), quote_file_name(dest_name));
        return;
    }
    if (options->verbose_output)
        printf(_("%s -> %s (unbackup)\n"), quote_file_name_n(0, dest_backup), quote_file_name_n(1, dest_name));
}

} // namespace

replacement_section::replacement_section(const char *dest_name, int dir_fd, const char *dest_relative)
    : dest_name(dest_name), dir_fd(dir_fd), relative(*dest_relative != '\0' ? dest_relative : ".")
{
    begin_critical_section();
}

replacement_section::~replacement_section()
{
    int sig = end_critical_section();
    if (sig != 0) {
        if (backup != nullptr) {
            if (renameat(dir_fd, backup, dir_fd, relative) != 0)
                diagnose(0, errno, _("cannot un-backup %s"), quote_file_name(dest_name));
        } else if (made) {
            // A name that leads elsewhere by now is not ours to remove.
            struct stat now;
            bool ours = file == nullptr || !file->fd
                        || (fstatat(dir_fd, relative, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, file->status));
            if (ours && unlinkat(dir_fd, relative, 0) != 0 && errno != ENOENT)
                diagnose(0, errno, _("cannot remove %s"), quote_file_name(dest_name));
        }
        end_by_signal(sig);
    }
    free(backup_name);
}

void report_copy(const char *source, const char *destination, const char *backup)
{
    printf("%s -> %s", quote_file_name_n(0, source), quote_file_name_n(1, destination));
    if (backup != nullptr)
        printf(_(" (backup: %s)"), quote_file_name(backup));
    putchar('\n');
}

bool same_file_allowed(const char *source_name, int dest_dir_fd, const char *dest_relative, const copy_options *options)
{
    // The statuses the caller compared followed the source's links; what matters here
    // is what the two names themselves are.
    struct stat ls, ld;
    if (lstat(source_name, &ls) != 0 || fstatat(dest_dir_fd, dest_relative, &ld, AT_SYMLINK_NOFOLLOW) != 0)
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
        return !same_directory_entry(AT_FDCWD, source_name, dest_dir_fd, dest_relative);
    }

    // Removing a destination link never touches its target, the source.
    if (dest_link)
        return true;
    // A second hard link of the source can go; the source's own entry cannot.
    if (same_inode(ls, ld) && ld.st_nlink > 1
        && !same_directory_entry(AT_FDCWD, source_name, dest_dir_fd, dest_relative))
        return true;
    return !source_link && !dest_link && !same_inode(ls, ld);
}

bool backup_would_destroy_source(const char *source_name, int dest_dir_fd, const char *dest_relative,
                                 const struct stat *source_status)
{
    const char *s = final_component(source_name);
    const char *d = final_component(dest_relative);
    const char *x = simple_backup_suffix;
    size_t s_len = strlen(s), d_len = strlen(d), x_len = strlen(x);
    if (s_len != d_len + x_len || memcmp(s, d, d_len) != 0 || memcmp(s + d_len, x, x_len) != 0)
        return false;

    owned_string backup_name = concatenation(dest_relative, strlen(dest_relative), x);
    struct stat backup_status;
    return fstatat(dest_dir_fd, backup_name.get(), &backup_status, 0) == 0 && same_inode(backup_status, *source_status);
}

bool copy_file(const char *source_name, const char *dest_name, int dest_dir_fd, const char *dest_relative,
               int dest_state, const copy_options *options, bool *copied_into_self, made_file *made,
               replacement_section *section)
{
    valid_options(options);
    *copied_into_self = false;
    // fstatat, utimensat and renameat get "." for an empty relative name (the directory
    // itself); removal and creation keep the name as given.
    const char *relative = *dest_relative != '\0' ? dest_relative : ".";

    struct stat source_status;
    if (fstatat(AT_FDCWD, source_name, &source_status, 0) != 0) {
        diagnose(0, errno, _("cannot stat %s"), quote_file_name(source_name));
        return false;
    }
    if (S_ISDIR(source_status.st_mode)) {
        diagnose(0, 0, _("omitting directory %s"), quote_file_name(source_name));
        return false;
    }

    bool is_new_destination = false;
    bool dest_exists = false;
    struct stat dest_status;
    if (dest_state > 0) {
        is_new_destination = true;
    } else if (fstatat(dest_dir_fd, relative, &dest_status, AT_SYMLINK_NOFOLLOW) == 0) {
        dest_exists = true;
    } else if (errno == ENOENT) {
        is_new_destination = true;
    } else if (errno != ELOOP) {
        // ELOOP leaves the question open; copy_regular_file opens or removes the name.
        diagnose(0, errno, _("cannot stat %s"), quote_file_name(dest_name));
        return false;
    }

    // Where the part relative to dest_dir_fd starts in the full names of the destination
    // and its backup (dest_relative is the tail of dest_name).
    size_t prefix_length = strlen(dest_name) - strlen(dest_relative);
    made_file own_made; // before own_section, which may look at it as it ends
    if (made == nullptr)
        made = &own_made;
    std::optional<replacement_section> own_section;
    if (section == nullptr)
        section = &own_section.emplace(dest_name, dest_dir_fd, dest_relative);

    if (dest_exists) {
        if (same_inode(source_status, dest_status) && !same_file_allowed(source_name, dest_dir_fd, relative, options)) {
            diagnose(0, 0, _("%s and %s are the same file"), quote_file_name_n(0, source_name),
                     quote_file_name_n(1, dest_name));
            return false;
        }
        if (S_ISDIR(dest_status.st_mode)) {
            diagnose(0, 0, _("cannot overwrite directory %s with non-directory"), quote_file_name(dest_name));
            return false;
        }
        // Numbered backups keep every earlier copy, so overwriting one made in this run
        // loses nothing.
        if (options->backup_type != numbered_backups
            && was_created(options->created_files, dest_relative, &dest_status)) {
            diagnose(0, 0, _("will not overwrite just-created %s with %s"), quote_file_name_n(0, dest_name),
                     quote_file_name_n(1, source_name));
            return false;
        }

        if (options->backup_type != no_backups) {
            if (options->backup_type != numbered_backups
                && backup_would_destroy_source(source_name, dest_dir_fd, dest_relative, &source_status)) {
                diagnose(0, 0, _("backing up %s might destroy source;  %s not copied"), quote_file_name_n(0, dest_name),
                         quote_file_name_n(1, source_name));
                return false;
            }
            owned_string backup(rename_to_backup(dest_dir_fd, dest_relative, options->backup_type));
            if (backup) {
                section->backup_name = concatenation(dest_name, prefix_length, backup.get()).release();
                section->backup = section->backup_name + prefix_length;
            } else if (errno != ENOENT) {
                diagnose(0, errno, _("cannot backup %s"), quote_file_name(dest_name));
                return false;
            }
            // Moved aside, or vanished meanwhile: either way the name is free now.
            is_new_destination = true;
        } else {
            if (unlinkat(dest_dir_fd, dest_relative, 0) != 0 && errno != ENOENT) {
                diagnose(0, errno, _("cannot remove %s"), quote_file_name(dest_name));
                return false;
            }
            is_new_destination = true;
            if (options->verbose_output)
                printf(_("removed %s\n"), quote_file_name(dest_name));
        }
    }

    // Never write through a symbolic link that an earlier source of this run made.
    if (options->created_files != nullptr && options->backup_type == no_backups) {
        struct stat link_status;
        bool known = dest_exists;
        if (known)
            link_status = dest_status;
        else
            known = fstatat(dest_dir_fd, relative, &link_status, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISLNK(link_status.st_mode) && was_created(options->created_files, dest_relative, &link_status)) {
            diagnose(0, 0, _("will not copy %s through just-created symlink %s"), quote_file_name_n(0, source_name),
                     quote_file_name_n(1, dest_name));
            return false;
        }
    }

    if (options->verbose_output)
        report_copy(source_name, dest_name, section->backup_name);

    // Everything after the creation acts on the new file through a descriptor of it.
    bool regular = S_ISREG(source_status.st_mode);
    bool created = regular
                       ? copy_regular_file(source_name, dest_name, dest_dir_fd, dest_relative, options, &source_status,
                                           &is_new_destination, made)
                       : make_special_node(source_name, dest_name, dest_dir_fd, dest_relative, source_status, options);
    section->made = regular ? is_new_destination : created;
    if (!created) {
        if (section->backup != nullptr) {
            undo_backup(dest_name, dest_dir_fd, relative, section->backup_name, section->backup, options);
            section->backup = nullptr; // back in place, or beyond repair: as a failed copy leaves it
            section->made = false;
        }
        return false;
    }
    // A node cannot be made and opened in one call: reopen the name, and finish it only
    // when it is still the node made just now. Whatever else stands there now is left
    // alone, and so is the backup.
    if (!regular
        && !reopen_made_file(dest_dir_fd, dest_relative, source_status.st_mode & S_IFMT, source_status.st_rdev, made)) {
        diagnose(0, 0, _("skipping file %s, as it was replaced while being copied"), quote_file_name(dest_name));
        section->made = false; // what stands there now is not of this call's making
        section->backup = nullptr;
        return false;
    }
    section->file = made;
    made->name = dest_name;

    record_created(options->created_files, dest_relative, &made->status);
    if (regular)
        return true; // copy_regular_file has given it its times and mode

    if (options->keep_times) {
        const struct timespec times[2] = {source_status.st_atim, source_status.st_mtim};
        if (made_file_set_times(*made, times) != 0)
            diagnose(0, errno, _("preserving times for %s"), quote_file_name(dest_name));
    }
    // The bits given at creation stand unless the directory passed on extended entries.
    const mode_t bits = node_bits(options);
    if (((made->status.st_mode & 07777) != bits || node_may_inherit_acl(dest_dir_fd, dest_relative))
        && made_file_set_mode_with_acl(*made, bits) != 0) {
        diagnose(0, errno, _("setting permissions for %s"), quote_word(dest_name));
        return false;
    }
    return true;
}
