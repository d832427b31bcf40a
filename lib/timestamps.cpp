// SPDX-License-Identifier: MIT
// Timestamps with nanoseconds, and the fall-backs for systems without the calls.
#include "timestamps.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

// Sets file times through the open descriptor; the outcome of futimens is kept process-wide, so
// one ENOSYS sends later calls straight to the microsecond path.
nanosecond_calls_state nanosecond_calls_work = NANOSECOND_UNTESTED;

static bool valid_nanoseconds(long ns)
{
    return (0 <= ns && ns <= 999999999) || ns == UTIME_NOW || ns == UTIME_OMIT;
}

int set_times(int fd, const char *name, const struct timespec times[2])
{
    (void)name;
    if (!valid_nanoseconds(times[0].tv_nsec) || !valid_nanoseconds(times[1].tv_nsec)) {
        errno = EINVAL;
        return -1;
    }
    if (nanosecond_calls_work != NANOSECOND_MISSING) {
        int result = futimens(fd, times);
        if (result > 0)
            errno = ENOSYS; // a positive result is a broken call: treat it as missing
        // Any other failure, such as EBADF, still proves that the call exists, so it goes to the
        // caller without a second try in microseconds.
        if (result == 0 || (result < 0 && errno != ENOSYS)) {
            nanosecond_calls_work = NANOSECOND_WORKING;
            return result;
        }
        nanosecond_calls_work = NANOSECOND_MISSING;
    }
    struct timeval micro[2];
    for (int i = 0; i < 2; i++) {
        micro[i].tv_sec = times[i].tv_sec;
        // Division drops the remainder: 1999 ns becomes 1 µs.
        micro[i].tv_usec = times[i].tv_nsec / 1000;
    }
    return futimesat(fd, nullptr, micro);
}

int set_times_at(int fd, int dir_fd, const char *name, const struct timespec times[2], int flags)
{
    int result = set_times(fd, nullptr, times);
    // ENOSYS gets here only from futimesat, because set_times answers a missing futimens by trying
    // that call first.
    if (result != 0 && errno == ENOSYS && name != nullptr)
        return utimensat(dir_fd, name, times, flags);
    return result;
}
