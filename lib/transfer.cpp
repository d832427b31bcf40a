// SPDX-License-Identifier: MIT
// Regular-file data transfer. One call of copy_regular_file opens the source, makes the
// destination, and moves the data by the cheapest means that works: a clone of the
// source's storage, the kernel's in-kernel copy, or reads and writes. Sources that look
// sparse are copied extent by extent (SEEK_DATA/SEEK_HOLE), or, where those seeks are
// unsupported, block by block with zero blocks turned into holes. Then come the times,
// the mode, the closing and the --debug line, in that order.
#include "transfer.hpp"

#include "acl_mode.hpp"
#include "alloc.hpp"
#include "fdio.hpp"
#include "frame.hpp"
#include "made_file.hpp"
#include "quote.hpp"
#include "timestamps.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

// ---- what --debug reports ----

enum debug_word { DEBUG_UNKNOWN, DEBUG_NO, DEBUG_YES, DEBUG_SEEK_HOLE, DEBUG_AVOIDED, DEBUG_UNSUPPORTED };

// How the current file's data moved: reset by each copy_regular_file call.
static struct {
    debug_word offload, reflink, sparse_detection;
} copy_debug_state;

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

// ---- sizes ----

static constexpr size_t io_size_floor = 131072;
static constexpr uintmax_t largest_signed = INT64_MAX;
// The largest count that one kernel copy request is given: the largest multiple of 2^30
// that a signed 64-bit count holds.
static constexpr uintmax_t kernel_copy_chunk = 0x7FFFFFFFC0000000;

static bool block_size_usable(const struct stat *st)
{
    return 1 <= st->st_blksize && static_cast<uintmax_t>(st->st_blksize) <= (uintmax_t{1} << 61);
}

size_t preferred_io_size(const struct stat *st)
{
    if (!block_size_usable(st))
        return io_size_floor;
    size_t b = static_cast<size_t>(st->st_blksize);
    size_t size = (io_size_floor + b - 1) / b * b;
    if (S_ISREG(st->st_mode) && (size & (size - 1)) != 0) {
        size_t power = 1;
        while (power < size)
            power <<= 1;
        size = power;
    }
    return size;
}

size_t common_buffer_size(size_t a, size_t b, size_t ceiling)
{
    if (a == 0)
        return std::min(ceiling, b != 0 ? b : size_t{8192});
    if (b == 0)
        return std::min(a, ceiling);
    size_t x = a, y = b;
    while (y != 0) {
        size_t r = x % y;
        x = y;
        y = r;
    }
    size_t factor = a / x;
    size_t lcm;
    if (!__builtin_mul_overflow(b, factor, &lcm) && lcm <= ceiling)
        return lcm;
    return std::min(a, ceiling);
}

void *aligned_alloc_or_die(size_t alignment, size_t size)
{
    void *p = nullptr;
    if (posix_memalign(&p, std::max(alignment, size_t{8}), std::max(size, size_t{1})) != 0)
        memory_exhausted();
    return p;
}

// The copy buffer, kept from file to file for the whole run (and only ever grown): a
// buffer of this size comes from its own mapping, and a new one per file would cost a map,
// an unmap and fresh page faults for every file that goes through reads and writes.
static char *run_buffer;
static size_t run_buffer_size;

static char *copy_buffer(size_t size)
{
    if (size > run_buffer_size) {
        free(run_buffer);
        run_buffer = static_cast<char *>(aligned_alloc_or_die(static_cast<size_t>(getpagesize()), size));
        run_buffer_size = size;
    }
    return run_buffer;
}

// ---- zeros and holes ----

bool is_all_zero(const char *p, size_t n)
{
    // Look at single bytes until the rest is a whole number of 16-byte units, and at least
    // one byte is known to be zero; then one overlapping comparison of the chunk with
    // itself, shifted by that known-zero prefix, shows that every byte equals the zero
    // before it.
    size_t examined = 0;
    while (examined < n && (examined == 0 || (n - examined) % 16 != 0)) {
        if (p[examined] != 0)
            return false;
        examined++;
    }
    return memcmp(p, p + examined, n - examined) == 0;
}

// The shared zero buffer of write_zero_bytes, allocated on first use.
static const char *zero_buffer;
static size_t zero_buffer_size;

bool write_zero_bytes(int fd, uintmax_t count)
{
    static const char fallback_zeros[1024] = {};
    if (zero_buffer == nullptr) {
        zero_buffer = static_cast<const char *>(calloc(131072, 1));
        zero_buffer_size = 131072;
        if (zero_buffer == nullptr) {
            zero_buffer = fallback_zeros;
            zero_buffer_size = sizeof fallback_zeros;
        }
    }
    while (count > 0) {
        size_t n = static_cast<size_t>(std::min<uintmax_t>(count, zero_buffer_size));
        if (write_all(fd, zero_buffer, n) != n)
            return false;
        count -= n;
    }
    return true;
}

// Moves the destination's offset on by length bytes, leaving a hole; the size is fixed
// by the caller afterwards.
static bool make_hole(int dest_fd, const char *dest_name, uintmax_t length)
{
    if (lseek(dest_fd, static_cast<off_t>(length), SEEK_CUR) < 0) {
        diagnose(0, errno, _("cannot lseek %s"), quote_file_name(dest_name));
        return false;
    }
    return true;
}

// ---- what the run learns about pairs of file systems ----

// Pairs of file systems (source device, destination device) that refused a clone or the
// kernel copy for what they are rather than for the file: every later request between
// them would be refused alike, so it is not made again (the --debug line still says
// "unsupported"). A clone refused across two mounts of one file system (EXDEV on one
// device) depends on the mounts and is not remembered.
enum pair_refusal { REFUSES_CLONE = 1, REFUSES_KERNEL_COPY = 2 };

static struct {
    dev_t source, dest;
    int refusals;
} refusing_pairs[8];
static int refusing_pair_count;

// Whether the refusal is known from source to dest (to any destination when any_dest).
static bool known_refusal(pair_refusal what, dev_t source, dev_t dest, bool any_dest = false)
{
    for (int i = 0; i < refusing_pair_count; ++i)
        if (refusing_pairs[i].source == source && (any_dest || refusing_pairs[i].dest == dest)
            && (refusing_pairs[i].refusals & what) != 0)
            return true;
    return false;
}

static void remember_refusal(pair_refusal what, int error, dev_t source, dev_t dest)
{
    const bool of_the_pair = what == REFUSES_CLONE
                                 ? error == EOPNOTSUPP || error == ENOTTY || (error == EXDEV && source != dest)
                                 : error == EXDEV && source != dest;
    if (!of_the_pair)
        return;
    for (int i = 0; i < refusing_pair_count; ++i) {
        if (refusing_pairs[i].source == source && refusing_pairs[i].dest == dest) {
            refusing_pairs[i].refusals |= what;
            return;
        }
    }
    if (refusing_pair_count < static_cast<int>(sizeof refusing_pairs / sizeof refusing_pairs[0]))
        refusing_pairs[refusing_pair_count++] = {source, dest, what};
}

// ---- the kernel copy ----

bool kernel_release_has_copy_range(const char *release)
{
    // Characters past the end of a short string count as NUL.
    size_t length = strlen(release);
    auto at = [&](size_t i) { return i < length ? release[i] : '\0'; };
    return at(1) != '.' || at(0) > '5' || (at(0) == '5' && (at(3) != '.' || at(2) > '2'));
}

enum kernel_copy_state { KERNEL_COPY_UNTESTED, KERNEL_COPY_USABLE, KERNEL_COPY_NOT_USABLE };
static kernel_copy_state kernel_copy_usable = KERNEL_COPY_UNTESTED;

// copy_file_range from the current offsets, on kernels that have a sound one; else -1
// with ENOSYS.
static ssize_t kernel_copy_range(int source_fd, int dest_fd, size_t length)
{
    if (kernel_copy_usable == KERNEL_COPY_UNTESTED) {
        struct utsname name;
        kernel_copy_usable = uname(&name) == 0 && kernel_release_has_copy_range(name.release) ? KERNEL_COPY_USABLE
                                                                                              : KERNEL_COPY_NOT_USABLE;
    }
    if (kernel_copy_usable != KERNEL_COPY_USABLE) {
        errno = ENOSYS;
        return -1;
    }
    return copy_file_range(source_fd, nullptr, dest_fd, nullptr, length, 0);
}

// Errors by which the kernel copy says it cannot serve these files at all; reads and
// writes take over when nothing has been copied yet.
static bool kernel_copy_unsupported(int error)
{
    switch (error) {
    case EPERM:
    case EBADF:
    case EACCES:
    case EXDEV:
    case EINVAL:
    case ENOTTY:
    case ETXTBSY:
    case ENOSYS:
    case EOPNOTSUPP:
    case ENOENT:
        return true;
    default:
        return false;
    }
}

// ---- copying a stream ----

// The two files of one copy and their names for messages.
struct copy_ends {
    int source_fd, dest_fd;
    const char *source_name, *dest_name;
    dev_t source_dev, dest_dev; // set once the destination's status is known
};

// The kernel copy step of copy_stream_data. Returns 1 when the copy is complete, 0 when
// reads and writes must do it, -1 after a reported failure.
static int copy_by_kernel(const copy_ends &ends, uintmax_t *max_n_read, uintmax_t *total_n_read)
{
    if (known_refusal(REFUSES_KERNEL_COPY, ends.source_dev, ends.dest_dev)) {
        copy_debug_state.offload = DEBUG_UNSUPPORTED;
        return 0;
    }
    while (*max_n_read > 0) {
        ssize_t n = kernel_copy_range(ends.source_fd, ends.dest_fd,
                                      static_cast<size_t>(std::min(*max_n_read, kernel_copy_chunk)));
        if (n > 0) {
            copy_debug_state.offload = DEBUG_YES;
            *total_n_read += static_cast<uintmax_t>(n);
            *max_n_read -= static_cast<uintmax_t>(n);
            continue;
        }
        if (n == 0) {
            // A source the kernel copy sees as empty may still have bytes to read (files
            // of the process file system, for one).
            if (*total_n_read == 0)
                return 0;
            copy_debug_state.offload = DEBUG_YES;
            return 1;
        }
        copy_debug_state.offload = DEBUG_UNSUPPORTED;
        if (*total_n_read == 0 && kernel_copy_unsupported(errno)) {
            remember_refusal(REFUSES_KERNEL_COPY, errno, ends.source_dev, ends.dest_dev);
            return 0;
        }
        if (errno == EINTR) {
            copy_debug_state.offload = DEBUG_YES;
            continue;
        }
        diagnose(0, errno, _("error copying %s to %s"), quote_file_name_n(0, ends.source_name),
                 quote_file_name_n(1, ends.dest_name));
        return -1;
    }
    return 1;
}

// A run of bytes not yet written: data still in the buffer, or a hole still growing.
struct pending_run {
    const char *start = nullptr;
    uintmax_t length = 0;
    bool is_hole = false;
};

static bool flush_run(const copy_ends &ends, pending_run *run)
{
    if (run->is_hole)
        return make_hole(ends.dest_fd, ends.dest_name, run->length);
    size_t n = static_cast<size_t>(run->length);
    if (write_all(ends.dest_fd, run->start, n) != n) {
        diagnose(0, errno, _("error writing %s"), quote_file_name(ends.dest_name));
        return false;
    }
    return true;
}

// Passes one buffer of n bytes through the coalescing of chunks: consecutive chunks of
// the same kind (hole or data) are written with one call. Data goes out by the end of the
// buffer at the latest; a hole reaching the buffer's end stays pending.
static bool coalesce_buffer(const copy_ends &ends, const char *buf, size_t n, size_t hole_size, pending_run *run,
                            bool *last_write_made_hole)
{
    size_t chunk_size = hole_size != 0 ? hole_size : n;
    run->start = buf;
    const char *p = buf;
    size_t left = n;
    while (left > 0) {
        size_t c = std::min(chunk_size, left);
        bool is_hole = hole_size != 0 && is_all_zero(p, c);
        bool transition = is_hole != run->is_hole && run->length > 0;
        bool last_chunk = c == left && !is_hole;
        if (transition || last_chunk) {
            if (!transition)
                run->length += c;
            if (!flush_run(ends, run))
                return false;
            *run = {p, c, is_hole};
            if (last_chunk) {
                if (transition && !flush_run(ends, run))
                    return false;
                run->length = 0;
            }
        } else {
            if (run->length > largest_signed - c) {
                diagnose(0, 0, _("overflow reading %s"), quote_file_name(ends.source_name));
                return false;
            }
            run->length += c;
            run->is_hole = is_hole;
        }
        p += c;
        left -= c;
        *last_write_made_hole = is_hole;
    }
    return true;
}

// Copies from the current offsets until end of file or max_n_read bytes, by the kernel
// copy when no zero blocks are looked for (hole_size 0) and allow_kernel is set, else by
// reads into the run's copy buffer and writes, turning all-zero chunks of
// hole_size bytes into holes. *total_n_read gets the bytes read; *last_write_made_hole
// whether the data ends in a hole (the caller then sets the size). Reports failures.
static bool copy_stream_data(const copy_ends &ends, size_t buffer_size, size_t hole_size, bool allow_kernel,
                             uintmax_t max_n_read, uintmax_t *total_n_read, bool *last_write_made_hole)
{
    *total_n_read = 0;
    *last_write_made_hole = false;
    if (copy_debug_state.sparse_detection == DEBUG_UNKNOWN)
        copy_debug_state.sparse_detection = hole_size != 0 ? DEBUG_YES : DEBUG_NO;

    if (hole_size == 0 && allow_kernel) {
        int done = copy_by_kernel(ends, &max_n_read, total_n_read);
        if (done != 0)
            return done > 0;
    } else {
        copy_debug_state.offload = DEBUG_AVOIDED;
    }

    pending_run run;
    char *buffer = nullptr;
    while (max_n_read > 0) {
        if (buffer == nullptr)
            buffer = copy_buffer(buffer_size);
        size_t want = static_cast<size_t>(std::min<uintmax_t>(buffer_size, max_n_read));
        ssize_t n = read_retry(ends.source_fd, buffer, want);
        if (n < 0) {
            diagnose(0, errno, _("error reading %s"), quote_file_name(ends.source_name));
            return false;
        }
        if (n == 0)
            break;
        *total_n_read += static_cast<uintmax_t>(n);
        max_n_read -= static_cast<uintmax_t>(n);
        if (!coalesce_buffer(ends, buffer, static_cast<size_t>(n), hole_size, &run, last_write_made_hole))
            return false;
    }
    if (run.is_hole && run.length > 0)
        return make_hole(ends.dest_fd, ends.dest_name, run.length);
    return true;
}

// ---- copying by extents ----

enum hole_mode { MAKE_HOLES, WRITE_ZEROS };

static bool seek_failed(const char *name)
{
    diagnose(0, errno, _("cannot lseek %s"), quote_file_name(name));
    return false;
}

// Copies a sparse source extent by extent, from first_data (-1: no data at all) to the
// end of a source of source_size bytes. Gaps become holes (MAKE_HOLES, a regular
// destination) or are written as zeros (WRITE_ZEROS).
static bool copy_by_extents(const copy_ends &ends, size_t buffer_size, hole_mode mode, off_t first_data,
                            off_t source_size, bool allow_kernel)
{
    copy_debug_state.sparse_detection = DEBUG_SEEK_HOLE;
    off_t end = source_size;
    off_t written = 0;
    bool wrote_hole_last = false;
    off_t start = first_data;
    while (start >= 0) {
        off_t extent_end = lseek(ends.source_fd, start, SEEK_HOLE);
        if (extent_end < 0) {
            if (errno != ENXIO)
                return seek_failed(ends.source_name);
            // The file shrank below start since it was measured; measure it again.
            extent_end = end;
            if (start >= end) {
                end = lseek(ends.source_fd, 0, SEEK_END);
                if (end < 0)
                    return seek_failed(ends.source_name);
                if (start >= end)
                    break;
                extent_end = end;
            }
        }
        end = std::max(end, extent_end);
        if (lseek(ends.source_fd, start, SEEK_SET) < 0)
            return seek_failed(ends.source_name);

        off_t gap = start - written;
        wrote_hole_last = false;
        if (gap > 0 && mode == WRITE_ZEROS) {
            if (!write_zero_bytes(ends.dest_fd, static_cast<uintmax_t>(gap))) {
                diagnose(0, errno, _("%s: write failed"), quote_file_name_colon(ends.dest_name));
                return false;
            }
        } else if (gap > 0) {
            if (!make_hole(ends.dest_fd, ends.dest_name, static_cast<uintmax_t>(gap)))
                return false;
            wrote_hole_last = true;
        }

        uintmax_t length = static_cast<uintmax_t>(extent_end - start);
        uintmax_t n_read;
        bool last_hole;
        if (!copy_stream_data(ends, buffer_size, 0, allow_kernel, length, &n_read, &last_hole))
            return false;
        written = start + static_cast<off_t>(n_read);
        if (n_read > 0)
            wrote_hole_last = last_hole;
        if (n_read < length) {
            end = written; // the file has shrunk
            break;
        }
        start = lseek(ends.source_fd, written, SEEK_DATA);
        if (start < 0 && errno != ENXIO)
            return seek_failed(ends.source_name);
    }

    if (end > written || wrote_hole_last) {
        bool extended = mode == WRITE_ZEROS ? write_zero_bytes(ends.dest_fd, static_cast<uintmax_t>(end - written))
                                            : ftruncate(ends.dest_fd, end) == 0;
        if (!extended) {
            diagnose(0, errno, _("failed to extend %s"), quote_file_name(ends.dest_name));
            return false;
        }
    }
    return true;
}

// The copy itself once sizes and scan are chosen. False after a reported failure.
static bool copy_by_scan(const copy_ends &ends, size_t buffer_size, size_t hole_size, scan_kind scan, bool make_holes,
                         off_t first_data, off_t source_size, bool allow_kernel)
{
    if (scan == SCAN_EXTENTS)
        return copy_by_extents(ends, buffer_size, make_holes ? MAKE_HOLES : WRITE_ZEROS, first_data, source_size,
                               allow_kernel);

    uintmax_t n_read;
    bool last_hole;
    if (!copy_stream_data(ends, buffer_size, hole_size, allow_kernel, UINTMAX_MAX, &n_read, &last_hole))
        return false;
    if (last_hole && ftruncate(ends.dest_fd, static_cast<off_t>(n_read)) != 0) {
        diagnose(0, errno, _("failed to extend %s"), quote_file_name(ends.dest_name));
        return false;
    }
    return true;
}

bool copy_data_by_scan(int source_fd, int dest_fd, const char *source_name, const char *dest_name, scan_kind scan,
                       bool make_holes, size_t buffer_size, size_t hole_size, bool allow_kernel)
{
    struct stat source;
    if (fstat(source_fd, &source) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(source_name));
        return false;
    }
    // One device for both ends: no refusal of a pair of file systems is learnt here.
    const copy_ends ends{source_fd, dest_fd, source_name, dest_name, source.st_dev, source.st_dev};
    off_t first_data = -1;
    if (scan == SCAN_EXTENTS) {
        first_data = lseek(source_fd, 0, SEEK_DATA);
        if (first_data < 0 && errno != ENXIO)
            return seek_failed(source_name);
    }
    return copy_by_scan(ends, buffer_size, make_holes && scan == SCAN_ZEROS ? hole_size : 0, scan, make_holes,
                        first_data, source.st_size, allow_kernel);
}

// ---- one regular file ----

// Opening steps for the destination: an existing name is opened (or removed when it
// cannot be) unless known_new, else the file is made exclusively, which sets *made.
// -1 after a reported failure.
static int open_destination(const char *dest_name, int dest_dir_fd, const char *dest_relative,
                            const copy_options *options, bool known_new, bool *made)
{
    if (!known_new) {
        // Never through a final symbolic link: a link found here is removed below and the
        // file made exclusively, as when the link was there from the start.
        int fd = openat_off_stdio(dest_dir_fd, dest_relative, O_RDWR | O_TRUNC | O_NOFOLLOW);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT && options->remove_unopenable_destination) {
            if (unlinkat(dest_dir_fd, dest_relative, 0) == 0) {
                if (options->verbose_output)
                    printf(_("removed %s\n"), quote_file_name(dest_name));
            } else if (errno != ENOENT) {
                diagnose(0, errno, _("cannot remove %s"), quote_file_name(dest_name));
                return -1;
            }
            // Gone already (ENOENT): nothing was removed here, so nothing is announced.
        }
    }

    // Readable too: the strip step copies the file made out of this descriptor.
    int fd = openat_off_stdio(dest_dir_fd, dest_relative, O_RDWR | O_CREAT | O_EXCL,
                              static_cast<mode_t>(options->explicit_mode) & (S_IRWXU | S_IRWXG | S_IRWXO));
    if (fd >= 0) {
        *made = true;
        return fd;
    }
    int error = errno;
    if (error == EEXIST) {
        // Something appeared under the name: a symbolic link is never written through.
        char byte;
        if (readlinkat(dest_dir_fd, dest_relative, &byte, 1) >= 0) {
            diagnose(0, 0, _("not writing through dangling symlink %s"), quote_file_name(dest_name));
            return -1;
        }
    }
    size_t length = strlen(dest_name);
    if (error == EISDIR && length > 0 && dest_name[length - 1] == '/')
        error = ENOTDIR; // "dir/" cannot become a regular file: the slash is what is wrong
    diagnose(0, error, _("cannot create regular file %s"), quote_file_name(dest_name));
    return -1;
}

// Which way holes are found in the source. A file system with only the generic seeks
// reports one extent from 0 to the end for every file; when the block count says the
// source is sparse and the seeks find no hole, runs of zeros are looked for instead.
// False after a reported failure.
static bool choose_scan(const copy_ends &ends, const struct stat *source, scan_kind *scan, off_t *first_data)
{
    *scan = SCAN_PLAIN;
    if (!S_ISREG(source->st_mode) || source->st_blocks >= source->st_size / 512)
        return true;
    *first_data = lseek(ends.source_fd, 0, SEEK_DATA);
    if (*first_data >= 0) {
        *scan = SCAN_EXTENTS;
        if (*first_data == 0) {
            off_t hole = lseek(ends.source_fd, 0, SEEK_HOLE);
            if (hole < 0)
                return seek_failed(ends.source_name);
            if (hole >= source->st_size) {
                if (lseek(ends.source_fd, 0, SEEK_SET) < 0)
                    return seek_failed(ends.source_name);
                *scan = SCAN_ZEROS;
            }
        }
    } else if (errno == ENXIO) {
        *scan = SCAN_EXTENTS; // one big hole
    } else if (errno == EINVAL || errno == EOPNOTSUPP) {
        *scan = SCAN_ZEROS;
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
            copy_debug_state.reflink = DEBUG_UNSUPPORTED;
        } else if (ioctl(ends.dest_fd, FICLONE, ends.source_fd) == 0) {
            copy_debug_state.reflink = DEBUG_YES;
            return true;
        } else if (errno == EIO || errno == ENOMEM || errno == ENOSPC || errno == EDQUOT) {
            diagnose(0, errno, _("failed to clone %s from %s"), quote_file_name_n(0, ends.dest_name),
                     quote_file_name_n(1, ends.source_name));
            return false;
        } else {
            const int refusal = errno;
            copy_debug_state.reflink = DEBUG_UNSUPPORTED;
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

    size_t buffer_size = preferred_io_size(dest);
    size_t hole_size = block_size_usable(dest) ? static_cast<size_t>(dest->st_blksize) : 512;

    scan_kind scan;
    off_t first_data = -1;
    if (!choose_scan(ends, source, &scan, &first_data))
        return false;
    bool make_holes = S_ISREG(dest->st_mode) && scan != SCAN_PLAIN;
    // A file smaller than one buffer is read in one go: read-ahead advice cannot help it.
    bool small = S_ISREG(source->st_mode) && static_cast<uintmax_t>(source->st_size) < buffer_size;
    if (!small)
        posix_fadvise(ends.source_fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    if (!make_holes) {
        // Reads of whole source blocks into a buffer of whole destination blocks; a small
        // file is read in one go (the extra byte sees its end).
        size_t m = common_buffer_size(preferred_io_size(source), buffer_size, largest_signed);
        if (small)
            buffer_size = static_cast<size_t>(source->st_size) + 1;
        size_t rounded;
        if (__builtin_add_overflow(buffer_size, m - 1, &rounded) || (rounded = rounded / m * m) == 0
            || rounded > largest_signed)
            rounded = m;
        buffer_size = rounded;
        hole_size = 0;
    }

    return copy_by_scan(ends, buffer_size, hole_size, scan, make_holes, first_data, source->st_size,
                        options->reflink_mode != REFLINK_NEVER);
}

// The directory descriptor last asked about, the device of the files made under it, and
// whether new files there may inherit extended ACL entries (it has a default ACL, or that
// could not be told). Asked once per descriptor: the run holds its directories open.
static struct {
    int fd = -2;
    dev_t device = 0;
    bool may_inherit = true;
} acl_directory;

static bool directory_may_pass_acl(int dir_fd, dev_t device)
{
    if (acl_directory.fd != dir_fd || acl_directory.device != device) {
        acl_directory.fd = dir_fd;
        acl_directory.device = device;
        acl_directory.may_inherit = directory_has_default_acl(dir_fd) != 0;
    }
    return acl_directory.may_inherit;
}

// Whether the file just made exclusively under dir_fd already has exactly `mode` and
// cannot carry extended ACL entries, so that writing the access ACL would change nothing:
// its status shows the mode (the umask took nothing), and the directory has no default
// ACL to inherit from. A name with a slash sits in another directory: not known, false.
static bool mode_already_exact(const struct stat *dest, mode_t mode, int dir_fd, const char *relative)
{
    return (dest->st_mode & 07777) == mode && dir_fd != AT_FDCWD && strchr(relative, '/') == nullptr
           && !directory_may_pass_acl(dir_fd, dest->st_dev);
}

// Closes fd, reporting a failure under name. False when it failed.
static bool close_reporting(unique_fd *fd, const char *name)
{
    if (!*fd || fd->reset() == 0)
        return true;
    diagnose(0, errno, _("failed to close %s"), quote_file_name(name));
    return false;
}

// Gives *made a descriptor of the destination of its own (close-on-exec, off the
// standard descriptors) and the destination's status (known, when not null); source_fd,
// unless -1, is handed out too, as the source of the data still to come. False after a
// reported failure.
static bool hand_out(int dest_fd, const char *dest_name, const struct stat *known, int source_fd,
                     const char *source_name, made_file *made)
{
    // A status taken of this descriptor before the data went in shows the identity and
    // type the finishing steps go by as well as a new one would.
    if (known != nullptr) {
        made->status = *known;
    } else if (fstat(dest_fd, &made->status) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(dest_name));
        return false;
    }
    made->path_only = false;
    made->fd.reset(fcntl(dest_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!made->fd) {
        diagnose(0, errno, _("cannot duplicate the descriptor of %s"), quote_file_name(dest_name));
        return false;
    }
    if (source_fd >= 0) {
        made->data_source.reset(fcntl(source_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!made->data_source) {
            diagnose(0, errno, _("cannot duplicate the descriptor of %s"), quote_file_name(source_name));
            return false;
        }
    }
    return true;
}

bool copy_regular_file(const char *source_name, const char *dest_name, int dest_dir_fd, const char *dest_relative,
                       const copy_options *options, const struct stat *source_status, bool *is_new_destination,
                       made_file *made)
{
    copy_debug_state.offload = DEBUG_UNKNOWN;
    copy_debug_state.sparse_detection = DEBUG_UNKNOWN;
    copy_debug_state.reflink = options->reflink_mode == REFLINK_NEVER ? DEBUG_NO : DEBUG_UNKNOWN;
    const bool known_new = *is_new_destination;
    *is_new_destination = false; // until this call makes the file

    unique_fd source_fd(open_off_stdio(source_name, O_RDONLY));
    if (!source_fd) {
        diagnose(0, errno, _("cannot open %s for reading"), quote_file_name(source_name));
        return false;
    }

    bool ok = false;
    unique_fd dest_fd;
    struct stat source, dest;
    if (fstat(source_fd.get(), &source) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(source_name));
    } else if (source.st_dev != source_status->st_dev || source.st_ino != source_status->st_ino) {
        diagnose(0, 0, _("skipping file %s, as it was replaced while being copied"), quote_file_name(source_name));
    } else {
        dest_fd.reset(open_destination(dest_name, dest_dir_fd, dest_relative, options, known_new, is_new_destination));
        copy_ends ends = {source_fd.get(), dest_fd.get(), source_name, dest_name, source.st_dev, 0};
        const bool created = *is_new_destination;
        bool have_dest = false;
        // Without copy_data the file is only made: the caller brings the data, from the
        // source handed out with it.
        bool moved = false;
        if (dest_fd && options->copy_data) {
            moved = transfer_data(ends, options, &source, &dest, &have_dest);
        } else if (dest_fd) {
            moved = have_dest = fstat(dest_fd.get(), &dest) == 0;
            if (!moved)
                diagnose(0, errno, _("cannot fstat %s"), quote_file_name(dest_name));
        }
        if (moved) {
            if (options->keep_times) {
                const struct timespec times[2] = {source_status->st_atim, source_status->st_mtim};
                // Even the last fall-back reaches the file through its descriptor, never
                // through a name that may stand for another file by now.
                if (set_times_at(dest_fd.get(), dest_fd.get(), "", times, AT_EMPTY_PATH) != 0)
                    diagnose(0, errno, _("preserving times for %s"), quote_file_name(dest_name));
            }
            // Owner, group, security context and extended attributes stay as made.
            const mode_t mode = static_cast<mode_t>(options->explicit_mode);
            ok = (created && have_dest && mode_already_exact(&dest, mode, dest_dir_fd, dest_relative))
                 || set_mode_reporting(dest_name, dest_fd.get(), mode) == 0;
            // The caller's finishing steps act on this file, whatever comes to stand
            // under its name after it is closed here: so they get a descriptor of it.
            // Closing ours still reports what the close reports.
            if (ok && made != nullptr)
                ok = hand_out(dest_fd.get(), dest_name, have_dest ? &dest : nullptr,
                              options->copy_data ? -1 : source_fd.get(), source_name, made);
        }
    }

    if (!close_reporting(&dest_fd, dest_name))
        ok = false;
    if (!close_reporting(&source_fd, source_name))
        ok = false;
    if (options->debug_report && !options->hard_link && !options->symbolic_link)
        printf(_("copy offload: %s, reflink: %s, sparse detection: %s\n"), offload_word(copy_debug_state.offload),
               offload_word(copy_debug_state.reflink), sparse_word(copy_debug_state.sparse_detection));
    return ok;
}
