// SPDX-License-Identifier: MIT
// The set of destinations made in this run: a hash table of file identities. Entries
// are only ever added; the set lives until the program ends.
#include "created_files.hpp"

#include "alloc.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "hash.hpp"

#include <cstdlib>
#include <fcntl.h>

uint64_t name_hash(const char *name, uint64_t bucket_count)
{
    uint64_t h = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        // Bytes above 127 count as negative: the hash of a name must not depend on
        // whether char is signed where it was computed, so the sign is fixed here.
        int64_t byte = static_cast<signed char>(*p);
        h = ((h << 9) | (h >> 55)) + static_cast<uint64_t>(byte);
    }
    return h % bucket_count;
}

static uint64_t identity_hash(const void *entry, uint64_t bucket_count)
{
    const auto *identity = static_cast<const file_identity *>(entry);
    return (name_hash(identity->name, bucket_count) ^ identity->inode) % bucket_count;
}

static bool identity_equal(const void *a, const void *b)
{
    const auto *x = static_cast<const file_identity *>(a);
    const auto *y = static_cast<const file_identity *>(b);
    return x->inode == y->inode && x->device == y->device && same_directory_entry(AT_FDCWD, x->name, AT_FDCWD, y->name);
}

static void identity_free(void *entry)
{
    auto *identity = static_cast<file_identity *>(entry);
    free(identity->name);
    free(identity);
}

hash_table *created_files_new()
{
    hash_table *set = hash_table_new(61, nullptr, identity_hash, identity_equal, identity_free);
    if (set == nullptr)
        memory_exhausted();
    return set;
}

void record_created(hash_table *set, const char *name, const struct stat *st)
{
    if (set == nullptr)
        return;
    auto *identity = static_cast<file_identity *>(alloc_or_die(sizeof(file_identity)));
    identity->name = strdup_or_die(name);
    identity->inode = st->st_ino;
    identity->device = st->st_dev;
    void *stored = hash_table_insert(set, identity);
    if (stored == nullptr)
        memory_exhausted();
    if (stored != identity)
        identity_free(identity);
}

bool was_created(hash_table *set, const char *name, const struct stat *st)
{
    if (set == nullptr)
        return false;
    // The probe only borrows the name; nothing is stored.
    file_identity probe = {const_cast<char *>(name), st->st_ino, st->st_dev};
    return hash_table_lookup(set, &probe) != nullptr;
}
