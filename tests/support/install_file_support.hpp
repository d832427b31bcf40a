// SPDX-License-Identifier: MIT
// Small helpers shared by the process-level tests of install's per-file work (tests/cli,
// and valgrind's runs in tests/build): running our install in a directory, file status,
// contents made to order and a stand-in strip program.
#pragma once

#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace install_file_test
{
using basalt_test::random_bytes;

/// Options for running our install with args in the working directory cwd.
inline basalt_test::run_options install_options(const std::string &cwd, const std::vector<std::string> &args)
{
    basalt_test::run_options o;
    o.program = basalt_test::install_program();
    o.args = args;
    o.cwd = cwd;
    return o;
}

inline basalt_test::run_result install(const std::string &cwd, const std::vector<std::string> &args)
{
    return basalt_test::run(install_options(cwd, args));
}

/// The status of path itself (a final symbolic link not followed); fails the test and
/// returns a zeroed status when it cannot be taken.
inline struct stat status_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "lstat " << path << ": " << strerror(errno);
        memset(&st, 0, sizeof st);
    }
    return st;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/// Fault-shim rules that keep a copy away from cloning and the kernel copy, so that it
/// reads the source and writes the destination.
inline const std::string data_fault = "ioctl:EOPNOTSUPP,copy_file_range:EXDEV,";

/// Keeps the inode of path (the name itself, a link not followed) allocated while it
/// lives, so that a file made in its place cannot get the same inode number and a
/// rewrite shows as a new inode.
class held_inode
{
  public:
    explicit held_inode(const std::string &path) : fd_(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0) << path << ": " << strerror(errno);
    }
    ~held_inode()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    held_inode(const held_inode &) = delete;
    held_inode &operator=(const held_inode &) = delete;

  private:
    int fd_;
};

/// Sets path's access and modification times (a final link followed).
inline void set_times(const std::string &path, struct timespec atime, struct timespec mtime)
{
    const struct timespec times[2] = {atime, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path << ": " << strerror(errno);
}

inline bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/// Writes an executable shell script at path.
inline void write_script(const std::string &path, const std::string &body)
{
    basalt_test::write_file(path, "#!/bin/sh\n" + body, 0755);
}

/// A stand-in strip program in dir: appends its arguments and the mode it finds on
/// its one argument to dir/strip.log, then runs extra (shell text) and exits 0.
/// Returns its absolute name.
inline std::string strip_stand_in(const basalt_test::scratch_dir &dir, const std::string &extra = "")
{
    std::string program = dir / "strip-stand-in";
    write_script(program, "printf '%s ' \"$@\" >> '" + dir / "strip.log" + "'\n/usr/bin/stat -c %a \"$1\" >> '"
                              + dir / "strip.log" + "'\n" + extra + "exit 0\n");
    return program;
}

} // namespace install_file_test
