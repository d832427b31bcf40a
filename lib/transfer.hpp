// SPDX-License-Identifier: MIT
// The data mover: every byte install copies from one open file into another goes through
// here, by a clone, the kernel's in-kernel copy or reads and writes (keeping holes where
// the plan asks), and the run remembers here which pairs of file systems refuse a clone or
// the kernel copy. Used by copy_regular (a regular file's copy, by plan) and by the strip
// step (a whole file over another); the smaller routines are declared for their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

/// How the data of one copy moved, in the words of the --debug line.
enum debug_word { DEBUG_UNKNOWN, DEBUG_NO, DEBUG_YES, DEBUG_SEEK_HOLE, DEBUG_AVOIDED, DEBUG_UNSUPPORTED };

/// The --debug line's record of one copy: the mover fills in offload and sparse
/// detection, the caller the clone.
struct transfer_report {
    debug_word offload = DEBUG_UNKNOWN;
    debug_word reflink = DEBUG_UNKNOWN;
    debug_word sparse_detection = DEBUG_UNKNOWN;
};

/// The two open files of one copy, their names for messages, their devices (the pair
/// whose refusals the run remembers) and the report the copy fills in.
struct copy_ends {
    int source_fd, dest_fd;
    const char *source_name, *dest_name;
    dev_t source_dev, dest_dev;
    transfer_report *report;
};

/// How the copy finds the holes of its source: not at all, as zero chunks of the hole
/// size, or by SEEK_DATA and SEEK_HOLE.
enum scan_kind { SCAN_PLAIN, SCAN_ZEROS, SCAN_EXTENTS };

/// The plan of one data copy.
struct scan_plan {
    scan_kind scan = SCAN_PLAIN;
    bool make_holes = false;   // gaps become holes (a regular destination), else zeros are written
    size_t buffer_size = 1;    // bytes per read, at least 1
    size_t hole_size = 0;      // zero chunks of this size become holes; 0: none are looked for
    off_t first_data = -1;     // SCAN_EXTENTS: where the source's data starts, -1 for none
    off_t source_size = 0;     // the source's size as measured
    bool allow_kernel = false; // runs of data may go through the in-kernel copy
};

/// Copies the source from its offset 0, where it must stand, into the destination (at
/// its offset 0) by plan, and sets the destination's size. Fills in ends.report's offload
/// and sparse detection. Reports every failure ("error reading", "error writing", "error
/// copying", "cannot lseek", "failed to extend") and returns false after one.
bool copy_by_scan(const copy_ends &ends, const scan_plan &plan);

/// How copy_whole_file ended; after a failure errno tells why.
enum whole_copy_result { WHOLE_COPY_DONE, WHOLE_COPY_READ_FAILED, WHOLE_COPY_WRITE_FAILED };

/// Copies all of from's bytes over to's, both from offset 0 whatever the descriptors'
/// offsets (to's may move), then cuts to to from's length where it was longer. Tries a
/// clone, the kernel copy, sendfile, then reads and writes through the run's buffer,
/// skipping what the pair of file systems is known to refuse. Prints nothing: the result
/// says which side failed.
whole_copy_result copy_whole_file(int from, int to);

/// copy_by_scan between two files of one device (no refusal is learnt), for the tests of
/// hole handling: plan's first_data and source_size are measured here, and hole_size is
/// used only for SCAN_ZEROS with make_holes.
bool copy_data_by_scan(int source_fd, int dest_fd, const char *source_name, const char *dest_name, scan_plan plan);

/// Refusals of a pair of file systems (source device, destination device) for what they
/// are rather than for the file: later requests between them are not made again.
enum pair_refusal { REFUSES_CLONE = 1, REFUSES_KERNEL_COPY = 2 };

/// Whether the refusal is known from source to dest (to any destination when any_dest).
bool known_refusal(pair_refusal what, dev_t source, dev_t dest, bool any_dest = false);

/// Remembers the refusal when error says it is one of the pair, not of the file.
void remember_refusal(pair_refusal what, int error, dev_t source, dev_t dest);

/// Reports "cannot lseek" for name (errno holds the error) and returns false.
bool seek_failed(const char *name);

/// Whether the kernel with this release string (as uname gives it) has a usable
/// copy_file_range: release 5.3 or later, judged by the characters alone.
bool kernel_release_has_copy_range(const char *release);

/// The least common multiple of a and b when it neither overflows nor exceeds ceiling,
/// else the smaller of a and ceiling; a 0 gives the smaller of ceiling and b (8192 when
/// b is 0 too), a 0 b the smaller of a and ceiling.
size_t common_buffer_size(size_t a, size_t b, size_t ceiling);

/// Whether st's block size is one to go by: 1 to 2^61.
bool block_size_usable(const struct stat *st);

/// The preferred I/O size of a file with status st: the smallest multiple of its block
/// size of at least 131072 bytes, raised to a power of two for a regular file; 131072
/// when the block size is not usable.
size_t preferred_io_size(const struct stat *st);

/// The buffer of a copy that makes no holes: whole blocks of the source into whole
/// blocks of a destination whose preferred size is dest_size; a small source (smaller
/// than dest_size) is read in one go, with a byte more to see its end.
size_t plain_buffer_size(const struct stat *source, size_t dest_size, bool small);

/// Whether all n bytes at p are zero (n may be 0: true).
bool is_all_zero(const char *p, size_t n);

/// Writes count zero bytes to fd with write_all, in chunks of a shared zero buffer
/// (131072 bytes, or a static 1024 when that cannot be allocated). False, with errno, as
/// soon as one chunk is written short.
bool write_zero_bytes(int fd, uintmax_t count);

/// At least one byte (size 0 asks for 1), aligned to the larger of alignment (a power of
/// two) and 8. Ends the program through memory_exhausted when it cannot be had.
void *aligned_alloc_or_die(size_t alignment, size_t size);
