// SPDX-License-Identifier: MIT
// The growth rule of grow_or_die, which callers rely on for slot tables and buffers, and
// allocations that end the program when they fail, operator new's included.
#include "alloc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

TEST(grow_or_die, first_allocation_is_about_128_bytes)
{
    ptrdiff_t n = 0;
    void *p = grow_or_die(nullptr, &n, 8, -1, 16);
    EXPECT_EQ(n, 8);
    free(p);
}

TEST(grow_or_die, grows_by_half)
{
    struct row {
        ptrdiff_t from, min_increment, max, size, expected;
    };
    const row rows[] = {
        {8, 1, -1, 16, 12},    // 8 + 4
        {0, 1, -1, 1, 128},    // first block of single bytes
        {0, 1, -1, 48, 2},     // 128 / 48 elements
        {100, 1, -1, 1, 150},  // above 128 bytes: half again
        {100, 80, -1, 1, 180}, // the minimum increment wins
        {100, 1, 120, 2, 120}, // capped at the maximum
        {10, 1, 12, 1, 128},   // the 128-byte first block is not held to the maximum
        {0, 3, -1, 100, 3},    // 128 bytes hold one, the minimum asks for three
    };
    for (const row &r : rows) {
        ptrdiff_t n = r.from;
        void *p = grow_or_die(nullptr, &n, r.min_increment, r.max, r.size);
        EXPECT_EQ(n, r.expected) << "from " << r.from << " size " << r.size;
        free(p);
    }
}

TEST(grow_or_die, increment_beyond_maximum_is_exhaustion)
{
    EXPECT_EXIT(
        {
            ptrdiff_t n = 10;
            grow_or_die(nullptr, &n, 20, 12, 16);
        },
        testing::ExitedWithCode(1), "memory exhausted");
}

// operator new ends the program like the wrappers, with no handler to install and no
// exception thrown (nothing would catch one).
TEST(operator_new, failure_is_exhaustion)
{
#ifdef BASALT_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator stops the program itself on a request this large";
#endif
    // Beyond what the C library ever hands out: on a 32-bit machine PTRDIFF_MAX bytes
    // itself may still be found.
    volatile size_t too_much = static_cast<size_t>(PTRDIFF_MAX) + 1;
    EXPECT_EXIT(::operator delete(::operator new(too_much)), testing::ExitedWithCode(1), "^[^:]*: memory exhausted\n$");
    EXPECT_EXIT(::operator delete[](::operator new[](too_much)), testing::ExitedWithCode(1),
                "^[^:]*: memory exhausted\n$");
}
