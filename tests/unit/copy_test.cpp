// SPDX-License-Identifier: MIT
// The copy engine's entry, called in this process.
#include "copy.hpp"

#include "scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

using basalt_test::make_dir;
using basalt_test::scratch_dir;
using basalt_test::write_file;

TEST(copy_file, an_empty_relative_name_is_the_directory_itself)
{
    // The destination's status is taken with "." for an empty relative name, so the
    // directory behind the descriptor is seen and refused; with "" the name would look
    // missing and creation would fail with another message.
    scratch_dir dir;
    write_file(dir / "src", "x");
    make_dir(dir / "d");
    int d_fd = open((dir / "d").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(d_fd, 0);
    copy_options options;
    copy_options_for_install(&options);
    const std::string source = dir / "src", dest_name = dir / "d/";
    testing::internal::CaptureStderr();
    bool ok;
    {
        install_job job(source.c_str(), {dest_name.c_str(), d_fd, dest_name.c_str() + dest_name.size()}, &options);
        ok = copy_file(&job);
    }
    std::string err = testing::internal::GetCapturedStderr();
    close(d_fd);
    EXPECT_FALSE(ok);
    EXPECT_THAT(err, testing::EndsWith(": cannot overwrite directory '" + dest_name + "' with non-directory\n"));
}
