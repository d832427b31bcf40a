// SPDX-License-Identifier: MIT
// Setting a file's access and modification times to the nanosecond, with fall-backs to
// the microsecond call and to a directory-relative name on systems that lack the
// nanosecond calls. The regular-file copy uses it to keep the source's times.
#pragma once

#include <ctime>

/// What is known about the nanosecond descriptor call (futimens). It moves once from
/// untested to working or missing, set by the first call's outcome.
enum nanosecond_calls_state { NANOSECOND_UNTESTED, NANOSECOND_WORKING, NANOSECOND_MISSING };
extern nanosecond_calls_state nanosecond_calls_work;

/// Gives the open file fd the times {access, modification}. Each nanoseconds value must
/// lie in 0..999999999 (or be UTIME_NOW / UTIME_OMIT), else -1 with EINVAL and nothing is
/// changed. Uses futimens, or futimesat with microseconds (truncated) once futimens has
/// reported ENOSYS. name must be null here (it exists for the interface's shape).
/// 0, or -1 with errno. Prints nothing.
int set_times(int fd, const char *name, const struct timespec times[2]);

/// set_times on fd; when that fails with ENOSYS and name is given, utimensat(dir_fd,
/// name, times, flags) instead. 0, or -1 with errno. Prints nothing.
int set_times_at(int fd, int dir_fd, const char *name, const struct timespec times[2], int flags);
