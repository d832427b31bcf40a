// SPDX-License-Identifier: MIT
// Allocation that never reports failure to its caller: every wrapper ends the program
// through memory_exhausted() (frame.hpp) instead. The caller owns each block and frees it
// with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

/// n bytes (a request for 0 gets 1 byte, so the result is never null).
void *alloc_or_die(size_t n);

/// Resizes p (null allocates) to n bytes; 0 bytes becomes 1.
void *realloc_or_die(void *p, size_t n);

/// n elements of size bytes; an overflowing product counts as exhaustion.
void *array_alloc_or_die(size_t n, size_t size);

/// Grows the array p of *n elements of size bytes by half (at least min_increment
/// elements, about 128 bytes at first), never beyond max_count when that is not
/// negative. Stores the new count in *n and returns the block.
void *grow_or_die(void *p, ptrdiff_t *n, ptrdiff_t min_increment, ptrdiff_t max_count, ptrdiff_t size);

/// A new block holding n bytes copied from p.
void *memdup_or_die(const void *p, size_t n);

/// A new copy of the string s.
char *strdup_or_die(const char *s);

// operator new and new[] are this module's too (alloc.cpp): a failed allocation ends
// the program through memory_exhausted(), never by returning or throwing.

/// Frees a block that these wrappers (or the C library) handed out.
struct free_block {
    void operator()(void *p) const { free(p); }
};

/// A string in plain memory, freed when it goes out of scope. Plain memory, not a
/// standard string: a standard string's error paths would bring the C++ runtime's
/// exception machinery into the programs.
using owned_string = std::unique_ptr<char, free_block>;
