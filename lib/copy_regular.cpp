// SPDX-License-Identifier: MIT
// One regular file's copy. copy_regular_file opens the source, opens or makes the
// destination, and moves the data by the cheapest means that works: a clone of the
// source's storage, or the data mover (lib/transfer) with a plan of buffer, scan and
// holes chosen here. Then come the times, the mode, the hand-out of the new file, the
// closing and the --debug line, in that order.
#include "copy_regular.hpp"

#include "acl_mode.hpp"
#include "fdio.hpp"
#include "frame.hpp"
#include "inode.hpp"
#include "made_file.hpp"
#include "quote.hpp"
#include "transfer.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

// ---- what --debug reports ----

static const char *offload_word(debug_word w)
{
    switch (w) {
    case DEBUG_NO:
        return "no";
    case DEBUG_YES:
        return "yes";
    case DEBUG_AVOIDED:
        return "avoided";
    case DEBUG_UNSUPPORTED:
        return "unsupported";
    default:
        return "unknown";
    }
}

static const char *sparse_word(debug_word w)
{
    switch (w) {
    case DEBUG_NO:
        return "no";
    case DEBUG_YES:
        return "zeros";
    case DEBUG_SEEK_HOLE:
        return "SEEK_HOLE";
    default:
        return "unknown";
    }
}

// ---- the destination and the data ----

// Opening steps for the destination: an existing name is opened (or removed when it
// cannot be) unless known_new, else the file is made exclusively, which sets *made.
// -1 after a reported failure.
static int open_destination(const destination &dest, const copy_options *options, bool known_new, bool *made)
{
    if (!known_new) {
        // Never through a final symbolic link: a link found here is removed below and the
        // file made exclusively, as when the link was there from the start.
        int fd = openat_off_stdio(dest.dir_fd, dest.relative, O_RDWR | O_TRUNC | O_NOFOLLOW);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT && options->remove_unopenable_destination) {
            if (unlinkat(dest.dir_fd, dest.relative, 0) == 0) {
                if (options->verbose_output)
                    printf(_("removed %s\n"), quote_file_name(dest.name));
            } else if (errno != ENOENT) {
                diagnose(0, errno, _("cannot remove %s"), quote_file_name(dest.name));
                return -1;
            }
            // Gone already (ENOENT): nothing was removed here, so nothing is announced.
        }
    }

    // Readable too: the strip step copies the file made out of this descriptor.
    int fd = openat_off_stdio(dest.dir_fd, dest.relative, O_RDWR | O_CREAT | O_EXCL,
                              static_cast<mode_t>(options->explicit_mode) & (S_IRWXU | S_IRWXG | S_IRWXO));
    if (fd >= 0) {
        *made = true;
        return fd;
    }
    int error = errno;
    if (error == EEXIST) {
        // Something appeared under the name: a symbolic link is never written through.
        char byte;
        if (readlinkat(dest.dir_fd, dest.relative, &byte, 1) >= 0) {
            diagnose(0, 0, _("not writing through dangling symlink %s"), quote_file_name(dest.name));
            return -1;
        }
    }
    size_t length = strlen(dest.name);
    if (error == EISDIR && length > 0 && dest.name[length - 1] == '/')
        error = ENOTDIR; // "dir/" cannot become a regular file: the slash is what is wrong
    diagnose(0, error, _("cannot create regular file %s"), quote_file_name(dest.name));
    return -1;
}

// Which way holes are found in the source. A file system with only the generic seeks
// reports one extent from 0 to the end for every file; when the block count says the
// source is sparse and the seeks find no hole, runs of zeros are looked for instead.
// Sets plan's scan and first_data; false after a reported failure.
static bool choose_scan(const copy_ends &ends, const struct stat *source, scan_plan *plan)
{
    plan->scan = SCAN_PLAIN;
    if (!S_ISREG(source->st_mode) || source->st_blocks >= source->st_size / 512)
        return true;
    plan->first_data = lseek(ends.source_fd, 0, SEEK_DATA);
    if (plan->first_data >= 0) {
        plan->scan = SCAN_EXTENTS;
        if (plan->first_data == 0) {
            off_t hole = lseek(ends.source_fd, 0, SEEK_HOLE);
            if (hole < 0)
                return seek_failed(ends.source_name);
            if (hole >= source->st_size) {
                if (lseek(ends.source_fd, 0, SEEK_SET) < 0)
                    return seek_failed(ends.source_name);
                plan->scan = SCAN_ZEROS;
            }
        }
    } else if (errno == ENXIO) {
        plan->scan = SCAN_EXTENTS; // one big hole
    } else if (errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) {
        plan->scan = SCAN_ZEROS; // no SEEK_DATA in this file system, or in this kernel
    } else {
        return seek_failed(ends.source_name);
    }
    return true;
}

// The data steps: clone, or sizes, scan and copy. *dest gets the destination's status
// and *have_dest whether it was taken (a clone may finish without it). False after a
// reported failure.
static bool transfer_data(copy_ends ends, const copy_options *options, const struct stat *source, struct stat *dest,
                          bool *have_dest)
{
    *have_dest = false;
    if (options->reflink_mode != REFLINK_NEVER) {
        // The destination's device is needed to know a refusal ahead; where none from this
        // source is known, or the status cannot be had, the clone is tried as always.
        if (known_refusal(REFUSES_CLONE, source->st_dev, 0, true))
            *have_dest = fstat(ends.dest_fd, dest) == 0;
        if (*have_dest && known_refusal(REFUSES_CLONE, source->st_dev, dest->st_dev)) {
            ends.report->reflink = DEBUG_UNSUPPORTED;
        } else if (ioctl(ends.dest_fd, FICLONE, ends.source_fd) == 0) {
            ends.report->reflink = DEBUG_YES;
            return true;
        } else if (errno == EIO || errno == ENOMEM || errno == ENOSPC || errno == EDQUOT) {
            diagnose(0, errno, _("failed to clone %s from %s"), quote_file_name_n(0, ends.dest_name),
                     quote_file_name_n(1, ends.source_name));
            return false;
        } else {
            const int refusal = errno;
            ends.report->reflink = DEBUG_UNSUPPORTED;
            if (!*have_dest && fstat(ends.dest_fd, dest) == 0)
                *have_dest = true;
            if (*have_dest)
                remember_refusal(REFUSES_CLONE, refusal, source->st_dev, dest->st_dev);
        }
    }
    if (!*have_dest) {
        if (fstat(ends.dest_fd, dest) != 0) {
            diagnose(0, errno, _("cannot fstat %s"), quote_file_name(ends.dest_name));
            return false;
        }
        *have_dest = true;
    }
    ends.source_dev = source->st_dev;
    ends.dest_dev = dest->st_dev;

    scan_plan plan;
    plan.buffer_size = preferred_io_size(dest);
    plan.hole_size = block_size_usable(dest) ? static_cast<size_t>(dest->st_blksize) : 512;
    if (!choose_scan(ends, source, &plan))
        return false;
    plan.make_holes = S_ISREG(dest->st_mode) && plan.scan != SCAN_PLAIN;
    // A file smaller than one buffer is read in one go: read-ahead advice cannot help it.
    bool small = S_ISREG(source->st_mode) && static_cast<uintmax_t>(source->st_size) < plan.buffer_size;
    if (!small)
        posix_fadvise(ends.source_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!plan.make_holes) {
        plan.buffer_size = plain_buffer_size(source, plan.buffer_size, small);
        plan.hole_size = 0;
    }
    plan.source_size = source->st_size;
    plan.allow_kernel = options->reflink_mode != REFLINK_NEVER;
    return copy_by_scan(ends, plan);
}

// The directory last asked about, by its device and inode (a descriptor number may name
// another directory by the next file), and whether new files there may inherit extended
// ACL entries (it has a default ACL, or that could not be told). Asked once per
// directory: the files of a run mostly go into one.
static struct {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool may_inherit = true;
} acl_directory;

static bool directory_may_pass_acl(int dir_fd)
{
    struct stat dir;
    if (fstat(dir_fd, &dir) != 0)
        return true; // not known, so it may
    if (!acl_directory.known || acl_directory.device != dir.st_dev || acl_directory.inode != dir.st_ino) {
        acl_directory.known = true;
        acl_directory.device = dir.st_dev;
        acl_directory.inode = dir.st_ino;
        acl_directory.may_inherit = directory_has_default_acl(dir_fd) != 0;
    }
    return acl_directory.may_inherit;
}

// Whether the file just made exclusively as dest already has exactly `mode` and
// cannot carry extended ACL entries, so that writing the access ACL would change nothing:
// its status shows the mode (the umask took nothing), and the directory has no default
// ACL to inherit from. A name with a slash sits in another directory: not known, false.
static bool mode_already_exact(const struct stat *status, mode_t mode, const destination &dest)
{
    return (status->st_mode & 07777) == mode && dest.dir_fd != AT_FDCWD && strchr(dest.relative, '/') == nullptr
           && !directory_may_pass_acl(dest.dir_fd);
}

// Closes fd, reporting a failure under name. False when it failed.
static bool close_reporting(unique_fd *fd, const char *name)
{
    if (!*fd || fd->reset() == 0)
        return true;
    diagnose(0, errno, _("failed to close %s"), quote_file_name(name));
    return false;
}

// Gives copy->made a descriptor of the destination (dest_fd) of its own (close-on-exec,
// off the standard descriptors) and the destination's status (known, when not null);
// without copy_data copy->data_source gets one of source_fd, the source of the data
// still to come. False after a reported failure.
static bool hand_out(int dest_fd, int source_fd, const struct stat *known, regular_copy *copy)
{
    made_file *made = copy->made;
    // A status taken of this descriptor before the data went in shows the identity and
    // type the finishing steps go by as well as a new one would.
    if (known != nullptr) {
        made->status = *known;
    } else if (fstat(dest_fd, &made->status) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(copy->dest.name));
        return false;
    }
    made->path_only = false;
    made->fd.reset(fcntl(dest_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!made->fd) {
        diagnose(0, errno, _("cannot duplicate the descriptor of %s"), quote_file_name(copy->dest.name));
        return false;
    }
    if (!copy->copy_data) {
        copy->data_source.reset(fcntl(source_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!copy->data_source) {
            diagnose(0, errno, _("cannot duplicate the descriptor of %s"), quote_file_name(copy->source_name));
            return false;
        }
    }
    return true;
}

bool copy_regular_file(regular_copy *copy, const copy_options *options)
{
    const char *source_name = copy->source_name;
    const destination &dest = copy->dest;
    const struct stat *source_status = copy->source_status;
    made_file *made = copy->made;
    transfer_report report;
    report.reflink = options->reflink_mode == REFLINK_NEVER ? DEBUG_NO : DEBUG_UNKNOWN;
    copy->created = false; // until this call makes the file

    unique_fd source_fd(open_off_stdio(source_name, O_RDONLY));
    if (!source_fd) {
        diagnose(0, errno, _("cannot open %s for reading"), quote_file_name(source_name));
        return false;
    }

    bool ok = false;
    made_file held; // the destination, once open
    held.name = dest.name;
    struct stat source, dest_status;
    if (fstat(source_fd.get(), &source) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(source_name));
    } else if (!same_inode(source, *source_status)) {
        diagnose(0, 0, _("skipping file %s, as it was replaced while being copied"), quote_file_name(source_name));
    } else {
        held.fd.reset(open_destination(dest, options, copy->is_new_destination, &copy->created));
        copy_ends ends = {source_fd.get(), held.fd.get(), source_name, dest.name, source.st_dev, 0, &report};
        bool have_dest = false;
        // Without copy_data the file is only made: the caller brings the data, from the
        // source handed out with it.
        bool moved = false;
        if (held.fd && copy->copy_data) {
            moved = transfer_data(ends, options, &source, &dest_status, &have_dest);
        } else if (held.fd) {
            moved = have_dest = fstat(held.fd.get(), &dest_status) == 0;
            if (!moved)
                diagnose(0, errno, _("cannot fstat %s"), quote_file_name(dest.name));
        }
        if (moved) {
            const struct timespec times[2] = {source_status->st_atim, source_status->st_mtim};
            const mode_t mode = static_cast<mode_t>(options->explicit_mode);
            const bool exact = copy->created && have_dest && mode_already_exact(&dest_status, mode, dest);
            ok = finish_made_file(held, options->keep_times ? times : nullptr, mode, exact);
            // The caller's finishing steps act on this file, whatever comes to stand
            // under its name after it is closed here: so they get a descriptor of it.
            // Closing ours still reports what the close reports.
            if (ok && made != nullptr)
                ok = hand_out(held.fd.get(), source_fd.get(), have_dest ? &dest_status : nullptr, copy);
        }
        // A file made for a copy that failed is handed out as well, so that an undo can
        // tell it from whatever comes to stand under its name meanwhile.
        if (!ok && copy->created && made != nullptr && !made->fd && held.fd
            && fstat(held.fd.get(), &made->status) == 0) {
            made->path_only = false;
            made->fd = std::move(held.fd);
        }
    }

    if (!close_reporting(&held.fd, dest.name))
        ok = false;
    if (!close_reporting(&source_fd, source_name))
        ok = false;
    if (options->debug_report && !options->hard_link && !options->symbolic_link)
        printf(_("copy offload: %s, reflink: %s, sparse detection: %s\n"), offload_word(report.offload),
               offload_word(report.reflink), sparse_word(report.sparse_detection));
    return ok;
}
