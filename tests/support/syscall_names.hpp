// SPDX-License-Identifier: MIT
// The names that the kernel (and so strace) gives the system calls behind some C library
// calls, which differ between architectures: tests that read a trace, or hold a call in
// one, take them from here rather than spelling the x86-64 names.
#pragma once

#include <cstdint>

namespace basalt_test
{

/// The system call of fstatat, stat and fstat in our programs (built with 64-bit times):
/// newfstatat on 64-bit architectures, statx on 32-bit ones, whose C library asks for
/// 64-bit times that way.
inline constexpr const char *stat_call = UINTPTR_MAX > UINT32_MAX ? "newfstatat" : "statx";

/// The system call of fcntl: fcntl64 on 32-bit architectures.
inline constexpr const char *fcntl_call = UINTPTR_MAX > UINT32_MAX ? "fcntl" : "fcntl64";

/// The system call of posix_fadvise.
inline constexpr const char *fadvise_call =
#if defined(__i386__)
    "fadvise64_64";
#elif defined(__arm__)
    "arm_fadvise64_64";
#else
    "fadvise64";
#endif

} // namespace basalt_test
