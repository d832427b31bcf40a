// SPDX-License-Identifier: MIT
// The hash set. Each bucket's first entry lives in the head array itself, so a table
// whose buckets hold at most one entry allocates nothing per entry; further entries hang
// off the head in overflow slots, which are recycled through free_slots (across rehashes
// too) instead of being freed. The load thresholds are compared in single precision on
// purpose: that arithmetic decides the exact bucket counts.
#include "hash.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

const hash_tuning default_tuning = {0.0f, 1.0f, 0.8f, 1.414f, false};

hash_allocator hash_memory = {calloc, malloc, free};

// 2^64 as a float: a float quotient at or above it has no 64-bit value.
static constexpr float two_to_64 = 18446744073709551616.0f;

static uint64_t pointer_hasher(const void *entry, uint64_t bucket_count)
{
    uint64_t value = reinterpret_cast<uintptr_t>(entry);
    // Allocations are aligned, so the low bits carry little: rotate them away.
    value = (value >> 3) | (value << 61);
    return value % bucket_count;
}

static bool pointer_comparator(const void *entry, const void *stored)
{
    return entry == stored;
}

// Replaces an invalid tuning by default_tuning and says so.
static bool tuning_is_valid(hash_table *table)
{
    const hash_tuning *tuning = table->tuning;
    if (tuning == &default_tuning)
        return true;
    const float epsilon = 0.1f;
    if (epsilon < tuning->growth_threshold && tuning->growth_threshold < 1.0f - epsilon
        && 1.0f + epsilon < tuning->growth_factor && 0.0f <= tuning->shrink_threshold
        && tuning->shrink_threshold + epsilon < tuning->shrink_factor && tuning->shrink_factor <= 1.0f
        && tuning->shrink_threshold + epsilon < tuning->growth_threshold)
        return true;
    table->tuning = &default_tuning;
    return false;
}

// Trial division by 3, 5, 7, ... up to the first divisor whose square reaches the
// candidate. Only odd candidates of at least 11 are asked.
static bool is_prime(uint64_t candidate)
{
    uint64_t divisor = 3;
    uint64_t square = divisor * divisor;
    while (square < candidate && candidate % divisor != 0) {
        ++divisor;
        square += 4 * divisor; // (d + 2)^2 = d^2 + 4(d + 1)
        ++divisor;
    }
    return candidate % divisor != 0;
}

// The bucket count for size; false with ENOMEM when there is none. A prime of 2^60 or
// more would make the head array's byte size overflow, and so would one of more heads
// than a size_t counts in bytes (2^29 with 32-bit sizes; the same 2^60 with 64-bit ones),
// which would be cut down on its way to the allocator.
static bool bucket_count_for(uint64_t size, const hash_tuning *tuning, uint64_t *count)
{
    constexpr uint64_t too_many = std::min(uint64_t{1} << 60, uint64_t{SIZE_MAX / sizeof(hash_slot)} + 1);
    if (!tuning->size_is_bucket_count) {
        float quotient = static_cast<float>(size) / tuning->growth_threshold;
        if (!(quotient < two_to_64)) {
            errno = ENOMEM;
            return false;
        }
        size = static_cast<uint64_t>(quotient);
    }
    // Any prime found from 2^60 on would be refused anyway: stop there rather than
    // spend the trial divisions.
    for (uint64_t candidate = size < 10 ? 11 : size | 1; candidate < too_many; candidate += 2) {
        if (is_prime(candidate)) {
            *count = candidate;
            return true;
        }
    }
    errno = ENOMEM;
    return false;
}

static hash_slot *bucket_of(const hash_table *table, const void *entry)
{
    uint64_t index = table->hasher(entry, table->bucket_count);
    if (index >= table->bucket_count)
        abort(); // a broken hasher
    return table->buckets + index;
}

static hash_slot *take_slot(hash_table *table)
{
    hash_slot *slot = table->free_slots;
    if (slot != nullptr) {
        table->free_slots = slot->next;
        return slot;
    }
    return static_cast<hash_slot *>(hash_memory.allocate(sizeof(hash_slot)));
}

static void recycle_slot(hash_table *table, hash_slot *slot)
{
    slot->data = nullptr;
    slot->next = table->free_slots;
    table->free_slots = slot;
}

static bool matches(const hash_table *table, const void *entry, const void *stored)
{
    return entry == stored || table->comparator(entry, stored);
}

// The stored entry equal to entry, or null; *bucket receives entry's bucket. With
// unlink, the entry leaves the table: a head takes over its first overflow entry.
static void *find_slot(hash_table *table, const void *entry, hash_slot **bucket, bool unlink)
{
    hash_slot *head = bucket_of(table, entry);
    *bucket = head;
    if (head->data == nullptr)
        return nullptr;
    if (matches(table, entry, head->data)) {
        void *data = head->data;
        if (unlink) {
            hash_slot *next = head->next;
            if (next != nullptr) {
                *head = *next;
                recycle_slot(table, next);
            } else {
                head->data = nullptr;
            }
        }
        return data;
    }
    for (hash_slot *cursor = head; cursor->next != nullptr; cursor = cursor->next) {
        hash_slot *slot = cursor->next;
        if (matches(table, entry, slot->data)) {
            void *data = slot->data;
            if (unlink) {
                cursor->next = slot->next;
                recycle_slot(table, slot);
            }
            return data;
        }
    }
    return nullptr;
}

// Puts data into head, or into a slot linked right after it when the head is taken.
static bool place(hash_table *table, hash_slot *head, void *data)
{
    if (head->data == nullptr) {
        head->data = data;
        ++table->buckets_used;
        return true;
    }
    hash_slot *slot = take_slot(table);
    if (slot == nullptr)
        return false;
    slot->data = data;
    slot->next = head->next;
    head->next = slot;
    return true;
}

// Moves the entries of source into destination. Overflow slots travel as they are (or
// are recycled when their entry lands in an empty head), so only heads landing on
// occupied heads can need a new slot; false when that allocation fails. With keep_heads
// the head entries stay where they are.
static bool move_all_entries(hash_table *destination, hash_table *source, bool keep_heads)
{
    for (hash_slot *bucket = source->buckets; bucket < source->bucket_limit; ++bucket) {
        if (bucket->data == nullptr)
            continue;
        hash_slot *next;
        for (hash_slot *cursor = bucket->next; cursor != nullptr; cursor = next) {
            next = cursor->next;
            hash_slot *head = bucket_of(destination, cursor->data);
            if (head->data != nullptr) {
                cursor->next = head->next;
                head->next = cursor;
            } else {
                head->data = cursor->data;
                ++destination->buckets_used;
                recycle_slot(destination, cursor);
            }
        }
        bucket->next = nullptr;
        if (keep_heads)
            continue;
        if (!place(destination, bucket_of(destination, bucket->data), bucket->data))
            return false;
        bucket->data = nullptr;
        --source->buckets_used;
    }
    return true;
}

hash_table *hash_table_new(uint64_t size, const hash_tuning *tuning, hash_hasher hasher, hash_comparator comparator,
                           hash_data_freer data_freer)
{
    auto *table = static_cast<hash_table *>(hash_memory.allocate(sizeof(hash_table)));
    if (table == nullptr)
        return nullptr;
    table->tuning = tuning != nullptr ? tuning : &default_tuning;
    if (!tuning_is_valid(table)) {
        hash_memory.release(table);
        errno = EINVAL;
        return nullptr;
    }
    uint64_t count;
    if (!bucket_count_for(size, table->tuning, &count)) {
        int saved = errno;
        hash_memory.release(table);
        errno = saved;
        return nullptr;
    }
    // bucket_count_for keeps the count within what a size_t counts in bytes.
    table->buckets =
        static_cast<hash_slot *>(hash_memory.allocate_zeroed(static_cast<size_t>(count), sizeof(hash_slot)));
    if (table->buckets == nullptr) {
        int saved = errno;
        hash_memory.release(table);
        errno = saved;
        return nullptr;
    }
    table->bucket_count = count;
    table->bucket_limit = table->buckets + count;
    table->buckets_used = 0;
    table->entry_count = 0;
    table->hasher = hasher != nullptr ? hasher : pointer_hasher;
    table->comparator = comparator != nullptr ? comparator : pointer_comparator;
    table->data_freer = data_freer;
    table->free_slots = nullptr;
    return table;
}

void *hash_table_lookup(const hash_table *table, const void *entry)
{
    hash_slot *bucket;
    // Without unlinking, find_slot leaves the table alone.
    return find_slot(const_cast<hash_table *>(table), entry, &bucket, false);
}

bool hash_table_rehash(hash_table *table, uint64_t size)
{
    uint64_t count;
    if (!bucket_count_for(size, table->tuning, &count))
        return false;
    if (count == table->bucket_count)
        return true;
    hash_table fresh = *table;
    fresh.buckets =
        static_cast<hash_slot *>(hash_memory.allocate_zeroed(static_cast<size_t>(count), sizeof(hash_slot)));
    if (fresh.buckets == nullptr)
        return false;
    fresh.bucket_limit = fresh.buckets + count;
    fresh.bucket_count = count;
    fresh.buckets_used = 0;
    fresh.entry_count = 0;
    if (move_all_entries(&fresh, table, false)) {
        hash_memory.release(table->buckets);
        table->buckets = fresh.buckets;
        table->bucket_limit = fresh.bucket_limit;
        table->bucket_count = fresh.bucket_count;
        table->buckets_used = fresh.buckets_used;
        table->free_slots = fresh.free_slots;
        return true;
    }
    // A slot could not be had. Everything moved so far goes back; the overflow slots
    // first, so that the heads coming home find the recycled slots they need.
    int saved = errno;
    table->free_slots = fresh.free_slots;
    fresh.free_slots = nullptr;
    if (!move_all_entries(table, &fresh, true) || !move_all_entries(table, &fresh, false))
        abort();
    hash_memory.release(fresh.buckets);
    errno = saved;
    return false;
}

int hash_table_insert_if_absent(hash_table *table, void *entry, void **matched)
{
    if (entry == nullptr)
        abort();
    hash_slot *bucket;
    void *stored = find_slot(table, entry, &bucket, false);
    if (stored != nullptr) {
        if (matched != nullptr)
            *matched = stored;
        return 0;
    }
    if (table->buckets_used > table->tuning->growth_threshold * table->bucket_count) {
        tuning_is_valid(table);
        const hash_tuning *tuning = table->tuning;
        if (table->buckets_used > tuning->growth_threshold * table->bucket_count) {
            float candidate = table->bucket_count * tuning->growth_factor;
            if (!tuning->size_is_bucket_count)
                candidate *= tuning->growth_threshold;
            if (!(candidate < two_to_64)) {
                errno = ENOMEM;
                return -1;
            }
            if (!hash_table_rehash(table, static_cast<uint64_t>(candidate)))
                return -1;
            if (find_slot(table, entry, &bucket, false) != nullptr)
                abort(); // the rehash must not have made the entry appear
        }
    }
    if (bucket->data == nullptr) {
        bucket->data = entry;
        ++table->buckets_used;
        ++table->entry_count;
        return 1;
    }
    hash_slot *slot = take_slot(table);
    if (slot == nullptr)
        return -1;
    slot->data = entry;
    slot->next = bucket->next;
    bucket->next = slot;
    ++table->entry_count;
    return 1;
}

void *hash_table_insert(hash_table *table, void *entry)
{
    void *matched;
    int result = hash_table_insert_if_absent(table, entry, &matched);
    if (result < 0)
        return nullptr;
    return result == 0 ? matched : entry;
}

void *hash_table_remove(hash_table *table, const void *entry)
{
    hash_slot *bucket;
    void *data = find_slot(table, entry, &bucket, true);
    if (data == nullptr)
        return nullptr;
    --table->entry_count;
    if (bucket->data != nullptr)
        return data;
    --table->buckets_used;
    if (table->buckets_used < table->tuning->shrink_threshold * table->bucket_count) {
        tuning_is_valid(table);
        const hash_tuning *tuning = table->tuning;
        if (table->buckets_used < tuning->shrink_threshold * table->bucket_count) {
            float candidate = table->bucket_count * tuning->shrink_factor;
            if (!tuning->size_is_bucket_count)
                candidate *= tuning->growth_threshold;
            if (!hash_table_rehash(table, static_cast<uint64_t>(candidate))) {
                // Memory is short: give the spare slots back rather than keep them.
                hash_slot *next;
                for (hash_slot *slot = table->free_slots; slot != nullptr; slot = next) {
                    next = slot->next;
                    hash_memory.release(slot);
                }
                table->free_slots = nullptr;
            }
        }
    }
    return data;
}

void hash_table_free(hash_table *table)
{
    int saved = errno;
    if (table->data_freer != nullptr && table->entry_count != 0) {
        for (hash_slot *bucket = table->buckets; bucket < table->bucket_limit; ++bucket) {
            if (bucket->data == nullptr)
                continue;
            for (hash_slot *cursor = bucket; cursor != nullptr; cursor = cursor->next)
                table->data_freer(cursor->data);
        }
    }
    hash_slot *next;
    for (hash_slot *bucket = table->buckets; bucket < table->bucket_limit; ++bucket) {
        for (hash_slot *cursor = bucket->next; cursor != nullptr; cursor = next) {
            next = cursor->next;
            hash_memory.release(cursor);
        }
    }
    for (hash_slot *cursor = table->free_slots; cursor != nullptr; cursor = next) {
        next = cursor->next;
        hash_memory.release(cursor);
    }
    hash_memory.release(table->buckets);
    hash_memory.release(table);
    errno = saved;
}
