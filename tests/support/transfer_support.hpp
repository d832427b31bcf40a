// SPDX-License-Identifier: MIT
// Shared by the transfer tests: running the transfer driver
// (tests/support/drivers/transfer_driver.cpp) under the fault shim and reading back the
// shim's log; calling copy_regular_file in the test process with both streams captured;
// and making random and sparse files.
#pragma once

#include "copy_options.hpp"
#include "copy_regular.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "transfer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace basalt_test
{

inline std::string transfer_driver()
{
    return BASALT_TRANSFER_DRIVER;
}

/// The driver with args under the fault shim, named "install" in its messages. faults
/// goes into BASALT_FAULT (none when empty); more variables can be set on the result.
inline run_options driver_options(const std::vector<std::string> &args, const std::string &faults = "")
{
    run_options o;
    o.program = transfer_driver();
    o.argv0 = "install";
    o.args = args;
    o.preload = fault_shim();
    if (!faults.empty())
        o.set_env("BASALT_FAULT", faults);
    return o;
}

/// The lines of the shim's log that start with the call name (all lines when empty).
inline std::vector<std::string> log_lines(const std::string &log_path, const std::string &call = "")
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path));
    std::string line;
    while (std::getline(in, line))
        if (call.empty() || line.rfind(call + " ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A file of size bytes that holds data only where pieces are written.
inline void write_sparse(const std::string &path, off_t size, const std::vector<std::pair<off_t, std::string>> &pieces)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    for (const auto &[offset, data] : pieces)
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

inline struct stat status_of(const std::string &path)
{
    struct stat st {
    };
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << strerror(errno);
    return st;
}

struct copy_outcome {
    bool ok;
    bool is_new; // the call made the destination
    std::string out, err;
};

// copy_regular_file in this process, with install's options changed by adjust, and
// both standard streams captured.
inline copy_outcome copy_in_process(const std::string &source, const std::string &dest, bool is_new = true,
                                    const std::function<void(copy_options &)> &adjust = nullptr,
                                    const struct stat *source_status = nullptr)
{
    copy_options options;
    copy_options_for_install(&options);
    if (adjust)
        adjust(options);
    struct stat st {
    };
    if (source_status != nullptr)
        st = *source_status;
    else
        stat(source.c_str(), &st);
    copy_outcome r;
    regular_copy copy(source.c_str(), {dest.c_str(), AT_FDCWD, dest.c_str()}, &st, is_new);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.ok = copy_regular_file(&copy, &options);
    r.is_new = copy.created;
    fflush(stdout);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

inline void debug_on(copy_options &o)
{
    o.verbose_output = o.debug_report = true;
}

inline std::string q(const std::string &name)
{
    return "'" + name + "'";
}

// text with SRC and DST replaced by the two names, quoted as messages show them or not.
inline std::string fill(std::string text, const std::string &src, const std::string &dst, bool quoted = true)
{
    for (auto [key, value] : {std::pair{"SRC", src}, std::pair{"DST", dst}})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, 3, quoted ? q(value) : value);
    return text;
}

inline std::string diagnostic(const std::string &message)
{
    return std::string(program_invocation_short_name) + ": " + message + "\n";
}

} // namespace basalt_test
