// SPDX-License-Identifier: MIT
// The data mover. A copy between two open files goes by the kernel's in-kernel copy or by
// reads and writes through one buffer kept for the run. Sources that look sparse are
// copied extent by extent (SEEK_DATA/SEEK_HOLE), or, where those seeks are unsupported,
// chunk by chunk with zero chunks turned into holes. A whole file copied over another (the
// strip step's copies) tries a clone first and sendfile before reads and writes. The run
// also learns here which pairs of file systems refuse a clone or the kernel copy.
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
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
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

// What the mover keeps for the whole run, in one place:
// - the copy buffer, kept from file to file (and only ever grown): a buffer of this size
//   comes from its own mapping, and a new one per file would cost a map, an unmap and
//   fresh page faults for every file that goes through reads and writes;
// - the shared zero buffer of write_zero_bytes, allocated on first use;
// - whether this kernel's copy_file_range may be used, tested on first use;
// - the pairs of file systems (source device, destination device) found to refuse a
//   clone or the kernel copy for what they are rather than for the file. A clone refused
//   across two mounts of one file system (EXDEV on one device) depends on the mounts and
//   is not remembered.
enum kernel_copy_state { KERNEL_COPY_UNTESTED, KERNEL_COPY_USABLE, KERNEL_COPY_NOT_USABLE };

struct refusing_pair {
    dev_t source, dest;
    int refusals;
};

struct mover_run {
    char *buffer = nullptr;
    size_t buffer_size = 0;
    const char *zeros = nullptr;
    size_t zeros_size = 0;
    kernel_copy_state kernel_copy = KERNEL_COPY_UNTESTED;
    refusing_pair refusing_pairs[8] = {};
    int refusing_pair_count = 0;
};

static mover_run run;

static char *copy_buffer(size_t size)
{
    if (size > run.buffer_size) {
        free(run.buffer);
        run.buffer = static_cast<char *>(aligned_alloc_or_die(static_cast<size_t>(getpagesize()), size));
        run.buffer_size = size;
    }
    return run.buffer;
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

bool write_zero_bytes(int fd, uintmax_t count)
{
    static const char fallback_zeros[1024] = {};
    if (run.zeros == nullptr) {
        run.zeros = static_cast<const char *>(calloc(131072, 1));
        run.zeros_size = 131072;
        if (run.zeros == nullptr) {
            run.zeros = fallback_zeros;
            run.zeros_size = sizeof fallback_zeros;
        }
    }
    while (count > 0) {
        size_t n = static_cast<size_t>(std::min<uintmax_t>(count, run.zeros_size));
        if (write_all(fd, run.zeros, n) != n)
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

bool known_refusal(pair_refusal what, dev_t source, dev_t dest, bool any_dest)
{
    for (int i = 0; i < run.refusing_pair_count; ++i)
        if (run.refusing_pairs[i].source == source && (any_dest || run.refusing_pairs[i].dest == dest)
            && (run.refusing_pairs[i].refusals & what) != 0)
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
    for (int i = 0; i < run.refusing_pair_count; ++i) {
        if (run.refusing_pairs[i].source == source && run.refusing_pairs[i].dest == dest) {
            run.refusing_pairs[i].refusals |= what;
            return;
        }
    }
    if (run.refusing_pair_count < static_cast<int>(sizeof run.refusing_pairs / sizeof run.refusing_pairs[0]))
        run.refusing_pairs[run.refusing_pair_count++] = {source, dest, what};
}

// ---- the kernel copy ----

bool kernel_release_has_copy_range(const char *release)
{
    // Characters past the end of a short string count as NUL.
    size_t length = strlen(release);
    auto at = [&](size_t i) { return i < length ? release[i] : '\0'; };
    return at(1) != '.' || at(0) > '5' || (at(0) == '5' && (at(3) != '.' || at(2) > '2'));
}

// Whether this kernel has a sound copy_file_range (asked once per run); false with ENOSYS.
static bool kernel_copy_usable()
{
    if (run.kernel_copy == KERNEL_COPY_UNTESTED) {
        struct utsname name;
        run.kernel_copy = uname(&name) == 0 && kernel_release_has_copy_range(name.release) ? KERNEL_COPY_USABLE
                                                                                           : KERNEL_COPY_NOT_USABLE;
    }
    if (run.kernel_copy == KERNEL_COPY_USABLE)
        return true;
    errno = ENOSYS;
    return false;
}

// copy_file_range from the current offsets, on kernels that have a sound one; else -1
// with ENOSYS.
static ssize_t kernel_copy_range(int source_fd, int dest_fd, size_t length)
{
    if (!kernel_copy_usable())
        return -1;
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

// What one stream copy did: whether it succeeded (failures are reported), the bytes it
// read, and whether its data ends in a hole, whose size the caller then sets.
struct stream_result {
    bool ok = true;
    uintmax_t n_read = 0;
    bool ended_in_hole = false;
};

// The kernel copy step of copy_stream_data, for at most limit bytes, adding what it
// copies to *result. Returns 1 when the copy is complete, 0 when reads and writes must
// do it, -1 after a reported failure.
static int copy_by_kernel(const copy_ends &ends, uintmax_t limit, stream_result *result)
{
    if (known_refusal(REFUSES_KERNEL_COPY, ends.source_dev, ends.dest_dev)) {
        ends.report->offload = DEBUG_UNSUPPORTED;
        return 0;
    }
    while (result->n_read < limit) {
        const uintmax_t left = limit - result->n_read;
        ssize_t n = kernel_copy_range(ends.source_fd, ends.dest_fd,
                                      static_cast<size_t>(std::min<uintmax_t>(left, kernel_copy_chunk)));
        if (n > 0) {
            ends.report->offload = DEBUG_YES;
            result->n_read += static_cast<uintmax_t>(n);
            continue;
        }
        if (n == 0) {
            // A source the kernel copy sees as empty may still have bytes to read (files
            // of the process file system, for one).
            if (result->n_read == 0)
                return 0;
            ends.report->offload = DEBUG_YES;
            return 1;
        }
        ends.report->offload = DEBUG_UNSUPPORTED;
        if (result->n_read == 0 && kernel_copy_unsupported(errno)) {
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

// A run of bytes not yet written (data still in the buffer, or a hole still growing),
// and the kind of the last chunk looked at.
struct pending_run {
    const char *start = nullptr;
    uintmax_t length = 0;
    bool is_hole = false;
    bool last_chunk_hole = false;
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

// Passes the n bytes just read into the buffer at run->start through the coalescing of
// chunks of plan.hole_size bytes (the whole buffer when 0): consecutive chunks of the
// same kind (hole or data) are written with one call. Data goes out by the end of the
// buffer at the latest; a hole reaching the buffer's end stays pending.
static bool coalesce_buffer(const copy_ends &ends, const scan_plan &plan, size_t n, pending_run *run)
{
    const size_t hole_size = plan.hole_size;
    size_t chunk_size = hole_size != 0 ? hole_size : n;
    const char *p = run->start;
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
            *run = {p, c, is_hole, is_hole};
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
        run->last_chunk_hole = is_hole;
    }
    return true;
}

// Copies from the current offsets until end of file or max_n_read bytes, by the kernel
// copy when no zero blocks are looked for (plan.hole_size 0) and plan.allow_kernel is
// set, else by reads of plan.buffer_size bytes into the run's copy buffer and writes,
// turning all-zero chunks of plan.hole_size bytes into holes.
static stream_result copy_stream_data(const copy_ends &ends, const scan_plan &plan, uintmax_t max_n_read)
{
    stream_result result;
    if (ends.report->sparse_detection == DEBUG_UNKNOWN)
        ends.report->sparse_detection = plan.hole_size != 0 ? DEBUG_YES : DEBUG_NO;

    if (plan.hole_size == 0 && plan.allow_kernel) {
        int done = copy_by_kernel(ends, max_n_read, &result);
        if (done != 0) {
            result.ok = done > 0;
            return result;
        }
    } else {
        ends.report->offload = DEBUG_AVOIDED;
    }

    pending_run run;
    char *buffer = nullptr;
    while (result.n_read < max_n_read) {
        if (buffer == nullptr)
            buffer = copy_buffer(plan.buffer_size);
        size_t want = static_cast<size_t>(std::min<uintmax_t>(plan.buffer_size, max_n_read - result.n_read));
        ssize_t n = read_retry(ends.source_fd, buffer, want);
        if (n < 0) {
            diagnose(0, errno, _("error reading %s"), quote_file_name(ends.source_name));
            result.ok = false;
            return result;
        }
        if (n == 0)
            break;
        result.n_read += static_cast<uintmax_t>(n);
        run.start = buffer;
        if (!coalesce_buffer(ends, plan, static_cast<size_t>(n), &run)) {
            result.ok = false;
            return result;
        }
        result.ended_in_hole = run.last_chunk_hole;
    }
    if (run.is_hole && run.length > 0)
        result.ok = make_hole(ends.dest_fd, ends.dest_name, run.length);
    return result;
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

// Copies a sparse source extent by extent, from plan.first_data (-1: no data at all) to
// the end of a source of plan.source_size bytes. Gaps become holes (plan.make_holes, a
// regular destination) or are written as zeros.
static bool copy_by_extents(const copy_ends &ends, const scan_plan &plan)
{
    ends.report->sparse_detection = DEBUG_SEEK_HOLE;
    const hole_mode mode = plan.make_holes ? MAKE_HOLES : WRITE_ZEROS;
    // Each extent is all data: no zero chunks are looked for in it.
    scan_plan extent_plan = plan;
    extent_plan.hole_size = 0;
    off_t end = plan.source_size;
    off_t written = 0;
    bool wrote_hole_last = false;
    off_t start = plan.first_data;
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

        const uintmax_t length = static_cast<uintmax_t>(extent_end - start);
        const stream_result copied = copy_stream_data(ends, extent_plan, length);
        if (!copied.ok)
            return false;
        written = start + static_cast<off_t>(copied.n_read);
        if (copied.n_read > 0)
            wrote_hole_last = copied.ended_in_hole;
        if (copied.n_read < length) {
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
        return copy_by_extents(ends, plan);

    const stream_result copied = copy_stream_data(ends, plan, UINTMAX_MAX);
    if (!copied.ok)
        return false;
    if (copied.ended_in_hole && ftruncate(ends.dest_fd, static_cast<off_t>(copied.n_read)) != 0) {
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

// ---- one whole file over another ----

// Repeats one kind of kernel copy (step, which advances *in) to the end of the source: 1
// when it got there, -1 with errno when it failed after copying something, 0 when it
// copied nothing, with errno (0 when the source gave no byte).
template <typename Step> static int copy_to_end(Step step, const off_t *in)
{
    for (;;) {
        ssize_t n = step();
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (*in == 0) {
            if (n == 0)
                errno = 0;
            return 0;
        }
        return n == 0 ? 1 : -1;
    }
}

whole_copy_result copy_whole_file(int from, int to)
{
    struct stat source, dest;
    if (fstat(from, &source) != 0)
        return WHOLE_COPY_READ_FAILED;
    if (fstat(to, &dest) != 0)
        return WHOLE_COPY_WRITE_FAILED;
    const dev_t source_dev = source.st_dev, dest_dev = dest.st_dev;

    off_t in = 0, out = 0;
    int copied = 0;
    if (!known_refusal(REFUSES_CLONE, source_dev, dest_dev)) {
        if (ioctl(to, FICLONE, from) == 0) {
            in = source.st_size;
            copied = 1;
        } else {
            remember_refusal(REFUSES_CLONE, errno, source_dev, dest_dev);
        }
    }
    if (copied == 0 && !known_refusal(REFUSES_KERNEL_COPY, source_dev, dest_dev)) {
        copied = copy_to_end(
            [&] { return kernel_copy_usable() ? copy_file_range(from, &in, to, &out, kernel_copy_chunk, 0) : -1; },
            &in);
        if (copied == 0)
            remember_refusal(REFUSES_KERNEL_COPY, errno, source_dev, dest_dev);
    }
    // Between file systems the kernel still copies once through sendfile (which writes
    // at to's own offset), without a buffer of ours. Where nothing is copied that way
    // either, read and write, which also tell which side fails.
    if (copied == 0 && lseek(to, 0, SEEK_SET) == 0)
        copied = copy_to_end([&] { return sendfile(to, from, &in, kernel_copy_chunk); }, &in);
    if (copied < 0)
        return WHOLE_COPY_WRITE_FAILED;
    if (copied == 0) {
        char *buffer = copy_buffer(io_size_floor);
        for (;;) {
            ssize_t n = pread(from, buffer, io_size_floor, in);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return WHOLE_COPY_READ_FAILED;
            if (n == 0)
                break;
            in += n;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = pwrite(to, buffer + done, static_cast<size_t>(n - done), out);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    if (w == 0)
                        errno = ENOSPC;
                    return WHOLE_COPY_WRITE_FAILED;
                }
                done += w;
                out += w;
            }
        }
    }
    // Cut to size only where to was longer: a file emptied first would be written back to
    // disk at once when it is closed, by file systems that guard files replaced that way.
    struct stat now;
    if (fstat(to, &now) == 0 && now.st_size > in && ftruncate(to, in) != 0)
        return WHOLE_COPY_WRITE_FAILED;
    return WHOLE_COPY_DONE;
}
