// SPDX-License-Identifier: MIT
// The checked unsigned parser, as install reads numeric owners and groups.
#include "xstrtol.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace
{

// Feeds literal strings to xstrtoumax and checks up to three results: the returned status, the
// stored value and the place where reading stopped. Status codes act as bit flags, so one call can
// report overflow and a bad suffix together. The cases share no state and can run in any order.
TEST(xstrtoumax, base_zero_without_suffixes)
{
    struct row {
        const char *text;
        int result;
        uintmax_t value; // checked when the digits were read
        // Offset from the start of text, counting leading blanks, sign and prefix: six blanks and
        // "5" give 7.
        size_t digits_end;
    };
    const row rows[] = {
        {"4294967295", LONGINT_OK, 4294967295u, 10},
        {"4294967296", LONGINT_OK, 4294967296u, 10},
        {"010", LONGINT_OK, 8, 3},
        {"0x10", LONGINT_OK, 16, 4},
        {"0X1f", LONGINT_OK, 31, 4},
        {" \t\n\v\f\r5", LONGINT_OK, 5, 7},
        {"+7", LONGINT_OK, 7, 2},
        {"0", LONGINT_OK, 0, 1},
        {"12x", LONGINT_INVALID_SUFFIX_CHAR, 12, 2},
        {"7 ", LONGINT_INVALID_SUFFIX_CHAR, 7, 1},
        {"08", LONGINT_INVALID_SUFFIX_CHAR, 0, 1},
        {"18446744073709551615", LONGINT_OK, UINTMAX_MAX, 20},
        {"18446744073709551616", LONGINT_OVERFLOW, UINTMAX_MAX, 20},
        {"99999999999999999999k", LONGINT_OVERFLOW | LONGINT_INVALID_SUFFIX_CHAR, UINTMAX_MAX, 20},
    };
    for (const row &r : rows) {
        // Start value that no row expects, so a call that stores nothing fails the comparison.
        uintmax_t value = 12345;
        char *end = nullptr;
        EXPECT_EQ(xstrtoumax(r.text, &end, 0, &value, ""), r.result) << '"' << r.text << '"';
        EXPECT_EQ(value, r.value) << r.text;
        EXPECT_EQ(end, r.text + r.digits_end) << r.text;
    }
}

TEST(xstrtoumax, refuses_signs_and_missing_digits)
{
    for (const char *text : {"-1", " -1", "-0", "", " ", "x", "+", "-", "0x"}) {
        uintmax_t value = 12345;
        int result = xstrtoumax(text, nullptr, 0, &value, "");
        if (std::string(text) == "0x") {
            // strtoumax reads the 0 and leaves the x.
            EXPECT_EQ(result, LONGINT_INVALID_SUFFIX_CHAR);
        } else {
            EXPECT_EQ(result, LONGINT_INVALID) << '"' << text << '"';
            // A refused string must leave the caller's variable untouched.
            EXPECT_EQ(value, 12345u) << text;
        }
    }
}

TEST(xstrtoumax, allowed_suffix_letters_stay_for_the_caller)
{
    uintmax_t value = 0;
    char *end = nullptr;
    EXPECT_EQ(xstrtoumax("12k", &end, 10, &value, "kM"), LONGINT_OK);
    EXPECT_EQ(value, 12u);
    // An accepted suffix is not applied as a multiplier: the value stays 12 and end points at the
    // k.
    EXPECT_STREQ(end, "k");
    EXPECT_EQ(xstrtoumax("12q", &end, 10, &value, nullptr), LONGINT_INVALID_SUFFIX_CHAR);
    EXPECT_EQ(xstrtoumax("ff", &end, 16, &value, ""), LONGINT_OK);
    EXPECT_EQ(value, 255u);
}

TEST(xstrtoumax, base_out_of_range_is_a_programming_error)
{
    uintmax_t value;
    // EXPECT_EXIT runs the call in a child process, so the abort doesn't end the test run.
    EXPECT_EXIT(xstrtoumax("1", nullptr, 37, &value, ""), testing::KilledBySignal(SIGABRT),
                "lib/xstrtol.*xstrtoumax.*0 <= strtol_base && strtol_base <= 36");
    EXPECT_EXIT(xstrtoumax("1", nullptr, -1, &value, ""), testing::KilledBySignal(SIGABRT),
                "0 <= strtol_base && strtol_base <= 36");
    // 36 is the highest base accepted, with z as its largest digit, 35.
    EXPECT_EQ(xstrtoumax("z", nullptr, 36, &value, ""), LONGINT_OK);
    EXPECT_EQ(value, 35u);
}

} // namespace
