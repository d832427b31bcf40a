// SPDX-License-Identifier: MIT
// The hash table: bucket counts, growth and shrinking at the single-precision
// thresholds, duplicates, removal from chains, slot recycling, and the failure paths.
#include "hash.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{

// Entries are small integers disguised as pointers; the tables below never dereference
// them.
void *entry(uintptr_t value)
{
    // Zero would give a null pointer, which the table refuses as an entry, so the values used
    // below start at 1.
    return reinterpret_cast<void *>(value);
}

uintptr_t value_of(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Values below the bucket count each get a head of their own: with 79 buckets, 1 to 65 land in
// buckets 1 to 65. Heads in use then equal entries, and a test can reach an entry directly as
// buckets[v].
uint64_t by_value(const void *p, uint64_t n)
{
    return value_of(p) % n;
}

// One bucket takes everything, so the first entry sits in the head and later ones need overflow
// slots. As the load is counted in heads, it stays at one and such a table does not grow.
uint64_t all_in_bucket_zero(const void *, uint64_t)
{
    return 0;
}

// Spread out in 11 buckets, all in one bucket anywhere else: moving the entries out of
// an 11-bucket table then needs a new slot for every head but the first.
uint64_t collide_unless_eleven(const void *p, uint64_t n)
{
    return n == 11 ? value_of(p) % n : 0;
}

// The state is static because hash_memory holds plain function pointers, which cannot carry an
// object. It therefore outlives a single test, and SetUp has to reset it.
struct counting_allocator {
    static inline int allocations = 0;
    static inline int refuse_after = -1; // allocations still allowed; -1: no limit

    static bool refuse()
    {
        // A countdown: with refuse_after at 1, the first request lowers it to 0 and is served, and
        // the next one is refused. It then stays at 0 until a test sets it again. Refused requests
        // are not added to allocations, and -1 passes both conditions untouched.
        if (refuse_after == 0) {
            errno = ENOMEM;
            return true;
        }
        if (refuse_after > 0)
            --refuse_after;
        ++allocations;
        return false;
    }
    static void *zeroed(size_t count, size_t size) { return refuse() ? nullptr : calloc(count, size); }
    static void *plain(size_t size) { return refuse() ? nullptr : malloc(size); }
};

class hash_table_test : public testing::Test
{
  protected:
    void SetUp() override
    {
        saved_ = hash_memory;
        counting_allocator::allocations = 0;
        counting_allocator::refuse_after = -1;
        hash_memory = {counting_allocator::zeroed, counting_allocator::plain, free};
    }
    void TearDown() override
    {
        // The table goes first, while the allocator functions the test installed are still in
        // place; restoring hash_memory before this would change them under a live table.
        if (table_ != nullptr)
            hash_table_free(table_);
        hash_memory = saved_;
    }

    // The table is kept in table_ so that TearDown frees it even when an assertion ends the test
    // early. There is room for one: a second call in the same test would lose the first table.
    hash_table *make(uint64_t size, hash_hasher hasher, const hash_tuning *tuning = nullptr)
    {
        table_ = hash_table_new(size, tuning, hasher, nullptr, nullptr);
        EXPECT_NE(table_, nullptr);
        return table_;
    }

    // Both ends are included. Getting the same pointer back shows the entry is in the table,
    // though a pointer already present would pass as well. A failed ASSERT leaves this helper but
    // not the test that called it.
    void insert_range(uintptr_t first, uintptr_t last)
    {
        for (uintptr_t v = first; v <= last; ++v)
            ASSERT_EQ(hash_table_insert(table_, entry(v)), entry(v)) << v;
    }

    hash_table *table_ = nullptr;

  private:
    hash_allocator saved_;
};

TEST_F(hash_table_test, bucket_counts_are_primes_above_size_over_threshold)
{
    struct row {
        uint64_t size;
        uint64_t buckets;
    };
    // The quotient is cut to a whole number and the search for a prime starts at that number
    // itself: 9 / 0.8 = 11.25 gives 11, already prime. Size 0 also ends at 11, so an empty request
    // still gets usable buckets.
    const row rows[] = {
        {61, 79},                       // 61 / 0.8 = 76, 77 = 7 * 11
        {103, 131},                     // 103 / 0.8 = 128, 129 = 3 * 43
        {0, 11},    {9, 11}, {89, 113}, // 111 = 3 * 37
    };
    for (const row &r : rows) {
        hash_table *t = hash_table_new(r.size, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->bucket_count, r.buckets) << "size " << r.size;
        // The limit points one past the last head, so it has to move together with buckets
        // whenever the array is replaced.
        EXPECT_EQ(t->bucket_limit, t->buckets + r.buckets);
        EXPECT_EQ(t->buckets_used, 0u);
        EXPECT_EQ(t->entry_count, 0u);
        hash_table_free(t);
    }
}

TEST_F(hash_table_test, sizes_without_a_bucket_count_fail_with_enomem)
{
    const hash_tuning exact = {0.0f, 1.0f, 0.8f, 1.414f, true};
    struct row {
        uint64_t size;
        const hash_tuning *tuning;
    };
    std::vector<row> rows = {
        {UINT64_MAX, nullptr},             // the quotient passes 2^64
        {uint64_t{1} << 60, &exact},       // a head array of 2^64 bytes or more
        {(uint64_t{1} << 60) - 1, &exact}, // the next prime is above 2^60
    };
    // Only where size_t is narrower than the count: a head array of more bytes than it
    // holds, which must not reach the allocator as a count cut down to its low bits.
    if (SIZE_MAX < UINT64_MAX)
        rows.push_back({(uint64_t{1} << 32) + 1, &exact});
    for (const row &r : rows) {
        errno = 0;
        EXPECT_EQ(hash_table_new(r.size, r.tuning, nullptr, nullptr, nullptr), nullptr) << r.size;
        EXPECT_EQ(errno, ENOMEM);
    }
}

TEST_F(hash_table_test, invalid_tunings_are_refused)
{
    // The rows start from one acceptable set and break a single rule each, so a refusal can be
    // traced to that rule. Both "too close" rows leave a gap of 0.05, while the valid tuning
    // further down leaves 0.3 and 0.5.
    const hash_tuning invalid[] = {
        {0.0f, 1.0f, 0.95f, 1.414f, false}, // growth threshold not below 0.9
        {0.0f, 1.0f, 0.05f, 1.414f, false}, // growth threshold not above 0.1
        {0.0f, 1.0f, 0.8f, 1.05f, false},   // growth factor not above 1.1
        {0.0f, 1.2f, 0.8f, 1.414f, false},  // shrink factor above 1
        {0.5f, 0.55f, 0.8f, 1.414f, false}, // shrink factor too close to the threshold
        {0.75f, 1.0f, 0.8f, 1.414f, false}, // shrink threshold too close to growth's
        {-0.1f, 1.0f, 0.8f, 1.414f, false}, // negative shrink threshold
    };
    for (const hash_tuning &t : invalid) {
        errno = 0;
        EXPECT_EQ(hash_table_new(10, &t, nullptr, nullptr, nullptr), nullptr)
            << t.shrink_threshold << " " << t.shrink_factor << " " << t.growth_threshold << " " << t.growth_factor;
        EXPECT_EQ(errno, EINVAL);
    }
    const hash_tuning valid = {0.2f, 0.5f, 0.7f, 2.0f, false};
    hash_table *t = make(7, nullptr, &valid);
    ASSERT_NE(t, nullptr);
    // The table holds the caller's pointer, not a copy of the tuning.
    EXPECT_EQ(t->tuning, &valid);
    EXPECT_EQ(t->bucket_count, 11u); // 7 / 0.7 = 10
}

TEST_F(hash_table_test, grows_when_an_insertion_finds_64_of_79_heads_used)
{
    hash_table *t = make(61, by_value);
    insert_range(1, 64);
    EXPECT_EQ(t->bucket_count, 79u); // the 64th insertion saw 63 heads: 63 < 63.2
    EXPECT_EQ(t->buckets_used, 64u);
    insert_range(65, 65);
    // 79 * 1.414 * 0.8 = 89.36, 89 / 0.8 = 111, next prime 113.
    EXPECT_EQ(t->bucket_count, 113u);
    EXPECT_EQ(t->bucket_limit, t->buckets + 113);
    EXPECT_EQ(t->entry_count, 65u);
    EXPECT_EQ(t->buckets_used, 65u);
    // Finding the entries at buckets[v] shows that they were hashed again for 113 buckets and that
    // growth left no chains.
    for (uintptr_t v = 1; v <= 65; ++v) {
        EXPECT_EQ(hash_table_lookup(t, entry(v)), entry(v)) << v;
        EXPECT_EQ(t->buckets[v].data, entry(v)) << v;
    }
    EXPECT_EQ(hash_table_lookup(t, entry(66)), nullptr);
}

TEST_F(hash_table_test, shrinks_below_the_shrink_threshold)
{
    // With the last member true, 101 is the bucket count itself; divided by 0.8 it would have
    // become 126 and led to a larger prime. The same holds for the shrunken size, which is 101 *
    // 0.5 with no division.
    const hash_tuning tuning = {0.3f, 0.5f, 0.8f, 2.0f, true};
    hash_table *t = make(101, by_value, &tuning);
    ASSERT_EQ(t->bucket_count, 101u);
    insert_range(1, 40);
    for (uintptr_t v = 40; v > 31; --v)
        EXPECT_EQ(hash_table_remove(t, entry(v)), entry(v));
    EXPECT_EQ(t->bucket_count, 101u); // 31 heads used, 31 >= 30.3
    EXPECT_EQ(hash_table_remove(t, entry(31)), entry(31));
    EXPECT_EQ(t->bucket_count, 53u); // 101 * 0.5 = 50, 51 = 3 * 17
    EXPECT_EQ(t->entry_count, 30u);
    EXPECT_EQ(t->buckets_used, 30u);
    for (uintptr_t v = 1; v <= 30; ++v)
        EXPECT_EQ(hash_table_lookup(t, entry(v)), entry(v)) << v;
}

// A global, since the release hook is a plain function pointer with no context argument.
int releases = 0;

void counting_release(void *block)
{
    ++releases;
    free(block);
}

TEST_F(hash_table_test, a_shrink_that_fails_keeps_the_size_and_gives_the_spare_slots_back)
{
    const hash_tuning tuning = {0.3f, 0.5f, 0.8f, 2.0f, true};
    hash_table *t = make(101, by_value, &tuning);
    // With 101 buckets, 102 and 103 hash to 1 and 2, whose heads are taken, so both need overflow
    // slots. Removing them leaves 31 heads in use, still above 30.3, so no shrink is tried yet.
    insert_range(1, 31);
    // Two overflow entries, removed again: their slots wait on the free list.
    ASSERT_EQ(hash_table_insert(t, entry(102)), entry(102));
    ASSERT_EQ(hash_table_insert(t, entry(103)), entry(103));
    ASSERT_EQ(hash_table_remove(t, entry(102)), entry(102));
    ASSERT_EQ(hash_table_remove(t, entry(103)), entry(103));
    ASSERT_NE(t->free_slots, nullptr);

    // 30 heads left is below 0.3 * 101: the shrink to 53 buckets cannot get its array.
    releases = 0;
    // Installed only now, so that the count covers the failed shrink and nothing from the
    // preparation.
    hash_memory.release = counting_release;
    counting_allocator::refuse_after = 0;
    // The removal itself succeeds even though the shrink it sets off does not: the caller gets the
    // entry back and is told of no error.
    EXPECT_EQ(hash_table_remove(t, entry(31)), entry(31));
    counting_allocator::refuse_after = -1;
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(t->free_slots, nullptr);
    EXPECT_EQ(t->bucket_count, 101u);
    EXPECT_EQ(t->bucket_limit, t->buckets + 101);
    EXPECT_EQ(t->entry_count, 30u);
    EXPECT_EQ(t->buckets_used, 30u);
    for (uintptr_t v = 1; v <= 30; ++v)
        EXPECT_EQ(hash_table_lookup(t, entry(v)), entry(v)) << v;
}

TEST_F(hash_table_test, default_hasher_rotates_the_pointer_right_by_three)
{
    struct row {
        uint64_t pointer;
        uint64_t bucket;
    };
    // Computed by hand for 11 buckets: 0x1000 >> 3 = 512 = 46 * 11 + 6; 0x5 rotated is
    // 0xa000000000000000, which leaves 10 (the rotation is of 64 bits whatever the
    // pointer's size). The last row is an address that only 64-bit pointers hold.
    const row rows[] = {{0x1000, 6}, {0x1008, 7}, {0x5, 10}, {0x12345678, 7}, {0x7fff12345678, 6}};
    hash_table *t = make(0, nullptr);
    for (const row &r : rows) {
        if (r.pointer > UINTPTR_MAX)
            continue;
        void *e = entry(static_cast<uintptr_t>(r.pointer));
        ASSERT_EQ(hash_table_insert(t, e), e);
        hash_slot *head = &t->buckets[r.bucket];
        bool found = false;
        for (hash_slot *s = head; s != nullptr && head->data != nullptr; s = s->next)
            found |= s->data == e;
        EXPECT_TRUE(found) << std::hex << r.pointer;
    }
    EXPECT_EQ(hash_table_lookup(t, entry(0x12345678)), entry(0x12345678));
    EXPECT_EQ(hash_table_lookup(t, entry(0x1010)), nullptr); // compared by pointer value
}

bool same_int(const void *a, const void *b)
{
    return *static_cast<const int *>(a) == *static_cast<const int *>(b);
}

// Must agree with same_int: equal integers have to give the same bucket, or an equal entry would
// be looked for in the wrong chain.
uint64_t int_hash(const void *p, uint64_t n)
{
    return static_cast<uint64_t>(*static_cast<const int *>(p)) % n;
}

TEST_F(hash_table_test, an_equal_entry_is_returned_and_nothing_changes)
{
    table_ = hash_table_new(0, nullptr, int_hash, same_int, nullptr);
    ASSERT_NE(table_, nullptr);
    int first = 5, again = 5, other = 16; // 16 shares bucket 5 of 11
    EXPECT_EQ(hash_table_insert(table_, &first), &first);
    EXPECT_EQ(hash_table_insert(table_, &other), &other);
    // The two fives are equal but have different addresses, so the returned pointer tells the
    // caller that its own entry was not stored.
    EXPECT_EQ(hash_table_insert(table_, &again), &first);
    void *matched = nullptr;
    // Zero means an equal entry was there already; 1 stands for inserted and -1 for failure. The
    // place for the match may be null, as the next call but one shows.
    EXPECT_EQ(hash_table_insert_if_absent(table_, &again, &matched), 0);
    EXPECT_EQ(matched, &first);
    EXPECT_EQ(hash_table_insert_if_absent(table_, &again, nullptr), 0);
    EXPECT_EQ(table_->entry_count, 2u);
    EXPECT_EQ(table_->buckets_used, 1u);
    EXPECT_EQ(hash_table_lookup(table_, &again), &first);
}

TEST_F(hash_table_test, removing_a_head_promotes_its_first_overflow_entry)
{
    hash_table *t = make(0, all_in_bucket_zero);
    insert_range(1, 3); // head 1, then 3 and 2: new entries go right after the head
    ASSERT_EQ(t->buckets_used, 1u);
    EXPECT_EQ(hash_table_remove(t, entry(1)), entry(1));
    EXPECT_EQ(t->buckets[0].data, entry(3));
    // The bucket still holds entries, so the count of used heads stays; it drops when the last
    // entry of the bucket goes.
    EXPECT_EQ(t->buckets_used, 1u);
    EXPECT_EQ(t->entry_count, 2u);
    EXPECT_EQ(hash_table_lookup(t, entry(1)), nullptr);
    EXPECT_EQ(hash_table_lookup(t, entry(2)), entry(2));
    EXPECT_EQ(hash_table_remove(t, entry(2)), entry(2)); // from the chain
    EXPECT_EQ(hash_table_remove(t, entry(2)), nullptr);
    EXPECT_EQ(hash_table_remove(t, entry(3)), entry(3));
    EXPECT_EQ(t->buckets_used, 0u);
    EXPECT_EQ(t->entry_count, 0u);
    EXPECT_EQ(t->buckets[0].data, nullptr);
}

std::map<uintptr_t, int> freed;

void count_free(void *p)
{
    ++freed[value_of(p)];
    errno = ENOENT; // a freer may clobber errno; hash_table_free must not let it show
}

TEST_F(hash_table_test, free_calls_the_freer_once_per_entry_and_keeps_errno)
{
    freed.clear();
    hash_table *t = hash_table_new(
        0, nullptr, [](const void *p, uint64_t) -> uint64_t { return value_of(p) % 3; }, nullptr, count_free);
    ASSERT_NE(t, nullptr);
    for (uintptr_t v = 1; v <= 10; ++v)
        ASSERT_EQ(hash_table_insert(t, entry(v)), entry(v));
    hash_table_remove(t, entry(4)); // leaves a recycled slot behind, which holds no entry
    errno = EXDEV;
    hash_table_free(t);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(freed.size(), 9u);
    for (uintptr_t v = 1; v <= 10; ++v)
        EXPECT_EQ(freed[v], v == 4 ? 0 : 1) << v;

    hash_table *empty = hash_table_new(0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    errno = ERANGE;
    hash_table_free(empty);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(hash_table_test, insert_remove_cycles_reuse_slots)
{
    hash_table *t = make(0, all_in_bucket_zero);
    insert_range(1, 5); // four overflow slots
    int after_first_fill = counting_allocator::allocations;
    for (int cycle = 0; cycle < 100; ++cycle) {
        // Entry 1 keeps the head, so all four removals come from the chain and put four slots on
        // the free list, just what the refill needs.
        for (uintptr_t v = 2; v <= 5; ++v)
            ASSERT_EQ(hash_table_remove(t, entry(v)), entry(v));
        insert_range(2, 5);
    }
    EXPECT_EQ(counting_allocator::allocations, after_first_fill);
    EXPECT_EQ(t->entry_count, 5u);
}

TEST_F(hash_table_test, growth_whose_slot_allocation_fails_leaves_the_table_as_it_was)
{
    hash_table *t = make(0, collide_unless_eleven);
    // The ninth insertion saw 8 heads, below 8.8, so nothing has grown yet. The tenth sees 9 and
    // starts the growth: 11 * 1.414 * 0.8 = 12.4, 12 / 0.8 = 15, next prime 17.
    insert_range(1, 9); // nine heads in use, one above 0.8 * 11
    ASSERT_EQ(t->bucket_count, 11u);
    ASSERT_EQ(t->buckets_used, 9u);
    // The growth to 17 buckets gets its head array, then the first slot it needs fails.
    counting_allocator::refuse_after = 1;
    errno = 0;
    EXPECT_EQ(hash_table_insert_if_absent(t, entry(10), nullptr), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(t->bucket_count, 11u);
    EXPECT_EQ(t->bucket_limit, t->buckets + 11);
    EXPECT_EQ(t->buckets_used, 9u);
    EXPECT_EQ(t->entry_count, 9u);
    // Entries already moved to the new array must be back under their own heads, with no chain
    // left over from the attempt.
    for (uintptr_t v = 1; v <= 9; ++v) {
        EXPECT_EQ(t->buckets[v].data, entry(v)) << v;
        EXPECT_EQ(t->buckets[v].next, nullptr) << v;
    }
    EXPECT_EQ(hash_table_lookup(t, entry(10)), nullptr);

    // With memory back the same insertion succeeds and everything lands in bucket 0.
    counting_allocator::refuse_after = -1;
    EXPECT_EQ(hash_table_insert_if_absent(t, entry(10), nullptr), 1);
    EXPECT_EQ(t->bucket_count, 17u);
    EXPECT_EQ(t->buckets_used, 1u);
    EXPECT_EQ(t->entry_count, 10u);
    for (uintptr_t v = 1; v <= 10; ++v)
        EXPECT_EQ(hash_table_lookup(t, entry(v)), entry(v)) << v;
}

TEST_F(hash_table_test, allocation_failures_on_creation_and_insertion)
{
    for (int allowed = 0; allowed < 2; ++allowed) {
        counting_allocator::refuse_after = allowed; // the record, then the head array
        errno = 0;
        EXPECT_EQ(hash_table_new(0, nullptr, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(errno, ENOMEM);
    }
    counting_allocator::refuse_after = -1;
    hash_table *t = make(0, all_in_bucket_zero);
    insert_range(1, 1);
    // Entry 1 went into the head and needed no slot. Entry 2 collides with it and has to allocate
    // one, which is refused.
    counting_allocator::refuse_after = 0;
    errno = 0;
    EXPECT_EQ(hash_table_insert(t, entry(2)), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(t->entry_count, 1u);
    EXPECT_EQ(t->buckets[0].next, nullptr);
}

TEST(hash_table_death, broken_hasher_and_null_entry_abort)
{
    // Valid buckets run from 0 to n - 1, so this hasher points one past the array.
    hash_table *t = hash_table_new(
        0, nullptr, [](const void *, uint64_t n) { return n; }, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    // The statement runs in a child process, so the abort leaves this process and its tables
    // intact, to be freed at the end.
    EXPECT_DEATH(hash_table_insert(t, entry(1)), "");
    EXPECT_DEATH(hash_table_lookup(t, entry(1)), "");
    hash_table *u = hash_table_new(0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(u, nullptr);
    // Null marks an empty head and is also what a failed lookup returns, so it cannot be stored as
    // an entry.
    EXPECT_DEATH(hash_table_insert(u, nullptr), "");
    hash_table_free(t);
    hash_table_free(u);
}

} // namespace
