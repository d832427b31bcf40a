// SPDX-License-Identifier: MIT
// Allocation wrappers. grow_or_die follows a fixed rule (half again, a first block of
// about 128 bytes, saturation instead of overflow) so that callers can rely on counts.
#include "alloc.hpp"

#include "frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Array and duplicate requests are reduced to a byte count and passed to alloc_or_die, growth goes
// to realloc_or_die, and all failures, arithmetic overflow included, end in memory_exhausted.
void *alloc_or_die(size_t n)
{
    void *p = malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        memory_exhausted();
    return p;
}

void *realloc_or_die(void *p, size_t n)
{
    void *q = realloc(p, n == 0 ? 1 : n);
    if (q == nullptr)
        memory_exhausted();
    return q;
}

void *array_alloc_or_die(size_t n, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes))
        memory_exhausted();
    return alloc_or_die(bytes);
}

void *grow_or_die(void *p, ptrdiff_t *n, ptrdiff_t min_increment, ptrdiff_t max_count, ptrdiff_t size)
{
    const ptrdiff_t old_count = *n;
    ptrdiff_t count;
    if (__builtin_add_overflow(old_count, old_count / 2, &count))
        count = PTRDIFF_MAX;
    if (max_count >= 0 && count > max_count)
        count = max_count;

    ptrdiff_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        bytes = PTRDIFF_MAX - PTRDIFF_MAX % size;
        count = bytes / size;
    }
    // Elements of 24 bytes start with 5, filling 120 bytes. An element larger than 128 bytes gives
    // a count of 0 here, which a positive min_increment then raises.
    if (bytes < 128) {
        bytes = 128 - 128 % size;
        count = 128 / size;
    }

    // With 10 elements of 16 bytes, half again adds 5; a min_increment of 8 makes it 18 elements,
    // 288 bytes. An array held at max_count gains nothing, so a positive min_increment ends the
    // program here.
    if (count - old_count < min_increment) {
        if (__builtin_add_overflow(old_count, min_increment, &count) || (max_count >= 0 && count > max_count)
            || __builtin_mul_overflow(count, size, &bytes))
            memory_exhausted();
    }
    p = realloc_or_die(p, static_cast<size_t>(bytes));
    *n = count;
    return p;
}

void *memdup_or_die(const void *p, size_t n)
{
    void *q = alloc_or_die(n);
    // memcpy requires valid pointers even for zero bytes, so an empty copy skips it.
    if (n != 0)
        memcpy(q, p, n);
    return q;
}

char *strdup_or_die(const char *s)
{
    return static_cast<char *>(memdup_or_die(s, strlen(s) + 1));
}

// The allocation functions of the whole program, in place of the C++ library's. The
// library's own would report failure by an exception, which nothing here catches, and a
// new handler that ends the program instead would bring in, with some C++ libraries,
// the whole exception machinery it shares an object with (terminate handler, unwinder,
// demangler). The blocks are the C library's, and every delete hands them to free().
void *operator new(size_t n)
{
    return alloc_or_die(n);
}
void *operator new[](size_t n)
{
    return alloc_or_die(n);
}
// The forms that may give null come from the C library too: whoever uses them (a test
// harness linked with this library) frees through the deletes below.
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    return malloc(n != 0 ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return malloc(n != 0 ? n : 1);
}
void operator delete(void *p) noexcept
{
    free(p);
}
void operator delete[](void *p) noexcept
{
    free(p);
}
void operator delete(void *p, size_t) noexcept
{
    free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    free(p);
}
