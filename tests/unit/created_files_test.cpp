// SPDX-License-Identifier: MIT
// The set of destinations made in a run: the name hash with signed bytes, and
// remembering and recognising real files by name, inode and device.
#include "created_files.hpp"

#include "hash.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

using basalt_test::scratch_dir;
using basalt_test::write_file;

TEST(name_hash, bytes_above_127_count_as_negative)
{
    struct row {
        const char *name;
        uint64_t bucket_count;
        uint64_t expected;
    };
    // With UINT64_MAX buckets the modulo leaves these values alone, so they show the
    // running value itself.
    const row rows[] = {
        // 'a' = 97, then 97 << 9 = 49664, plus 'b' = 98: 49762 = 0xc262.
        {"ab", UINT64_MAX, 0xc262},
        // 0x81 is -127: 0xffffffffffffff81, rotated left by 9 bits 0xffffffffffff03ff,
        // plus 2. Unsigned bytes would give 129 * 512 + 2 = 0x10202.
        {"\x81\x02", UINT64_MAX, 0xffffffffffff0401},
        // -1 rotated stays all ones; plus -128.
        {"\xff\x80", UINT64_MAX, 0xffffffffffffff7f},
        {"ab", 79, 49762 % 79},
        {"\x81\x02", 79, 0xffffffffffff0401 % 79},
        {"", 79, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(name_hash(r.name, r.bucket_count), r.expected) << r.name << " " << r.bucket_count;
}

struct set_deleter {
    void operator()(hash_table *set) const { hash_table_free(set); }
};
using set_ptr = std::unique_ptr<hash_table, set_deleter>;

struct stat stat_of(const std::string &path)
{
    struct stat st {
    };
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(created_files, remembers_name_inode_and_device)
{
    scratch_dir dir;
    const std::string high = "\xe9t\xe9"; // a name with bytes above 127
    for (const char *name : {"a", "b"})
        write_file(dir / name, name);
    write_file(dir / high, "x");
    struct stat a = stat_of(dir / "a"), b = stat_of(dir / "b"), h = stat_of(dir / high);

    set_ptr set(created_files_new());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->bucket_count, 79u);
    EXPECT_FALSE(was_created(set.get(), "a", &a));
    record_created(set.get(), "a", &a);
    record_created(set.get(), high.c_str(), &h);
    std::string a_again = "a"; // another buffer with the same name
    EXPECT_TRUE(was_created(set.get(), a_again.c_str(), &a));
    EXPECT_TRUE(was_created(set.get(), high.c_str(), &h));
    EXPECT_FALSE(was_created(set.get(), "a", &b)); // same name, other file
    EXPECT_FALSE(was_created(set.get(), "b", &a)); // same file, other name
    EXPECT_FALSE(was_created(set.get(), "b", &b));

    // Recording the same identity again keeps one entry.
    record_created(set.get(), "a", &a);
    EXPECT_EQ(set->entry_count, 2u);

    // A file that later takes the name is not the one that was made. The old file is
    // kept under another name so that its inode cannot be handed out again.
    ASSERT_EQ(rename((dir / "a").c_str(), (dir / "a.old").c_str()), 0);
    write_file(dir / "a", "new");
    struct stat replaced = stat_of(dir / "a");
    EXPECT_FALSE(was_created(set.get(), "a", &replaced));
}

TEST(created_files, no_set_remembers_nothing)
{
    scratch_dir dir;
    write_file(dir / "a", "a");
    struct stat a = stat_of(dir / "a");
    record_created(nullptr, "a", &a);
    EXPECT_FALSE(was_created(nullptr, "a", &a));
}

TEST(created_files, many_destinations_survive_growth)
{
    set_ptr set(created_files_new());
    struct stat st {
    };
    st.st_dev = 7;
    for (int i = 0; i < 300; ++i) {
        st.st_ino = 1000 + i;
        record_created(set.get(), ("f" + std::to_string(i)).c_str(), &st);
    }
    EXPECT_EQ(set->entry_count, 300u);
    EXPECT_GT(set->bucket_count, 79u);
    for (int i = 0; i < 300; ++i) {
        st.st_ino = 1000 + i;
        EXPECT_TRUE(was_created(set.get(), ("f" + std::to_string(i)).c_str(), &st)) << i;
        st.st_ino = 1000 + (i + 1) % 300;
        EXPECT_FALSE(was_created(set.get(), ("f" + std::to_string(i)).c_str(), &st)) << i;
    }
}

TEST(created_files, unexaminable_directory_part_ends_the_program)
{
    EXPECT_EXIT(
        {
            hash_table *set = created_files_new();
            struct stat st {
            };
            st.st_ino = 5;
            record_created(set, "no-such-dir/f", &st);
            was_created(set, "no-such-dir/f", &st);
        },
        testing::ExitedWithCode(1), "no-such-dir: No such file or directory");
}

} // namespace
