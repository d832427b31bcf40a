// SPDX-License-Identifier: MIT
// Internal-error checks: on whatever NDEBUG says, one evaluation of the condition, and
// the C library's assertion report with the given text, module, line and routine.
#define NDEBUG 1 // the checks must not follow it
#include "check.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace
{

int evaluations = 0;
unsigned int check_line = 0;

bool counted(bool value)
{
    ++evaluations;
    return value;
}

void example_routine(bool holds)
{
    check_line = __LINE__ + 1;
    BASALT_CHECK(counted(holds), "x == 1", "lib/example", "example_routine");
}

TEST(check, a_holding_condition_is_evaluated_once_and_returns)
{
    evaluations = 0;
    example_routine(true);
    EXPECT_EQ(evaluations, 1);
}

TEST(check, a_broken_condition_aborts_with_the_assertion_report)
{
    example_routine(true); // learns the line of the check
    std::string report = "^unit_check_test: lib/example:" + std::to_string(check_line)
                         + ": example_routine: Assertion `x == 1' failed\\.\n";
#ifdef BASALT_EMULATED
    // The emulator (qemu-user) reports the signal that ended the program it ran.
    report += "qemu: uncaught target signal 6 \\(Aborted\\)[^\n]*\n";
#endif
    report += "$";
    EXPECT_EXIT(example_routine(false), testing::KilledBySignal(SIGABRT), report);
}

} // namespace
