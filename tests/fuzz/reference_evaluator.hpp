// SPDX-License-Identifier: MIT
// A second evaluator of test's words for the test_eval fuzz target, built in another
// shape than the program's: it first reads the words into a tree (the forms for one to
// four words come from a table; longer expressions are read as a flat run of terms and
// connectors, then grouped, "-a" before "-o"), where a syntax error is a node of its own
// at the place it was met, and then evaluates the tree left to right, every node, so
// that whichever failure comes first in the words is the one reported. It returns what
// the program would answer: the status and the text on standard error (words quoted as
// in the C locale).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

enum node_kind {
    N_STRING, // true when the word is not empty
    N_UNARY,  // an operator letter and its operand
    N_BINARY, // left, operator, right, either side possibly a length
    N_NOT,
    N_ALL,   // every child evaluated, true when all are ("-a")
    N_ANY,   // every child evaluated, true when one is ("-o")
    N_FIRST, // every child evaluated, the value of the first (parentheses, a trailing error)
    N_ERROR, // a syntax error met while reading: evaluating it fails
};

struct node {
    node_kind kind;
    std::string a, op, b; // the words a node reads (string, operand, operator, sides)
    bool a_length = false, b_length = false;
    std::string message; // for N_ERROR
    std::vector<node> kids;
};

inline node leaf(node_kind kind, const std::string &a = {}, const std::string &op = {}, const std::string &b = {})
{
    node n{kind, a, op, b, false, false, {}, {}};
    return n;
}

inline node parent(node_kind kind, std::vector<node> kids)
{
    node n = leaf(kind);
    n.kids = std::move(kids);
    return n;
}

/// A node over one child, or two, moved in (deep trees are never copied).
inline node wrap(node_kind kind, node kid)
{
    node n = leaf(kind);
    n.kids.push_back(std::move(kid));
    return n;
}

inline node wrap(node_kind kind, node first, node second)
{
    node n = wrap(kind, std::move(first));
    n.kids.push_back(std::move(second));
    return n;
}

inline bool binary_word(const std::string &w)
{
    static const char *const words[] = {"=", "==", "!=", "-nt", "-ot", "-ef", "-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
    for (const char *op : words)
        if (w == op)
            return true;
    return false;
}

// Reads the words into a tree. After the first syntax error nothing more is read: the
// error node is the last node made, so it is also the last one evaluated.
struct reader {
    const std::vector<std::string> &w;
    size_t at = 0;
    bool stopped = false;

    size_t left() const { return at < w.size() ? w.size() - at : 0; }
    const std::string &word(size_t k) const { return w[at + k]; }
    bool is(size_t k, const char *s) const { return at + k < w.size() && w[at + k] == s; }

    node error(const std::string &message)
    {
        stopped = true;
        node n = leaf(N_ERROR);
        n.message = message;
        return n;
    }
    node missing() { return error("missing argument after " + quoted(w.back())); }

    node string_word() { return leaf(N_STRING, w[at++]); }

    node unary()
    {
        const std::string &op = word(0);
        if (strchr("bcdefgGhkLnNOprsStuwxz", op[1]) == nullptr)
            return error(quoted(op) + ": unary operator expected");
        if (left() < 2)
            return missing();
        node n = leaf(N_UNARY, word(1), op);
        at += 2;
        return n;
    }

    // LEFT OP RIGHT where the operator stands at `op` (after a leading "-l" when
    // left_length); RIGHT is "-l WORD" when a word follows that "-l".
    node binary(bool left_length)
    {
        const size_t op = at + (left_length ? 2 : 1);
        const bool right_length = op + 2 < w.size() && w[op + 1] == "-l";
        node n = leaf(N_BINARY, w[op - 1], w[op], w[right_length ? op + 2 : op + 1]);
        n.a_length = left_length;
        n.b_length = right_length;
        at = op + (right_length ? 3 : 2);
        return n;
    }

    // The forms chosen by the number of words, tried in order; the first whose test
    // holds reads them. `count` is the number of words the form may take.
    struct form {
        size_t count;
        bool (*holds)(const reader &);
        node (*read)(reader &);
    };

    node by_count(size_t count)
    {
        static const form forms[] = {
            {1, [](const reader &) { return true; }, [](reader &r) { return r.string_word(); }},
            {2, [](const reader &r) { return r.is(0, "!"); },
             [](reader &r) {
                 ++r.at;
                 return wrap(N_NOT, r.string_word());
             }},
            {2, [](const reader &r) { return r.word(0).size() == 2 && r.word(0)[0] == '-'; },
             [](reader &r) { return r.unary(); }},
            {2, [](const reader &) { return true; }, [](reader &r) { return r.missing(); }},
            {3, [](const reader &r) { return binary_word(r.word(1)); }, [](reader &r) { return r.binary(false); }},
            {3, [](const reader &r) { return r.is(0, "!"); },
             [](reader &r) {
                 ++r.at;
                 return wrap(N_NOT, r.by_count(2));
             }},
            {3, [](const reader &r) { return r.is(0, "(") && r.is(2, ")"); },
             [](reader &r) {
                 ++r.at;
                 node inner = r.string_word();
                 ++r.at;
                 return wrap(N_FIRST, std::move(inner));
             }},
            {3, [](const reader &r) { return r.is(1, "-a") || r.is(1, "-o"); },
             [](reader &r) { return r.expression(); }},
            {3, [](const reader &) { return true; },
             [](reader &r) { return r.error(quoted(r.word(1)) + ": binary operator expected"); }},
            {4, [](const reader &r) { return r.is(0, "!"); },
             [](reader &r) {
                 ++r.at;
                 return wrap(N_NOT, r.by_count(3));
             }},
            {4, [](const reader &r) { return r.is(0, "(") && r.is(3, ")"); },
             [](reader &r) {
                 ++r.at;
                 node inner = r.by_count(2);
                 if (!r.stopped)
                     ++r.at;
                 return wrap(N_FIRST, std::move(inner));
             }},
        };
        for (const form &f : forms)
            if (f.count == count && f.holds(*this))
                return f.read(*this);
        return expression();
    }

    // One term: "!"s, then a parenthesised group, a binary or unary test or a string.
    node term()
    {
        if (left() == 0)
            return missing();
        size_t bangs = 0;
        for (; is(0, "!"); ++at, ++bangs)
            if (left() == 1) {
                ++at;
                return missing();
            }
        node value;
        if (is(0, "(")) {
            ++at;
            if (left() == 0)
                return missing();
            size_t count = left();
            for (size_t k = 1; k <= 4 && k < left(); ++k)
                if (is(k, ")")) {
                    count = k;
                    break;
                }
            node inner = by_count(count);
            if (stopped)
                return inner;
            if (left() == 0)
                return wrap(N_FIRST, std::move(inner), error(quoted(")") + " expected"));
            if (!is(0, ")"))
                return wrap(N_FIRST, std::move(inner), error(quoted(")") + " expected, found " + quoted(word(0))));
            ++at;
            value = wrap(N_FIRST, std::move(inner));
        } else if (left() >= 4 && is(0, "-l") && binary_word(word(2))) {
            value = binary(true);
        } else if (left() >= 3 && binary_word(word(1))) {
            value = binary(false);
        } else if (word(0).size() == 2 && word(0)[0] == '-') {
            value = unary();
        } else {
            value = string_word();
        }
        for (; bangs > 0; --bangs)
            value = wrap(N_NOT, std::move(value));
        return value;
    }

    // Terms joined by "-a" and "-o", read flat, then grouped: runs of "-a" into N_ALL,
    // those into one N_ANY.
    node expression()
    {
        if (left() == 0)
            return missing();
        std::vector<node> runs, run;
        while (!stopped) {
            run.push_back(term());
            if (stopped)
                break;
            const bool next_and = is(0, "-a"), next_or = is(0, "-o");
            if (!next_and && !next_or)
                break;
            ++at;
            if (next_or) {
                runs.push_back(parent(N_ALL, std::move(run)));
                run.clear();
            }
            if (left() == 0) {
                run.push_back(missing());
                break;
            }
        }
        runs.push_back(parent(N_ALL, std::move(run)));
        return parent(N_ANY, std::move(runs));
    }
};

/// An integer operand: its sign and its digits without leading zeros ("" for zero).
struct number {
    bool valid;
    bool negative;
    std::string digits;
};

inline number read_number(const std::string &word)
{
    const size_t start = word.find_first_not_of(" \t");
    const size_t stop = word.find_last_not_of(" \t");
    if (start == std::string::npos)
        return {false, false, {}};
    std::string core = word.substr(start, stop - start + 1);
    bool negative = false;
    if (core[0] == '+' || core[0] == '-') {
        negative = core[0] == '-';
        core.erase(0, 1);
    }
    if (core.empty() || core.find_first_not_of("0123456789") != std::string::npos)
        return {false, false, {}};
    core.erase(0, core.find_first_not_of('0') == std::string::npos ? core.size() : core.find_first_not_of('0'));
    return {true, negative && !core.empty(), core};
}

/// -1, 0 or 1: both padded with zeros to one width and compared as text, reversed for
/// two negative numbers.
inline int compare_numbers(const number &x, const number &y)
{
    if (x.negative != y.negative)
        return x.negative ? -1 : 1;
    const size_t width = std::max(x.digits.size(), y.digits.size());
    const std::string px = std::string(width - x.digits.size(), '0') + x.digits;
    const std::string py = std::string(width - y.digits.size(), '0') + y.digits;
    const int c = px < py ? -1 : px > py ? 1 : 0;
    return x.negative ? -c : c;
}

struct value {
    bool truth;
    bool failed;
    std::string message;
};

inline bool later(const struct timespec &x, const struct timespec &y)
{
    return x.tv_sec > y.tv_sec || (x.tv_sec == y.tv_sec && x.tv_nsec > y.tv_nsec);
}

inline value file_test(char letter, const std::string &operand)
{
    struct stat st;
    const bool exists = stat(operand.c_str(), &st) == 0;
    const mode_t type = exists ? (st.st_mode & S_IFMT) : 0;
    switch (letter) {
    case 'n':
        return {!operand.empty(), false, {}};
    case 'z':
        return {operand.empty(), false, {}};
    case 'h':
    case 'L': {
        struct stat own;
        return {lstat(operand.c_str(), &own) == 0 && (own.st_mode & S_IFMT) == S_IFLNK, false, {}};
    }
    case 'r':
    case 'w':
    case 'x': {
        const int how = letter == 'r' ? R_OK : letter == 'w' ? W_OK : X_OK;
        return {euidaccess(operand.c_str(), how) == 0, false, {}};
    }
    case 't': {
        const number n = read_number(operand);
        if (!n.valid)
            return {false, true, "invalid integer " + quoted(operand)};
        const number largest = read_number(std::to_string(INT_MAX));
        if (n.negative || compare_numbers(n, largest) > 0)
            return {false, false, {}};
        return {isatty(n.digits.empty() ? 0 : atoi(n.digits.c_str())) == 1, false, {}};
    }
    default:
        break;
    }
    bool truth = false;
    if (exists) {
        switch (letter) {
        case 'b':
            truth = type == S_IFBLK;
            break;
        case 'c':
            truth = type == S_IFCHR;
            break;
        case 'd':
            truth = type == S_IFDIR;
            break;
        case 'e':
            truth = true;
            break;
        case 'f':
            truth = type == S_IFREG;
            break;
        case 'g':
            truth = st.st_mode & S_ISGID;
            break;
        case 'G':
            truth = st.st_gid == getegid();
            break;
        case 'k':
            truth = st.st_mode & S_ISVTX;
            break;
        case 'N':
            truth = later(st.st_mtim, st.st_atim);
            break;
        case 'O':
            truth = st.st_uid == geteuid();
            break;
        case 'p':
            truth = type == S_IFIFO;
            break;
        case 's':
            truth = st.st_size > 0;
            break;
        case 'S':
            truth = type == S_IFSOCK;
            break;
        case 'u':
            truth = st.st_mode & S_ISUID;
            break;
        default:
            break;
        }
    }
    return {truth, false, {}};
}

inline value compare_words(const node &n)
{
    const std::string &op = n.op;
    if (op == "=" || op == "==" || op == "!=")
        return {(n.a == n.b) == (op != "!="), false, {}};
    if (op == "-nt" || op == "-ot" || op == "-ef") {
        if (n.a_length || n.b_length)
            return {false, true, op + " does not accept -l"};
        struct stat x, y;
        const bool have_x = stat(n.a.c_str(), &x) == 0, have_y = stat(n.b.c_str(), &y) == 0;
        if (op == "-nt")
            return {have_x && (!have_y || later(x.st_mtim, y.st_mtim)), false, {}};
        if (op == "-ot")
            return {have_y && (!have_x || later(y.st_mtim, x.st_mtim)), false, {}};
        return {have_x && have_y && x.st_dev == y.st_dev && x.st_ino == y.st_ino, false, {}};
    }
    const number x = read_number(n.a_length ? std::to_string(n.a.size()) : n.a);
    if (!x.valid)
        return {false, true, "invalid integer " + quoted(n.a)};
    const number y = read_number(n.b_length ? std::to_string(n.b.size()) : n.b);
    if (!y.valid)
        return {false, true, "invalid integer " + quoted(n.b)};
    const int c = compare_numbers(x, y);
    static const struct {
        const char *word;
        int low, high; // true when low <= c <= high, or (low > high) when c != 0
    } table[] = {{"-eq", 0, 0}, {"-lt", -1, -1}, {"-le", -1, 0}, {"-gt", 1, 1}, {"-ge", 0, 1}, {"-ne", 1, -1}};
    for (const auto &row : table)
        if (op == row.word)
            return {row.low <= row.high ? (c >= row.low && c <= row.high) : c != 0, false, {}};
    return {false, true, "unknown operator"};
}

inline value evaluate_node(const node &n)
{
    switch (n.kind) {
    case N_STRING:
        return {!n.a.empty(), false, {}};
    case N_UNARY:
        return file_test(n.op[1], n.a);
    case N_BINARY:
        return compare_words(n);
    case N_ERROR:
        return {false, true, n.message};
    default:
        break;
    }
    std::vector<bool> truths;
    for (const node &kid : n.kids) {
        const value v = evaluate_node(kid);
        if (v.failed)
            return v;
        truths.push_back(v.truth);
    }
    bool truth = n.kind == N_ALL;
    if (n.kind == N_NOT || n.kind == N_FIRST)
        truth = n.kind == N_NOT ? !truths.at(0) : truths.at(0);
    else
        for (bool t : truths)
            truth = n.kind == N_ALL ? truth && t : truth || t;
    return {truth, false, {}};
}

inline answer evaluate(const std::vector<std::string> &words)
{
    if (words.empty())
        return {1, {}};
    reader r{words};
    node tree = r.by_count(words.size());
    if (!r.stopped && r.at != words.size())
        tree = wrap(N_FIRST, std::move(tree), r.error("extra argument " + quoted(words[r.at])));
    const value v = evaluate_node(tree);
    if (v.failed)
        return {2, "test: " + v.message + "\n"};
    return {v.truth ? 0 : 1, {}};
}

} // namespace reference_evaluator
