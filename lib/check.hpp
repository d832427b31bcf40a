// SPDX-License-Identifier: MIT
// Internal-error checks: conditions that only a programming error can break (an
// inconsistent copy_options record, a misused saved working directory, a base out of
// range). They stay on in every build, NDEBUG or not, and stop the process through the
// C library's assertion report, which names the condition, the module and the routine.
#pragma once

/// Prints the C library's assertion report ("PROGRAM: SOURCE:LINE: ROUTINE: Assertion
/// `CONDITION' failed.") on standard error and aborts.
[[noreturn]] void check_failed(const char *condition, const char *source, unsigned int line, const char *routine);

/// Stops the process through check_failed when condition is false. text is the
/// condition as the report shows it, source the module's name ("lib/savewd"), routine
/// the public routine the check belongs to. condition is evaluated exactly once.
#define BASALT_CHECK(condition, text, source, routine)                                                                 \
    ((condition) ? static_cast<void>(0) : check_failed(text, source, __LINE__, routine))
