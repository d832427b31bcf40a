// SPDX-License-Identifier: MIT
// File systems mounted for one test: loop images (ext4, btrfs, xfs) for the ACL, clone
// and hole cases, and a tiny tmpfs for ENOSPC. Each lives in its own scratch directory
// and is unmounted, and its loop device detached, on every path out of the test. Test
// files that use loop images are named *_mount_test.cpp, so CTest runs them one at a
// time: loop devices are few.
#pragma once

#include "process.hpp"
#include "scratch.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace basalt_test
{

enum class fs_kind { ext4, btrfs, xfs };

/// "ext4", "btrfs" or "xfs".
const char *fs_name(fs_kind kind);

/// What both kinds of mount share: a scratch directory holding the mount point, and the
/// outcome of mounting.
class mount_base
{
  public:
    mount_base() = default;
    mount_base(const mount_base &) = delete;
    mount_base &operator=(const mount_base &) = delete;

    bool ok() const { return mounted_; }
    /// Why mounting failed (the failing command and its output); empty when ok().
    const std::string &error() const { return error_; }
    /// The mount point, in canonical form.
    const std::string &path() const { return mount_point_; }
    std::string operator/(const std::string &name) const { return mount_point_ + "/" + name; }

  protected:
    scratch_dir dir_;
    std::string mount_point_, error_;
    bool mounted_ = false;
};

class loop_mount : public mount_base
{
  public:
    /// Makes a sparse image of size_bytes (0: a size the file system accepts) in a new
    /// scratch directory, formats it quietly, and mounts it with `mount -o loop` plus
    /// options (for example "noacl"; empty for the defaults). Check ok() before use.
    /// Mounts of earlier runs whose owning process died are unmounted first.
    explicit loop_mount(fs_kind kind, const std::string &options = "", uint64_t size_bytes = 0);
    ~loop_mount();

  private:
    std::string image_;
};

class tmpfs_mount : public mount_base
{
  public:
    /// A tmpfs of size_bytes (rounded up to pages by the kernel) mounted in a new scratch
    /// directory, with extra mount options appended when given. Check ok() before use.
    explicit tmpfs_mount(uint64_t size_bytes = 16384, const std::string &options = "");
    ~tmpfs_mount();
};

/// Runs an external tool (found in /usr/sbin, /sbin, /usr/bin or /bin, never through
/// PATH) with its output collected into *output when given; returns its exit status, or
/// -1 when it could not be run or was killed. A tool still running after two minutes is
/// killed, and *output says that it did not finish.
int run_tool(const std::vector<std::string> &argv, std::string *output = nullptr);

} // namespace basalt_test

/// For a case that needs the mount m: when it could not be made, the case fails under CI
/// (which must run every case) and is skipped elsewhere.
#define REQUIRE_MOUNT(m)                                                                                               \
    do {                                                                                                               \
        if (!(m).ok()) {                                                                                               \
            if (basalt_test::in_ci())                                                                                  \
                FAIL() << "cannot mount, and CI must run this case: " << (m).error();                                  \
            GTEST_SKIP() << "cannot mount: " << (m).error();                                                           \
        }                                                                                                              \
    } while (0)
