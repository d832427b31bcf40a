// SPDX-License-Identifier: MIT
// Moving a regular file's bytes into its destination: clone, in-kernel copy, or reads
// and writes that keep holes; then the destination's times (on request) and mode. Used
// by the copy engine for every regular source. The smaller routines are declared for
// their unit tests.
#pragma once

#include "copy_options.hpp"

struct made_file;

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

/// Copies source_name's data to the destination dest_relative under dest_dir_fd
/// (AT_FDCWD: as it stands), creating it with options->explicit_mode unless
/// *is_new_destination is false, in which case an existing name is opened or replaced
/// first; on return *is_new_destination tells whether this call created the file
/// (whether or not the copy then succeeded). source_status is the
/// caller's status of the source (a source with another device or inode at open time is
/// skipped). Tries a clone, then the kernel copy, then reads and writes that recreate
/// holes. Sets times with keep_times (a failure is reported, the copy still succeeds)
/// and the mode through the access ACL, except for a file made here under a directory
/// descriptor (held for the run) without a default ACL that has the mode already.
/// Messages name dest_name. With debug_report it prints "copy offload: ..., reflink: ...,
/// sparse detection: ..." on standard output after closing, unless the source could not
/// be opened. Returns true on success; every failure has been reported. All descriptors
/// are closed (the copy buffer, and clones and kernel copies found refused between two
/// file systems, are kept for the run), but a non-null made receives a descriptor of the
/// new destination and its status, for the caller's finishing steps. Without copy_data
/// the destination is made but gets no data: made (needed then) also receives a
/// descriptor of the source, for the caller to bring the data itself.
bool copy_regular_file(const char *source_name, const char *dest_name, int dest_dir_fd, const char *dest_relative,
                       const copy_options *options, const struct stat *source_status, bool *is_new_destination,
                       made_file *made = nullptr);

/// Whether a kernel with this release string (as uname gives it) has a usable
/// copy_file_range: release 5.3 or later, judged by the characters alone.
bool kernel_release_has_copy_range(const char *release);

/// The least common multiple of a and b when it neither overflows nor exceeds ceiling,
/// else the smaller of a and ceiling; a 0 gives the smaller of ceiling and b (8192 when
/// b is 0 too), a 0 b the smaller of a and ceiling.
size_t common_buffer_size(size_t a, size_t b, size_t ceiling);

/// The preferred I/O size of a file with status st: the smallest multiple of its block
/// size of at least 131072 bytes, raised to a power of two for a regular file; 131072
/// when the block size is not in 1..2^61.
size_t preferred_io_size(const struct stat *st);

/// Whether all n bytes at p are zero (n may be 0: true).
bool is_all_zero(const char *p, size_t n);

/// Writes count zero bytes to fd with write_all, in chunks of a shared zero buffer
/// (131072 bytes, or a static 1024 when that cannot be allocated). False, with errno, as
/// soon as one chunk is written short.
bool write_zero_bytes(int fd, uintmax_t count);

/// At least one byte (size 0 asks for 1), aligned to the larger of alignment (a power of
/// two) and 8. Ends the program through memory_exhausted when it cannot be had.
void *aligned_alloc_or_die(size_t alignment, size_t size);

/// How the copy finds the holes of its source: not at all, as zero chunks of the hole
/// size, or by SEEK_DATA and SEEK_HOLE.
enum scan_kind { SCAN_PLAIN, SCAN_ZEROS, SCAN_EXTENTS };

/// The data copy of copy_regular_file with its choices given, for the tests of hole
/// handling: source_fd's bytes from offset 0 (where its offset must stand) to dest_fd, found by scan, read
/// into a buffer of buffer_size bytes (at least 1); with make_holes (a regular
/// destination) gaps and, for SCAN_ZEROS, zero chunks of hole_size bytes become holes,
/// else zeros are written. allow_kernel lets the in-kernel copy move data runs. True on
/// success; failures are reported.
bool copy_data_by_scan(int source_fd, int dest_fd, const char *source_name, const char *dest_name, scan_kind scan,
                       bool make_holes, size_t buffer_size, size_t hole_size, bool allow_kernel);
