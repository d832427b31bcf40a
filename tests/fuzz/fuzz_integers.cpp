// SPDX-License-Identifier: MIT
// Fuzz target: test's integer operands. Words of any length go through scan_integer and
// compare_decimal_strings directly, and through the whole program logic as the words
// LEFT OP RIGHT (either side possibly "-l STRING"); both are checked against a plain
// reference written here: a sign and the digits without leading zeros, compared by
// sign, then length, then bytes.
#include "evaluator_harness.hpp"
#include "fuzz_check.hpp"

#include <string>

using fuzz_support::byte_reader;
using fuzz_support::shown;

namespace
{

// Turns one input into a comparison of two words and judges the tested code by a second, simpler
// calculation. reference_parse reduces an operand to this sign and digit string, and
// reference_compare orders two of them. The entry point uses that order twice: against
// compare_decimal_strings called directly, and against the exit status and error text that
// evaluator_harness::run returns for the whole word list. LLVMFuzzerInitialize has to run first,
// since it sets the failure status those checks expect.
struct reference_integer {
    bool valid = false;
    bool negative = false;
    std::string digits; // without leading zeros; empty for zero
};

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Accepts blanks, one optional sign, at least one digit and more blanks, and nothing else. " -007
// " gives negative with digits "7", while "+", "- 5" and "1 2" are invalid.
reference_integer reference_parse(const std::string &word)
{
    reference_integer r;
    size_t i = 0;
    while (i < word.size() && blank(word[i]))
        ++i;
    if (i < word.size() && word[i] == '+') {
        ++i;
    } else if (i < word.size() && word[i] == '-') {
        r.negative = true;
        ++i;
    }
    const size_t first_digit = i;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9')
        ++i;
    std::string digits = word.substr(first_digit, i - first_digit);
    while (i < word.size() && blank(word[i]))
        ++i;
    r.valid = !digits.empty() && i == word.size();
    // For zeros alone the search finds nothing and the whole string goes: "000" becomes "", while
    // "007" loses two characters.
    digits.erase(0, digits.find_first_not_of('0') == std::string::npos ? digits.size() : digits.find_first_not_of('0'));
    r.digits = digits;
    // Without this, "-0" would compare as less than "0".
    if (r.digits.empty())
        r.negative = false;
    return r;
}

int reference_compare(const reference_integer &a, const reference_integer &b)
{
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    int magnitude = 0;
    // With no leading zeros the longer number is the larger, and at equal length byte order is
    // numeric order. For -12 and -5 the magnitude is 1, which the return turns into -1.
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    else
        magnitude = a.digits.compare(b.digits) < 0 ? -1 : (a.digits == b.digits ? 0 : 1);
    return a.negative ? -magnitude : magnitude;
}

int sign(int v)
{
    return (v > 0) - (v < 0);
}

// holds receives the result of comparing LEFT with RIGHT: negative, zero or positive.
struct integer_operator {
    const char *word;
    bool (*holds)(int);
};
const integer_operator operators[] = {
    {"-eq", [](int c) { return c == 0; }}, {"-ne", [](int c) { return c != 0; }}, {"-lt", [](int c) { return c < 0; }},
    {"-le", [](int c) { return c <= 0; }}, {"-gt", [](int c) { return c > 0; }},  {"-ge", [](int c) { return c >= 0; }},
};

std::string invalid_message(const std::string &word)
{
    return std::string("test: invalid integer ") + quote_word(word.c_str()) + "\n";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    evaluator_harness::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in{data, size};
    const uint8_t shape = in.byte();
    // The low three bits pick the operator, with 6 and 7 folding onto -eq and -ne. A shape of 10
    // has low bits 2 and bit 8 set, so it tests "-l LEFT -lt RIGHT".
    const integer_operator &op = operators[(shape & 7) % 6];
    const bool left_length = shape & 8, right_length = shape & 16;
    const std::string rest = in.rest();
    const size_t split = rest.find('\0');
    const std::string left = rest.substr(0, split);
    std::string right = split == std::string::npos ? std::string() : rest.substr(split + 1);
    // Cut at the next NUL, so that the C string the evaluator sees is the whole word the reference
    // parses.
    right.resize(right.find('\0') == std::string::npos ? right.size() : right.find('\0'));

    // An operand given as "-l STRING" counts as the string's length, so it is valid whatever the
    // string holds.
    const reference_integer l = left_length ? reference_parse(std::to_string(left.size())) : reference_parse(left);
    const reference_integer r = right_length ? reference_parse(std::to_string(right.size())) : reference_parse(right);

    // The routines themselves, on operands the reference accepts.
    char length_buffer[length_buffer_size];
    FUZZ_CHECK(std::string(length_to_decimal(left.size(), length_buffer)) == std::to_string(left.size()),
               "length_to_decimal(%zu)", left.size());
    // These calls happen outside evaluator_harness::run, where an exit() is not caught and would
    // end the whole process.
    if (!left_length && !right_length && l.valid && r.valid) {
        const char *a = scan_integer(left.c_str());
        const char *b = scan_integer(right.c_str());
        const int got = compare_decimal_strings(a, b);
        FUZZ_CHECK(sign(got) == reference_compare(l, r), "compare_decimal_strings('%s', '%s') = %d",
                   shown(left).c_str(), shown(right).c_str(), got);
        FUZZ_CHECK(compare_decimal_strings(a, a) == 0, "'%s' differs from itself", shown(left).c_str());
        FUZZ_CHECK(sign(compare_decimal_strings(b, a)) == -reference_compare(l, r), "not antisymmetric: '%s' '%s'",
                   shown(left).c_str(), shown(right).c_str());
    }

    // The program logic.
    std::vector<std::string> words;
    if (left_length)
        words.push_back("-l");
    words.push_back(left);
    words.push_back(op.word);
    if (right_length)
        words.push_back("-l");
    words.push_back(right);
    const evaluator_harness::outcome o = evaluator_harness::run(words);
    FUZZ_CHECK(o.status >= 0 && o.status <= 2, "status %d", o.status);
    // Four words starting with "!" or "(" are a negation or parentheses in the grammar.
    const bool other_form = !left_length && right_length && (left == "!" || left == "(");
    if (other_form)
        return 0;
    // The left operand is judged first: when both are invalid, the one message expected names the
    // left word.
    if (!l.valid) {
        FUZZ_CHECK(o.status == 2 && o.err == invalid_message(left), "'%s' %s '%s': status %d, err '%s'",
                   shown(left).c_str(), op.word, shown(right).c_str(), o.status, shown(o.err).c_str());
    } else if (!r.valid) {
        FUZZ_CHECK(o.status == 2 && o.err == invalid_message(right), "'%s' %s '%s': status %d, err '%s'",
                   shown(left).c_str(), op.word, shown(right).c_str(), o.status, shown(o.err).c_str());
    } else {
        // Exit status 0 means the comparison holds and 1 that it does not.
        const int expected = op.holds(reference_compare(l, r)) ? 0 : 1;
        FUZZ_CHECK(o.status == expected && o.err.empty(), "%s'%s' %s %s'%s': status %d, expected %d, err '%s'",
                   left_length ? "-l " : "", shown(left).c_str(), op.word, right_length ? "-l " : "",
                   shown(right).c_str(), o.status, expected, shown(o.err).c_str());
    }
    return 0;
}
