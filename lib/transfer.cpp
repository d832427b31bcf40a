// SPDX-License-Identifier: MIT
// The data mover. A copy between two open files goes by the kernel's in-kernel copy or by
// reads and writes through one buffer kept for the run. Sources that look sparse are
// copied extent by extent (SEEK_DATA/SEEK_HOLE), or, where those seeks are unsupported,
// chunk by chunk with zero chunks turned into holes. The run also learns here which pairs
// of file systems refuse a clone or the kernel copy.
#include "transfer.hpp"

#include "alloc.hpp"
#include "fdio.hpp"
#include "frame.hpp"
#include "quote.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

// ---- sizes ----

static constexpr size_t io_size_floor = 131072;
// The longest run of zeros or data that one copy keeps count of.
static constexpr uintmax_t largest_signed = INT64_MAX;
// The largest buffer: a count that one read returns as a signed size (INT64_MAX with
// 64-bit sizes, INT32_MAX with 32-bit ones).
static constexpr size_t largest_buffer = SSIZE_MAX;
// The largest count that one kernel copy request is given: the largest multiple of 2^30
// that the call's signed count holds (0x7FFFFFFFC0000000 with 64-bit sizes, 2^30 with
// 32-bit ones). Every request is the smaller of this and what remains: a remainder of 4
// GiB converted to a 32-bit size_t would be a request for 0 bytes, which the call answers
// as end of file.
static constexpr size_t kernel_copy_chunk = SSIZE_MAX - SSIZE_MAX % (size_t{1} << 30);

bool block_size_usable(const struct stat *st)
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

// A clone refused across two mounts of one file system (EXDEV on one device) depends on
// the mounts and is not remembered.

static struct {
    dev_t source, dest;
    int refusals;
} refusing_pairs[8];
static int refusing_pair_count;

bool known_refusal(pair_refusal what, dev_t source, dev_t dest, bool any_dest)
{
    for (int i = 0; i < refusing_pair_count; ++i)
        if (refusing_pairs[i].source == source && (any_dest || refusing_pairs[i].dest == dest)
            && (refusing_pairs[i].refusals & what) != 0)
            return true;
    return false;
}

void remember_refusal(pair_refusal what, int error, dev_t source, dev_t dest)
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

// The kernel copy step of copy_stream_data. Returns 1 when the copy is complete, 0 when
// reads and writes must do it, -1 after a reported failure.
static int copy_by_kernel(const copy_ends &ends, uintmax_t *max_n_read, uintmax_t *total_n_read)
{
    if (known_refusal(REFUSES_KERNEL_COPY, ends.source_dev, ends.dest_dev)) {
        ends.report->offload = DEBUG_UNSUPPORTED;
        return 0;
    }
    while (*max_n_read > 0) {
        ssize_t n = kernel_copy_range(ends.source_fd, ends.dest_fd,
                                      static_cast<size_t>(std::min<uintmax_t>(*max_n_read, kernel_copy_chunk)));
        if (n > 0) {
            ends.report->offload = DEBUG_YES;
            *total_n_read += static_cast<uintmax_t>(n);
            *max_n_read -= static_cast<uintmax_t>(n);
            continue;
        }
        if (n == 0) {
            // A source the kernel copy sees as empty may still have bytes to read (files
            // of the process file system, for one).
            if (*total_n_read == 0)
                return 0;
            ends.report->offload = DEBUG_YES;
            return 1;
        }
        ends.report->offload = DEBUG_UNSUPPORTED;
        if (*total_n_read == 0 && kernel_copy_unsupported(errno)) {
            remember_refusal(REFUSES_KERNEL_COPY, errno, ends.source_dev, ends.dest_dev);
            return 0;
        }
        if (errno == EINTR) {
            ends.report->offload = DEBUG_YES;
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
    if (ends.report->sparse_detection == DEBUG_UNKNOWN)
        ends.report->sparse_detection = hole_size != 0 ? DEBUG_YES : DEBUG_NO;

    if (hole_size == 0 && allow_kernel) {
        int done = copy_by_kernel(ends, &max_n_read, total_n_read);
        if (done != 0)
            return done > 0;
    } else {
        ends.report->offload = DEBUG_AVOIDED;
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

bool seek_failed(const char *name)
{
    diagnose(0, errno, _("cannot lseek %s"), quote_file_name(name));
    return false;
}

// Whether the source, whose copy reached only offset reached, ends there now: it shrank
// while it was copied. Where it is still longer, the copy stopped short although no call
// failed: that is reported, and false.
static bool source_ends_at(const copy_ends &ends, off_t reached)
{
    struct stat now;
    if (fstat(ends.source_fd, &now) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(ends.source_name));
        return false;
    }
    if (now.st_size <= reached)
        return true;
    diagnose(0, 0, _("error reading %s"), quote_file_name(ends.source_name));
    return false;
}

// Copies a sparse source extent by extent, from first_data (-1: no data at all) to the
// end of a source of source_size bytes. Gaps become holes (MAKE_HOLES, a regular
// destination) or are written as zeros (WRITE_ZEROS).
static bool copy_by_extents(const copy_ends &ends, size_t buffer_size, hole_mode mode, off_t first_data,
                            off_t source_size, bool allow_kernel)
{
    ends.report->sparse_detection = DEBUG_SEEK_HOLE;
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
            // The extent ended early: the file has shrunk, which ends the copy here, or
            // the copy stopped short of the source's end, which must not pass for one.
            if (!source_ends_at(ends, written))
                return false;
            end = written;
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

bool copy_by_scan(const copy_ends &ends, const scan_plan &plan)
{
    if (plan.scan == SCAN_EXTENTS)
        return copy_by_extents(ends, plan.buffer_size, plan.make_holes ? MAKE_HOLES : WRITE_ZEROS, plan.first_data,
                               plan.source_size, plan.allow_kernel);

    uintmax_t n_read;
    bool last_hole;
    if (!copy_stream_data(ends, plan.buffer_size, plan.hole_size, plan.allow_kernel, UINTMAX_MAX, &n_read, &last_hole))
        return false;
    if (last_hole && ftruncate(ends.dest_fd, static_cast<off_t>(n_read)) != 0) {
        diagnose(0, errno, _("failed to extend %s"), quote_file_name(ends.dest_name));
        return false;
    }
    return true;
}

bool copy_data_by_scan(int source_fd, int dest_fd, const char *source_name, const char *dest_name, scan_plan plan)
{
    struct stat source;
    if (fstat(source_fd, &source) != 0) {
        diagnose(0, errno, _("cannot fstat %s"), quote_file_name(source_name));
        return false;
    }
    // One device for both ends: no refusal of a pair of file systems is learnt here.
    transfer_report report;
    const copy_ends ends{source_fd, dest_fd, source_name, dest_name, source.st_dev, source.st_dev, &report};
    plan.first_data = -1;
    if (plan.scan == SCAN_EXTENTS) {
        plan.first_data = lseek(source_fd, 0, SEEK_DATA);
        if (plan.first_data < 0 && errno != ENXIO)
            return seek_failed(source_name);
    }
    if (!plan.make_holes || plan.scan != SCAN_ZEROS)
        plan.hole_size = 0;
    plan.source_size = source.st_size;
    return copy_by_scan(ends, plan);
}

size_t plain_buffer_size(const struct stat *source, size_t dest_size, bool small)
{
    // Reads of whole source blocks into a buffer of whole destination blocks; a small
    // file is read in one go (the extra byte sees its end).
    size_t buffer_size = dest_size;
    size_t m = common_buffer_size(preferred_io_size(source), buffer_size, largest_buffer);
    if (small)
        buffer_size = static_cast<size_t>(source->st_size) + 1;
    size_t rounded;
    if (__builtin_add_overflow(buffer_size, m - 1, &rounded) || (rounded = rounded / m * m) == 0
        || rounded > largest_buffer)
        rounded = m;
    return rounded;
}
