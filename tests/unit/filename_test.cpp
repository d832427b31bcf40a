// SPDX-License-Identifier: MIT
// The last component of a name, and names built inside a directory.
#include "filename.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

} // namespace
