// SPDX-License-Identifier: MIT
// The one caller of the C library's assertion routine. <assert.h> declares it only
// when NDEBUG is not defined, so this file never sees NDEBUG.
#include "check.hpp"

#undef NDEBUG
#include <assert.h>

void check_failed(const char *condition, const char *source, unsigned int line, const char *routine)
{
    __assert_fail(condition, source, line, routine);
}
