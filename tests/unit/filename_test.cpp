// SPDX-License-Identifier: MIT
// The last component of a name, names built inside a directory, and same_directory_entry:
// the test that tells "one entry named twice" from "two entries of one file", on which the
// copy engine's same-file refusal and the remembered destinations rest.
#include "filename.hpp"

#include "scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

TEST(filename, final_component)
{
    struct row {
        const char *name;
        const char *tail;
    };
    const row rows[] = {
        {"a", "a"}, {"a/b", "b"}, {"/a/b", "b"}, {"a//b", "b"}, {"a/b/", "b/"}, {"a/b//", "b//"}, {"///a", "a"},
        {"", ""},   {"/", ""},    {"//", ""},    {".", "."},    {"a/.", "."},   {"./-x", "-x"},
    };
    for (const row &r : rows) {
        const char *tail = final_component(r.name);
        EXPECT_STREQ(tail, r.tail) << '"' << r.name << '"';
        // The tail is a position inside the name, not a copy.
        EXPECT_GE(tail, r.name);
        EXPECT_LE(tail, r.name + std::string(r.name).size());
    }
}

TEST(filename, trailing_slashes_are_dropped_down_to_one)
{
    struct row {
        const char *name;
        size_t length; // of the part looked at
        size_t trimmed;
    };
    const row rows[] = {
        {"a/b//", 5, 3}, {"a/b", 3, 3}, {"a//b", 2, 1}, {"///", 3, 1}, {"/", 1, 1}, {"", 0, 0}, {"a/", 0, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(length_without_trailing_slashes(r.name, r.length), r.trimmed) << '"' << r.name << "\" " << r.length;
    // The final component counts the same way.
    EXPECT_EQ(component_length("b//"), 1u);
    EXPECT_EQ(component_length("//"), 1u);
}

TEST(filename, join_file_name)
{
    struct row {
        const char *dir, *name, *joined;
        size_t name_start;
    };
    const row rows[] = {
        {"dest/", "f", "dest/f", 5}, {"dest", "f", "dest/f", 5}, {"dest///", "f", "dest/f", 5}, {"/", "f", "/f", 1},
        {"/", "/f", "/./f", 2},      {"//", "f", "//f", 2},      {".", "-x", "./-x", 2},        {"", "f", "f", 0},
        {"", "/f", "./f", 1},        {"a/b", "/f", "a/b/f", 3},  {"a/b/", "c/d", "a/b/c/d", 4},
    };
    for (const row &r : rows) {
        size_t start = 99;
        char *joined = join_file_name(r.dir, r.name, &start);
        EXPECT_STREQ(joined, r.joined) << '"' << r.dir << "\" + \"" << r.name << '"';
        EXPECT_EQ(start, r.name_start) << r.joined;
        EXPECT_STREQ(joined + start, r.name) << r.joined;
        free(joined);
    }
    char *joined = join_file_name("d", "f", nullptr);
    EXPECT_STREQ(joined, "d/f");
    free(joined);
}

using basalt_test::make_dir;
using basalt_test::scratch_dir;
using basalt_test::write_file;

TEST(same_directory_entry, compares_final_components_and_directories)
{
    scratch_dir dir;
    make_dir(dir / "d");
    make_dir(dir / "e");
    write_file(dir / "d/a", "x");
    write_file(dir / "e/a", "x");
    if (symlink("d", (dir / "link").c_str()) != 0)
        FAIL() << "symlink";
    int d_fd = open((dir / "d").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(d_fd, 0);

    struct row {
        const char *a;
        int fd_b; // -1: AT_FDCWD with an absolute name b
        const char *b;
        bool expected;
    };
    const std::string d = dir / "d";
    const std::string e = dir / "e";
    const std::string d_a = d + "/a", d_a_slash = d + "/a//", d_dot_a = d + "/./a", d_sl_a = d + "//a";
    const std::string e_a = e + "/a", d_b = d + "/b", link_a = dir / "link/a";
    const row rows[] = {
        {d_a.c_str(), -1, d_a.c_str(), true},
        {d_a.c_str(), d_fd, "a", true}, // one entry through a directory descriptor
        {d_a.c_str(), d_fd, "./a", true},
        {d_a_slash.c_str(), d_fd, "a", true},    // trailing slashes are not part of the name
        {d_sl_a.c_str(), -1, d_a.c_str(), true}, // doubled separators
        {d_dot_a.c_str(), -1, d_a.c_str(), true},
        {d_a.c_str(), -1, e_a.c_str(), false}, // same name, other directory
        {d_a.c_str(), -1, d_b.c_str(), false}, // same directory, other name
        {d_a.c_str(), d_fd, "aa", false},
        {d_a.c_str(), d_fd, "A", false},
        {link_a.c_str(), -1, d_a.c_str(), false}, // a linked directory part is not followed
    };
    for (const row &r : rows) {
        int fd_b = r.fd_b == -1 ? AT_FDCWD : r.fd_b;
        EXPECT_EQ(same_directory_entry(AT_FDCWD, r.a, fd_b, r.b), r.expected) << r.a << " vs " << r.b;
        EXPECT_EQ(same_directory_entry(fd_b, r.b, AT_FDCWD, r.a), r.expected) << r.b << " vs " << r.a;
    }
    close(d_fd);
}

TEST(same_directory_entry, root_and_single_components)
{
    // "/x" has the directory part "/", "x" the working directory.
    EXPECT_TRUE(same_directory_entry(AT_FDCWD, "/tmp", AT_FDCWD, "//tmp/"));
    EXPECT_TRUE(same_directory_entry(AT_FDCWD, "x", AT_FDCWD, "./x"));
    EXPECT_FALSE(same_directory_entry(AT_FDCWD, "/tmp", AT_FDCWD, "tmp"));
}

TEST(same_directory_entry, unexaminable_directory_ends_the_program)
{
    scratch_dir dir;
    const std::string name = dir / "missing/a";
    const std::string expected = ": " + dir / "missing" + ": No such file or directory\n";
    EXPECT_EXIT(same_directory_entry(AT_FDCWD, name.c_str(), AT_FDCWD, name.c_str()), testing::ExitedWithCode(1),
                testing::HasSubstr(expected));
    // Different final components answer false before anything is examined.
    const std::string other = dir / "missing/b";
    EXPECT_FALSE(same_directory_entry(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str()));
}

} // namespace
