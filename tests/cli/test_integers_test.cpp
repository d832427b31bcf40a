// SPDX-License-Identifier: MIT
// Integer operands of test: the accepted syntax, comparisons of any length through the
// program, and the decimal comparison itself, called in-process on numbers longer than a
// command-line word may be.
#define BASALT_TEST_EVALUATOR_ONLY
#include "../../src/test.cpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace basalt_test;

namespace
{

// One row is one run of the test program. The status is the exit status expected: 0 when the
// comparison holds, 1 when it does not.
struct compare_case {
    std::string left;
    const char *op;
    std::string right;
    int status;
};

// Each row starts the program afresh, so word parsing, operator choice and exit status are covered
// along with the arithmetic. The checks are non-fatal: a failing row does not keep the later ones
// from running.
void expect_comparisons(const std::vector<compare_case> &cases)
{
    for (const compare_case &c : cases) {
        run_options o;
        o.program = test_program();
        o.args = {c.left, c.op, c.right};
        run_result r = run(o);
        // Operands are cut to 40 characters in the message because some callers pass words of
        // about 128 KiB.
        EXPECT_EQ(r.status, c.status) << "[" << c.left.substr(0, 40) << "] " << c.op << " [" << c.right.substr(0, 40)
                                      << "]\n"
                                      << r.err;
        // A false comparison must be as silent as a true one.
        EXPECT_EQ(r.err, "");
    }
}

} // namespace

TEST(test_integers, syntax_and_comparison)
{
    // Both have 23 digits, more than 64 bits can hold, and agree in the first 19; the twentieth
    // decides, 0 against 9. With a minus sign the order turns round.
    const std::string a23 = "12345678901234567890123", b23 = "12345678901234567899999";
    expect_comparisons({
        {" 12 ", "-eq", "12", 0},
        {"\t5", "-eq", "5", 0},
        {"+7", "-eq", "7", 0},
        {"+0", "-eq", "-0", 0},
        {"-0", "-eq", "+000", 0},
        {"0", "-lt", "-0", 1},
        {"-0", "-lt", "0", 1},
        {"007", "-eq", "7", 0},
        {"-007", "-lt", "-6", 0},
        {"10", "-gt", "9", 0},
        {"-10", "-lt", "-9", 0},
        {"9", "-gt", "10", 1},
        {"-5", "-lt", "0", 0},
        {"0", "-lt", "-5", 1},
        {"5", "-gt", "-5", 0},
        {"-5", "-gt", "5", 1},
        {"-1", "-gt", "-2", 0},
        {"1", "-ne", "1", 1},
        {"1", "-ne", "2", 0},
        {"1", "-le", "1", 0},
        {"2", "-le", "1", 1},
        {"1", "-ge", "1", 0},
        {"1", "-ge", "2", 1},
        {"1", "-lt", "1", 1},
        {"1", "-gt", "1", 1},
        {a23, "-lt", b23, 0},
        {b23, "-gt", a23, 0},
        {"-" + a23, "-gt", "-" + b23, 0},
        {"-" + b23, "-lt", "-" + a23, 0},
        {"9223372036854775808", "-gt", "9223372036854775807", 0},
        {"-9223372036854775809", "-lt", "-9223372036854775808", 0},
        {"18446744073709551616", "-gt", "0", 0}, // 2^64: no wrap to zero
    });
}

TEST(test_integers, longest_words_the_kernel_passes)
{
    // A single argument may hold at most 128 KiB with its terminator.
    const size_t digits = 128 * 1024 - 1;
    // 131071 digits and the terminator fill the 131072 bytes exactly. One character more and the
    // program could not be started, so the signed operands below give up a digit for their sign.
    const std::string big(digits, '9');
    std::string big_less = big;
    // Only the last digit differs, so a comparison that stops early would call the two equal.
    big_less.back() = '8';
    std::string zeros_then_one(digits, '0');
    zeros_then_one.back() = '1';
    std::string padded = "-" + std::string(digits - 2, '0') + "9";
    expect_comparisons({
        {big, "-gt", big_less, 0},
        {big, "-eq", big, 0},
        {big_less, "-ge", big, 1},
        {"-" + big.substr(1), "-lt", "-" + big_less.substr(1), 0},
        {zeros_then_one, "-eq", "1", 0},
        {padded, "-eq", "-9", 0},
        {big.substr(1), "-lt", big, 0},
    });
}

TEST(test_integers, million_digit_numbers_compare_in_process)
{
    const size_t digits = 1000000;
    std::string a(digits, '7');
    std::string b = a;
    b[digits - 1] = '8';
    EXPECT_LT(compare_decimal_strings(a.c_str(), b.c_str()), 0);
    EXPECT_GT(compare_decimal_strings(b.c_str(), a.c_str()), 0);
    EXPECT_EQ(compare_decimal_strings(a.c_str(), a.c_str()), 0);
    const std::string na = "-" + a, nb = "-" + b;
    EXPECT_GT(compare_decimal_strings(na.c_str(), nb.c_str()), 0);
    // The negative operand has the larger magnitude here, so the sign has to decide before any
    // digit does.
    EXPECT_LT(compare_decimal_strings(nb.c_str(), a.c_str()), 0);
    // One digit more wins whatever the digits; leading zeros do not count.
    const std::string longer = "1" + std::string(digits, '0');
    // The longer number starts with 1 and the other with 7: comparing digits before lengths would
    // give the wrong answer.
    EXPECT_GT(compare_decimal_strings(longer.c_str(), a.c_str()), 0);
    const std::string zero_padded = std::string(digits, '0') + "8";
    EXPECT_EQ(compare_decimal_strings(zero_padded.c_str(), "8"), 0);
    // A trailing blank ends the digits, as scan_integer leaves them.
    const std::string blank = a + "  ";
    EXPECT_EQ(compare_decimal_strings(scan_integer(blank.c_str()), a.c_str()), 0);
}

// The seed is fixed, so a failure comes back when the same build runs again.
TEST(test_integers, comparison_agrees_with_machine_arithmetic)
{
    // Random operands in every spelling the syntax allows, against 64-bit comparison.
    std::mt19937_64 random(12345);
    auto spell = [&](int64_t v) {
        // Negating after the conversion to unsigned is defined for every value, even the lowest
        // int64_t, whose magnitude does not fit the signed type.
        const uint64_t magnitude = v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        std::string s = std::string(random() % 3, '0') + std::to_string(magnitude);
        // Zero takes a minus sign about half the time, so "-0" and "+0" both turn up and must
        // compare equal.
        if (v < 0 || (v == 0 && random() % 2))
            s = "-" + s;
        else if (random() % 3 == 0)
            s = "+" + s;
        return std::string(random() % 2, ' ') + s + std::string(random() % 2, '\t');
    };
    auto number = [&] {
        // Shifting by 2 to 63 bits leaves between 62 bits and 1, which mixes short numbers with
        // long ones. The magnitude stays below 2^62, so neither the negation nor the x + 1 below
        // can overflow.
        const int64_t magnitude = static_cast<int64_t>(random() >> (2 + random() % 62));
        return random() % 2 ? magnitude : -magnitude;
    };
    for (int i = 0; i < 20000; ++i) {
        const int64_t x = number();
        // Independent draws would seldom be equal or adjacent, so about a quarter of the pairs are
        // equal and three sixteenths differ by one.
        const int64_t y = random() % 4 == 0 ? x : random() % 4 == 0 ? x + 1 : number();
        const std::string sx = spell(x), sy = spell(y);
        const int expected = (x > y) - (x < y);
        const int got = compare_decimal_strings(scan_integer(sx.c_str()), scan_integer(sy.c_str()));
        // Both sides are reduced to -1, 0 or 1, since only the sign of the result counts.
        ASSERT_EQ((got > 0) - (got < 0), expected) << "[" << sx << "] [" << sy << "]";
    }
}

TEST(test_integers, lengths_in_decimal)
{
    char buffer[length_buffer_size];
    // Zero must still give one digit, not an empty string.
    EXPECT_STREQ(length_to_decimal(0, buffer), "0");
    EXPECT_STREQ(length_to_decimal(7, buffer), "7");
    EXPECT_STREQ(length_to_decimal(1000, buffer), "1000");
    // The largest length: 2^64 - 1 or 2^32 - 1, as size_t is wide.
    static_assert(sizeof(size_t) == 8 || sizeof(size_t) == 4);
    // This is the longest text the buffer has to hold: 20 digits and the terminator where size_t
    // has 64 bits.
    EXPECT_STREQ(length_to_decimal(SIZE_MAX, buffer), sizeof(size_t) == 8 ? "18446744073709551615" : "4294967295");
}
