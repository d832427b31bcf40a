// SPDX-License-Identifier: MIT
// The data mover's pure rules (the kernel release test, buffer sizes, the zero test and
// zero writes) and the whole-file copy. The planned copies are tested through
// copy_regular_file (copy_regular_test.cpp, transfer_mount_test.cpp) and by the transfer
// and copy_regular fuzz targets.
#include "transfer.hpp"

#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace basalt_test;

// The boundary lies at 5.3, and the fields have to be compared as numbers. Compared as text,
// "5.10.1" would sort before "5.3" and "10.0.0" before both, and those rows would come out false.
TEST(kernel_release_has_copy_range, judges_the_release_string)
{
    struct row {
        const char *release;
        bool expected;
    };
    // "6.1" has no third field, and two rows carry a suffix after the digits; neither may upset
    // the result.
    const row rows[] = {
        {"5.2.21", false}, {"5.3.0", true},          {"5.10.1", true}, {"6.1", true},    {"4.19.0", false},
        {"3.10.0", false}, {"5.19.0-generic", true}, {"10.0.0", true}, {"5.0.1", false}, {"6.18.44-fc", true},
    };
    for (const row &r : rows)
        EXPECT_EQ(kernel_release_has_copy_range(r.release), r.expected) << r.release;
}

TEST(common_buffer_size, least_common_multiple_within_the_ceiling)
{
    struct row {
        size_t a, b, ceiling, expected;
    };
    const size_t big = SSIZE_MAX; // the ceiling the copy passes
    const row rows[] = {
        {0, 0, big, 8192},
        {0, 4096, big, 4096},
        {0, 1 << 20, 65536, 65536},
        {4096, 0, big, 4096},
        {4096, 0, 1024, 1024},
        {4096, 131072, big, 131072},
        {131072, 4096, big, 131072},
        {12288, 131072, big, 393216},                      // lcm of 3 * 4096 and 2^17
        {12288, 131072, 200000, 12288},                    // lcm above the ceiling: the smaller of a and it
        {SIZE_MAX / 2 + 2, 2, SIZE_MAX, SIZE_MAX / 2 + 2}, // the product overflows
    };
    for (const row &r : rows)
        EXPECT_EQ(common_buffer_size(r.a, r.b, r.ceiling), r.expected) << r.a << " " << r.b << " " << r.ceiling;
}

TEST(preferred_io_size, multiple_of_the_block_size)
{
    struct row {
        long long block_size;
        mode_t type;
        uint64_t expected;
    };
    const row rows[] = {
        {4096, S_IFREG, 131072},
        {512, S_IFREG, 131072},
        {3000, S_IFREG, 262144}, // 132000 raised
        {3000, S_IFCHR, 132000},
        {1 << 20, S_IFREG, 1 << 20},
        {0, S_IFREG, 131072},
        {-1, S_IFREG, 131072},
        {INT32_MAX, S_IFREG, uint64_t{1} << 31}, // raised to a power of two, which a 32-bit size holds
        // Block sizes that only a 64-bit blksize_t holds: skipped where it is 32 bits.
        {1LL << 61, S_IFREG, uint64_t{1} << 61},
        {1LL << 62, S_IFREG, 131072},
    };
    for (const row &r : rows) {
        if (r.block_size != static_cast<blksize_t>(r.block_size))
            continue;
        struct stat st {
        };
        st.st_blksize = static_cast<blksize_t>(r.block_size);
        st.st_mode = r.type | 0644;
        EXPECT_EQ(uint64_t{preferred_io_size(&st)}, r.expected) << r.block_size;
    }
}

TEST(is_all_zero, finds_any_nonzero_byte)
{
    // Sizes around the 16-byte units of the comparison, a nonzero byte at each end and
    // in the middle.
    for (size_t size : {1, 15, 16, 17, 31, 32, 33, 4096, 4097}) {
        std::string zeros(size, '\0');
        EXPECT_TRUE(is_all_zero(zeros.data(), size)) << size;
        // For size 17 the positions are 0, 8 and 16, and the last is the single byte beyond the
        // first 16-byte unit. For size 1 all three positions coincide.
        for (size_t at : {size_t{0}, size / 2, size - 1}) {
            std::string s = zeros;
            s[at] = 1;
            EXPECT_FALSE(is_all_zero(s.data(), size)) << size << " at " << at;
        }
    }
    // With a length of zero the answer is true even though the byte at the pointer is not zero.
    EXPECT_TRUE(is_all_zero("x", 0));
}

TEST(write_zero_bytes, writes_the_count_in_chunks)
{
    scratch_dir dir;
    int fd = open((dir / "z").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 2 * 131072 = 262144 bytes go out in full chunks, which leaves 37857 for the last write.
    EXPECT_TRUE(write_zero_bytes(fd, 300001)); // two full chunks of 131072 and a part
    close(fd);
    EXPECT_EQ(read_file(dir / "z"), std::string(300001, '\0'));

    // Every write to /dev/full fails with ENOSPC, which gives a write error without filling a
    // disk.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // Cleared first so that the ENOSPC checked below can only stem from this call. The check also
    // comes before close, which may change errno.
    errno = 0;
    EXPECT_FALSE(write_zero_bytes(full, 10));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

// The strip step's copies: all of one file over another from offset 0, whatever the
// descriptors' offsets, cut to size only where the destination was longer; a failure
// tells which side failed.
TEST(copy_whole_file, all_of_one_file_over_another)
{
    struct row {
        const char *what;
        std::string from, to;
    };
    const row rows[] = {
        {"over an empty file", random_bytes(300000, 1), ""},
        {"over a longer file, which is cut", "short", random_bytes(200000, 2)},
        {"over a shorter file", random_bytes(140000, 3), "old bytes"},
        {"an empty file over a longer one", "", "old bytes"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "from", r.from);
        write_file(dir / "to", r.to);
        int from = open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC);
        int to = open((dir / "to").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
        // Offsets elsewhere than 0 play no part.
        lseek(from, 3, SEEK_SET);
        lseek(to, 5, SEEK_SET);
        EXPECT_EQ(copy_whole_file(from, to), WHOLE_COPY_DONE);
        close(from);
        close(to);
        EXPECT_TRUE(read_file(dir / "to") == r.from) << read_file(dir / "to").size() << " bytes";
    }

    scratch_dir dir;
    write_file(dir / "data", "some bytes");
    int readable = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
    int writable = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(readable, 0);
    ASSERT_GE(writable, 0);
    // A descriptor that cannot be read from, or written to, is the side that fails.
    errno = 0;
    EXPECT_EQ(copy_whole_file(writable, writable), WHOLE_COPY_READ_FAILED);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(copy_whole_file(readable, readable), WHOLE_COPY_WRITE_FAILED);
    EXPECT_EQ(errno, EBADF);
    close(readable);
    close(writable);
}
