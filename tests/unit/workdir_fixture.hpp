// SPDX-License-Identifier: MIT
// For the tests of the modules that change the working directory (savewd, the
// directory helpers): each case runs inside a fresh scratch directory and gives the test
// process its own working directory back afterwards.
#pragma once

#include "scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace basalt_test
{

/// True when the working directory is the directory path names.
inline bool cwd_is(const std::string &path)
{
    struct stat here, there;
    return stat(".", &here) == 0 && stat(path.c_str(), &there) == 0 && here.st_dev == there.st_dev
           && here.st_ino == there.st_ino;
}

class workdir_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        home_ = open(".", O_PATH | O_DIRECTORY);
        ASSERT_GE(home_, 0);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(fchdir(home_), 0);
        close(home_);
    }

    scratch_dir dir_;
    int home_ = -1;
};

} // namespace basalt_test
