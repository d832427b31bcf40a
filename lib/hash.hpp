// SPDX-License-Identifier: MIT
// A general hash set of caller-owned entries (opaque, never-null pointers) with prime
// bucket counts and tunable growth. The copy engine keeps the destinations made in a run
// in one. Overflow slots are recycled instead of being handed back to the allocator.
#pragma once

#include <cstddef>
#include <cstdint>

/// One bucket head, or one overflow entry chained off a head.
struct hash_slot {
    void *data;      // the stored entry; null marks an empty head or a recycled slot
    hash_slot *next; // next overflow slot of the same bucket
};

/// Load limits of a table, as fractions of its bucket count. Shared, never owned by a
/// table.
struct hash_tuning {
    float shrink_threshold;    // shrink when fewer heads than this fraction are in use
    float shrink_factor;       // new size = bucket count * shrink_factor
    float growth_threshold;    // grow when more heads than this fraction are in use
    float growth_factor;       // new size = bucket count * growth_factor
    bool size_is_bucket_count; // sizes name bucket counts, not entry counts
};

/// {0.0, 1.0, 0.8, 1.414, false}: never shrink, grow by 1.414 past 80% use.
extern const hash_tuning default_tuning;

/// Bucket index of entry for a table of bucket_count buckets; must be below it.
using hash_hasher = uint64_t (*)(const void *entry, uint64_t bucket_count);
/// True when entry equals the stored entry.
using hash_comparator = bool (*)(const void *entry, const void *stored);
/// Releases one entry when the table is freed.
using hash_data_freer = void (*)(void *entry);

struct hash_table {
    hash_slot *buckets;            // bucket_count heads, zero-filled at creation
    const hash_slot *bucket_limit; // one past the last head
    uint64_t bucket_count;         // an odd prime
    uint64_t buckets_used;         // heads holding an entry
    uint64_t entry_count;          // all entries, heads and overflow slots
    const hash_tuning *tuning;
    hash_hasher hasher;
    hash_comparator comparator;
    hash_data_freer data_freer; // may be null
    hash_slot *free_slots;      // recycled overflow slots, linked through next
};

/// Where the table's memory comes from: calloc, malloc and free unless a test swaps in
/// its own to count or refuse allocations. A failing allocator returns null with errno.
struct hash_allocator {
    void *(*allocate_zeroed)(size_t count, size_t size);
    void *(*allocate)(size_t size);
    void (*release)(void *block);
};
extern hash_allocator hash_memory;

/// A new table with room for size entries (or size buckets with size_is_bucket_count).
/// Null tuning, hasher or comparator select default_tuning, the pointer hasher (the
/// pointer rotated right by 3 bits, modulo the bucket count) and pointer equality.
/// Returns null with errno: EINVAL for an invalid tuning, ENOMEM when size gives no
/// usable bucket count, or the allocator's errno.
hash_table *hash_table_new(uint64_t size, const hash_tuning *tuning, hash_hasher hasher, hash_comparator comparator,
                           hash_data_freer data_freer);

/// The stored entry equal to entry, or null.
void *hash_table_lookup(const hash_table *table, const void *entry);

/// Inserts entry (not null; a null entry aborts) unless an equal one is stored.
/// Returns 1 when inserted; 0 when an equal entry exists (stored in *matched when
/// matched is not null); -1 with errno when memory ran out (the entries are unchanged).
int hash_table_insert_if_absent(hash_table *table, void *entry, void **matched);

/// entry when inserted, the equal stored entry when there was one, null with errno on
/// allocation failure.
void *hash_table_insert(hash_table *table, void *entry);

/// Takes the stored entry equal to entry out of the table and returns it (the caller
/// owns it again), or null when there is none. May shrink the table.
void *hash_table_remove(hash_table *table, const void *entry);

/// Moves every entry into a table sized for size (as in hash_table_new). True on
/// success, also when the bucket count would not change. False with errno when the
/// size gives no bucket count or memory ran out; the table is then as it was.
bool hash_table_rehash(hash_table *table, uint64_t size);

/// Calls the data freer (if any) once per entry, then releases every slot, the bucket
/// array and the table. errno is the same afterwards as before.
void hash_table_free(hash_table *table);
