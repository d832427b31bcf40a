// SPDX-License-Identifier: MIT
// A second evaluator of test's words, kept deliberately simple for the test_eval fuzz
// target: recursive descent over the same grammar, the same fixed forms for one to four
// words, the same operator table, integers compared as decimal strings, and the same
// diagnostics (quoted as in the C locale). It returns what the program would answer
// instead of ending the process: the status and the text it writes to standard error.
#pragma once

#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace reference_evaluator
{

// Evaluates a word list by walking one cursor over it and reports the exit status and error text
// as a value. The entry function builds a fresh evaluator per call, whose run picks a fixed form
// by word count or falls back to the or/and/term grammar; a parenthesised group goes through that
// same choice again. All parsing steps share the cursor and a sticky failure flag. A step that
// fails returns false, so its caller has to look at the flag before it trusts or negates the
// result. File operators query the live file system, so equal words give equal answers only while
// the files stay unchanged.
struct answer {
    int status;
    std::string err;
};

/// A word as the diagnostics show it in the C locale: between apostrophes, with the
/// apostrophe and the backslash escaped and bytes outside 32..126 as C escapes.
inline std::string quoted(const std::string &word)
{
    std::string r = "'";
    // Unsigned, so bytes from 128 up stay positive; as negative values they would print as long
    // octal numbers that do not fit the buffer below.
    for (unsigned char c : word) {
        if (c == '\'' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            r += static_cast<char>(c);
        } else if (c >= 7 && c <= 13) {
            r += '\\';
            // Bytes 7 to 13 index the letters in order: newline is 10, 10 - 7 = 3, which picks
            // 'n'.
            r += "abtnvfr"[c - 7];
        } else {
            char octal[8];
            // Padding to three digits keeps a digit that follows from reading as part of the
            // escape: byte 1 before "2" gives \0012.
            snprintf(octal, sizeof octal, "\\%03o", c);
            r += octal;
        }
    }
    return r + "'";
}

inline bool is_binary_operator(const std::string &w)
{
    // -a and -o are absent because they join whole expressions; three() and the parse functions
    // look for them separately.
    static const char *const operators[] = {"=",   "==",  "!=",  "-nt", "-ot", "-ef",
                                            "-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
    for (const char *op : operators)
        if (w == op)
            return true;
    return false;
}

inline bool is_dash_letter(const std::string &w)
{
    // Accepts any second byte. unary() rejects unknown letters later, so "-q" is an error there,
    // while "-ab" can still be a plain string.
    return w.size() == 2 && w[0] == '-';
}

/// A number as text: its sign and its digits without leading zeros ("" for zero).
struct decimal {
    bool negative;
    std::string digits;
};

/// -1, 0 or 1 as a is less than, equal to or greater than b.
inline int compare(const decimal &a, const decimal &b)
{
    // Zero has no digits and so sign 0 whatever its flag says, which makes "-0" equal to "0".
    const int sign_a = a.digits.empty() ? 0 : a.negative ? -1 : 1;
    const int sign_b = b.digits.empty() ? 0 : b.negative ? -1 : 1;
    if (sign_a != sign_b)
        return sign_a < sign_b ? -1 : 1;
    // Without leading zeros the longer number is the larger, and equal lengths order as text. No
    // conversion takes place, so values of any length compare without overflow.
    int magnitude = 0;
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    else if (a.digits != b.digits)
        magnitude = a.digits < b.digits ? -1 : 1;
    // For two negatives the larger magnitude is the smaller number: -12 against -5 has magnitude 1
    // and returns -1.
    return sign_a < 0 ? -magnitude : magnitude;
}

struct evaluator {
    std::vector<std::string> w; // w[0] is the program name
    int argc;
    // Index of the next unread word. A successful parsing step leaves it just past what it
    // consumed.
    int pos = 1;
    // Once set it stays set, and the bool results returned from then on carry no meaning.
    bool failed = false;
    std::string message;

    explicit evaluator(const std::vector<std::string> &words) : argc(static_cast<int>(words.size()) + 1)
    {
        w.push_back("test");
        w.insert(w.end(), words.begin(), words.end());
    }

    bool fail(const std::string &text)
    {
        // The first failure wins, so a later one met while unwinding cannot replace its message.
        // The false return lets callers write "return fail(...)".
        if (!failed) {
            failed = true;
            message = text;
        }
        return false;
    }
    // Names the last word of the whole list, even when the gap is inside a group.
    bool missing() { return fail("missing argument after " + quoted(w[argc - 1])); }
    bool at_end() const { return pos >= argc; }

    // Integer syntax: blanks, an optional sign, digits, blanks, nothing else.
    bool integer(const std::string &word, decimal *out)
    {
        size_t i = 0;
        while (i < word.size() && (word[i] == ' ' || word[i] == '\t'))
            ++i;
        out->negative = false;
        if (i < word.size() && word[i] == '+') {
            ++i;
        } else if (i < word.size() && word[i] == '-') {
            out->negative = true;
            ++i;
        }
        const size_t first_digit = i;
        while (i < word.size() && word[i] >= '0' && word[i] <= '9')
            ++i;
        const size_t end_digits = i;
        while (i < word.size() && (word[i] == ' ' || word[i] == '\t'))
            ++i;
        // Rejects a word without digits, such as "" or "+ 5", and one with leftovers, such as
        // "5x". " -07 " passes and becomes negative with digits "7".
        if (first_digit == end_digits || i != word.size())
            return fail("invalid integer " + quoted(word));
        size_t significant = first_digit;
        while (significant < end_digits && word[significant] == '0')
            ++significant;
        out->digits = word.substr(significant, end_digits - significant);
        return true;
    }

    static bool status_of(const std::string &name, struct stat *st) { return stat(name.c_str(), st) == 0; }

    // -nt, -ot, -ef on two names.
    static bool file_comparison(const std::string &op, const std::string &left, const std::string &right)
    {
        struct stat l, r;
        // A failed stat leaves its struct unset, so the comparisons below test these flags before
        // they read l or r.
        const bool have_l = status_of(left, &l), have_r = status_of(right, &r);
        auto later = [](const struct stat &a, const struct stat &b) {
            return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                        : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
        };
        // An existing file counts as newer than a missing one. With equal times, or both missing,
        // the answer is false.
        if (op == "-nt")
            return have_l && (!have_r || later(l, r));
        if (op == "-ot")
            return have_r && (!have_l || later(r, l));
        // Inode numbers are unique only within one device, so both have to match.
        return have_l && have_r && l.st_dev == r.st_dev && l.st_ino == r.st_ino;
    }

    // Expects pos on the left operand, or on the "-l" before it when left_is_length is set. The
    // caller has checked that the operator and a right operand exist.
    bool binary(bool left_is_length)
    {
        if (left_is_length)
            ++pos;
        const int op = pos + 1;
        const std::string &left = w[op - 1];
        // "-l" is a length prefix only if a word follows it; as the last word it is the right
        // operand itself. For "5 -gt -l abc", argc is 5 and op is 2, so 2 < 3 holds and the
        // operand is w[4].
        const bool right_is_length = op < argc - 2 && w[op + 1] == "-l";
        // Moves the start by one to account for the extra "-l", so that the common pos += 3 ends
        // past the operand: 2 + 3 = 5 in the example above.
        if (right_is_length)
            pos = op;
        const std::string &right = right_is_length ? w[op + 2] : w[op + 1];
        const std::string &name = w[op];
        bool result;
        if (name == "=" || name == "==") {
            result = left == right;
        } else if (name == "!=") {
            result = left != right;
        } else if (name == "-nt" || name == "-ot" || name == "-ef") {
            if (left_is_length || right_is_length)
                return fail(name + " does not accept -l");
            result = file_comparison(name, left, right);
        } else {
            decimal a, b;
            // An empty word's length is stored as "", the form compare() takes for zero; "0" would
            // count as a positive number.
            if (left_is_length)
                a = {false, left.empty() ? "" : std::to_string(left.size())};
            else if (!integer(left, &a))
                return false;
            if (right_is_length)
                b = {false, right.empty() ? "" : std::to_string(right.size())};
            else if (!integer(right, &b))
                return false;
            const int c = compare(a, b);
            result = name == "-eq"   ? c == 0
                     : name == "-ne" ? c != 0
                     : name == "-lt" ? c < 0
                     : name == "-le" ? c <= 0
                     : name == "-gt" ? c > 0
                                     : c >= 0;
        }
        pos += 3;
        return result;
    }

    bool unary()
    {
        const std::string &op = w[pos];
        const char letter = op[1];
        // strchr also matches the terminating NUL of its list, so a NUL letter needs its own test.
        if (strchr("bcdefgGhkLnNOprsStuwxz", letter) == nullptr || letter == '\0')
            return fail(quoted(op) + ": unary operator expected");
        if (pos + 1 >= argc)
            return missing();
        const std::string &operand = w[pos + 1];
        pos += 2;
        struct stat st;
        // Only the second switch depends on this result. The operators in the first one answer
        // without it, so a missing file does not make them false early.
        const bool have = stat(operand.c_str(), &st) == 0;
        switch (letter) {
        case 'n':
            return !operand.empty();
        case 'z':
            return operand.empty();
        case 'h':
        case 'L':
            // stat follows links, so the link itself needs lstat; this way a dangling link is
            // still true.
            return lstat(operand.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        case 'r':
            // Checks with the effective user and group ids, where access() would use the real
            // ones.
            return euidaccess(operand.c_str(), R_OK) == 0;
        case 'w':
            return euidaccess(operand.c_str(), W_OK) == 0;
        case 'x':
            return euidaccess(operand.c_str(), X_OK) == 0;
        case 't': {
            decimal d;
            if (!integer(operand, &d))
                return false;
            if (d.negative && !d.digits.empty())
                return false;
            // Keeps std::stoi from throwing on values above INT_MAX. There are no leading zeros,
            // so ten-digit strings order like numbers, and 2147483648 is simply not a terminal.
            if (d.digits.size() > 10 || (d.digits.size() == 10 && d.digits > std::to_string(INT_MAX)))
                return false;
            return isatty(d.digits.empty() ? 0 : std::stoi(d.digits)) == 1;
        }
        default:
            break;
        }
        if (!have)
            return false;
        switch (letter) {
        case 'b':
            return S_ISBLK(st.st_mode);
        case 'c':
            return S_ISCHR(st.st_mode);
        case 'd':
            return S_ISDIR(st.st_mode);
        case 'e':
            return true;
        case 'f':
            return S_ISREG(st.st_mode);
        case 'g':
            return (st.st_mode & S_ISGID) != 0;
        case 'G':
            return st.st_gid == getegid();
        case 'k':
            return (st.st_mode & S_ISVTX) != 0;
        case 'N':
            // True when the file was modified after it was last read; nanoseconds decide only when
            // the seconds are equal.
            return st.st_mtim.tv_sec != st.st_atim.tv_sec ? st.st_mtim.tv_sec > st.st_atim.tv_sec
                                                          : st.st_mtim.tv_nsec > st.st_atim.tv_nsec;
        case 'O':
            return st.st_uid == geteuid();
        case 'p':
            return S_ISFIFO(st.st_mode);
        case 's':
            return st.st_size > 0;
        case 'S':
            return S_ISSOCK(st.st_mode);
        default: // 'u'
            return (st.st_mode & S_ISUID) != 0;
        }
    }

    // Needs two words from pos on. On success it consumes exactly two, which the four-word
    // parenthesised form relies on.
    bool two()
    {
        if (w[pos] == "!") {
            const bool result = w[pos + 1].empty();
            pos += 2;
            return result;
        }
        if (is_dash_letter(w[pos]))
            return unary();
        return missing();
    }

    bool three()
    {
        // Tested before "!" and "(", so "! = x" compares the strings "!" and "x", and "( = )"
        // compares the two parentheses.
        if (is_binary_operator(w[pos + 1]))
            return binary(false);
        if (w[pos] == "!") {
            ++pos;
            if (at_end())
                return missing();
            const bool r = two();
            // A failed two() returns false, and plain negation would turn that into true.
            return !failed && !r;
        }
        if (w[pos] == "(" && w[pos + 2] == ")") {
            const bool result = !w[pos + 1].empty();
            pos += 3;
            return result;
        }
        if (w[pos + 1] == "-a" || w[pos + 1] == "-o")
            return parse_or();
        return fail(quoted(w[pos + 1]) + ": binary operator expected");
    }

    bool term()
    {
        if (at_end())
            return missing();
        bool negated = false;
        // Each "!" toggles the flag, so "! ! x" is x again. The end check inside the loop protects
        // the next read of w[pos].
        while (w[pos] == "!") {
            ++pos;
            negated = !negated;
            if (at_end())
                return missing();
        }
        bool value;
        if (w[pos] == "(") {
            ++pos;
            if (at_end())
                return missing();
            const int first = pos;
            // Looks for a ")" that closes a group of one to four words, so that short groups get
            // the fixed forms. In "( a = b )" it is found at k = 3, giving three(). k starts at 1,
            // so a ")" right after "(" is an operand. With no match, n covers all remaining words.
            int n = argc - first;
            for (int k = 1; k <= 4 && first + k < argc; ++k)
                if (w[first + k] == ")") {
                    n = k;
                    break;
                }
            value = posixtest(n);
            if (failed)
                return false;
            if (at_end())
                return fail(quoted(")") + " expected");
            if (w[pos] != ")")
                return fail(quoted(")") + " expected, found " + quoted(w[pos]));
            ++pos;
        } else {
            const int left = argc - pos;
            // Tried first, so "-l abc -eq 3" is a length comparison. With fewer words, or an
            // operator directly after it, "-l" is treated as an ordinary word.
            if (left >= 4 && w[pos] == "-l" && is_binary_operator(w[pos + 2]))
                value = binary(true);
            else if (left >= 3 && is_binary_operator(w[pos + 1]))
                value = binary(false);
            else if (is_dash_letter(w[pos]))
                value = unary();
            else
                value = !w[pos++].empty();
            if (failed)
                return false;
        }
        // Inequality of two bools flips the value exactly when negated is set.
        return value != negated;
    }

    bool parse_and()
    {
        bool result = true;
        for (;;) {
            const bool t = term();
            if (failed)
                return false;
            // term() has already run by now, so a false left side does not skip the right: its
            // words are still consumed and its errors still reported.
            result = result && t;
            if (at_end() || w[pos] != "-a")
                return result;
            ++pos;
            if (at_end())
                return missing();
        }
    }

    bool parse_or()
    {
        bool result = false;
        for (;;) {
            const bool a = parse_and();
            if (failed)
                return false;
            // Each operand is a full -a chain, so -a binds tighter: "a -o b -a c" groups as a or
            // (b and c). Nothing is skipped once the result is true.
            result = result || a;
            if (at_end() || w[pos] != "-o")
                return result;
            ++pos;
            if (at_end())
                return missing();
        }
    }

    // n chooses the form but does not limit parse_or(), which stops at the first word it cannot
    // use. For n up to 4, that many words must remain from pos.
    bool posixtest(int n)
    {
        switch (n) {
        case 1: {
            const bool result = !w[pos].empty();
            ++pos;
            return result;
        }
        case 2:
            return two();
        case 3:
            return three();
        case 4:
            if (w[pos] == "!") {
                ++pos;
                const bool r = three();
                return !failed && !r;
            }
            if (w[pos] == "(" && w[pos + 3] == ")") {
                ++pos;
                const bool r = two();
                if (failed)
                    return false;
                // two() stopped on the closing parenthesis; step over it.
                ++pos;
                return r;
            }
            break;
        default:
            break;
        }
        if (at_end())
            return missing();
        return parse_or();
    }

    answer run()
    {
        if (argc < 2)
            return {1, {}};
        const bool result = posixtest(argc - 1);
        // Words left after a complete expression are an error: "a b c d e" stops after "a" and
        // reports 'b'.
        if (!failed && pos != argc)
            fail("extra argument " + quoted(w[pos]));
        if (failed)
            return {2, "test: " + message + "\n"};
        // Exit statuses run opposite to bool: true gives 0, false gives 1.
        return {result ? 0 : 1, {}};
    }
};

inline answer evaluate(const std::vector<std::string> &words)
{
    return evaluator(words).run();
}

} // namespace reference_evaluator
