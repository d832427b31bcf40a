// SPDX-License-Identifier: MIT
// Scratch directories for tests, removed with everything in them on every path, and
// small helpers for the files inside them.
#pragma once

#include <set>
#include <string>
#include <sys/types.h>

namespace basalt_test
{

class scratch_dir
{
  public:
    /// A new directory under $TMPDIR (or /tmp). A shared one is world-writable and
    /// sticky (mode 01777), so that a child running as uid 65534 can work in it.
    explicit scratch_dir(bool shared = false);
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const std::string &path() const { return path_; }
    /// path() + "/" + name
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

/// Writes content to path with the given mode (exactly, whatever the umask); fails the
/// test on error.
void write_file(const std::string &path, const std::string &content, mode_t mode = 0644);

/// The whole content of path; fails the test and returns "" on error.
std::string read_file(const std::string &path);

/// The names in directory dir, "." and ".." aside; fails the test when it cannot be read.
std::set<std::string> entries_of(const std::string &dir);

/// n pseudo-random bytes, the same for the same seed.
std::string random_bytes(size_t n, unsigned seed);

/// Makes a directory with the given mode (exactly); fails the test on error.
void make_dir(const std::string &path, mode_t mode = 0755);

/// Removes path and everything below it, without following symbolic links.
void remove_tree(const std::string &path);

/// Compiles the catalogue text `po` for language `lang` (for example "de") into
/// dir/<lang>/LC_MESSAGES/basalt.mo with msgfmt; returns dir, to be passed as
/// run_options::catalog_dir.
std::string compile_catalog(const std::string &dir, const std::string &lang, const std::string &po);

} // namespace basalt_test
