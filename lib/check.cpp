// SPDX-License-Identifier: MIT
// The one caller of the C library's assertion routine. <assert.h> declares it only
// when NDEBUG is not defined, so this file never sees NDEBUG.
#include "check.hpp"
#include "frame.hpp"

#undef NDEBUG
#include <assert.h>

void check_failed(const char *condition, const char *source, unsigned int line, const char *routine)
{
    // The report is translated like every other message of the program.
    need_locale();
    __assert_fail(condition, source, line, routine);
}
