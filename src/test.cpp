// SPDX-License-Identifier: MIT
// test: evaluates the conditional expression given as its arguments and answers through
// the exit status alone (0 true, 1 false, 2 invalid words). The words are read in one
// left-to-right pass over a shared cursor; parsing and evaluation are the same step, so
// nothing is built in memory and every word is looked at when its turn comes.
//
// The program has no options: "--help" and "--version" are ordinary strings, and a last
// word "]" is one too. Built with BASALT_BRACKET, the same evaluator becomes the "[" form,
// which wants that "]" and answers "--help" and "--version" alone (see the end of file).
#include "alloc.hpp"
#include "frame.hpp"
#include "inode.hpp"
#include "quote.hpp"
#ifdef BASALT_BRACKET
#include "version.hpp"
#endif

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

struct level_stack;

/// One evaluation, handed to every routine that reads words: the cursor over them, and
/// the levels of parentheses still open (see parse_or). arg_words[0] is the program name
/// and is never evaluated; arg_pos only ever moves forward.
struct evaluation {
    char **arg_words;
    int arg_count;
    int arg_pos;
    level_stack *pending;
};

static bool posixtest(evaluation &ev, int nargs, bool *value, bool *inverted);

/// Reports the formatted (already translated) message as a diagnostic and exits with 2.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void syntax_failure(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    diagnose_va(0, 0, format, args);
    va_end(args);
    exit(2);
}

/// An operator or "!" lacks its operand. The message names the last word of the command
/// line, whatever point the evaluation had reached: that is where the words ran out.
[[noreturn]] static void missing_argument_failure(const evaluation &ev)
{
    syntax_failure(_("missing argument after %s"), quote_word(ev.arg_words[ev.arg_count - 1]));
}

static bool streq(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

/// True for a dash followed by exactly one byte: the shape of a unary operator.
static bool is_dash_letter(const char *word)
{
    return word[0] == '-' && word[1] != '\0' && word[2] == '\0';
}

static bool words_left(const evaluation &ev)
{
    return ev.arg_pos < ev.arg_count;
}

static void advance(evaluation &ev, int n)
{
    ev.arg_pos += n;
}

// ---------------------------------------------------------------------------------------
// Integer operands. Numbers stay decimal text and are compared digit by digit, so there
// is no overflow and no limit on their length.

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/// Validates "blanks, optional sign, digits, blanks" and returns the start of the number
/// inside word (its "-" when negative; a "+" is skipped). Invalid syntax ends the program
/// with "invalid integer %s" naming the whole word.
static const char *scan_integer(const char *word)
{
    const char *p = word;
    while (is_blank(*p))
        ++p;
    const char *number;
    if (*p == '+') {
        number = ++p;
    } else {
        number = p;
        if (*p == '-')
            ++p;
    }
    bool valid = is_digit(*p);
    while (is_digit(*p))
        ++p;
    while (is_blank(*p))
        ++p;
    if (!valid || *p != '\0')
        syntax_failure(_("invalid integer %s"), quote_word(word));
    return number;
}

// Room for the decimal digits of the largest size_t and a terminator.
constexpr size_t length_buffer_size = 21;

/// Writes count in decimal at the end of buffer (length_buffer_size bytes) and returns
/// the start of the digits.
static const char *length_to_decimal(size_t count, char *buffer)
{
    char *p = buffer + length_buffer_size - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    return p;
}

/// Compares the digit strings a and b (no sign, no leading zeros) by magnitude; the
/// digits end at the first byte that is not one.
static int compare_magnitudes(const char *a, const char *b)
{
    while (is_digit(*a) && *a == *b) {
        ++a;
        ++b;
    }
    if (!is_digit(*a) && !is_digit(*b))
        return 0;
    const int first_difference = (*a > *b) - (*a < *b);
    size_t a_left = 0, b_left = 0;
    while (is_digit(a[a_left]))
        ++a_left;
    while (is_digit(b[b_left]))
        ++b_left;
    if (a_left != b_left)
        return a_left < b_left ? -1 : 1;
    return first_difference;
}

/// Compares two numbers validated by scan_integer (or made by length_to_decimal).
/// Returns a negative, zero or positive value; every spelling of zero is equal.
static int compare_decimal_strings(const char *a, const char *b)
{
    bool a_negative = *a == '-';
    bool b_negative = *b == '-';
    a += a_negative;
    b += b_negative;
    while (*a == '0')
        ++a;
    while (*b == '0')
        ++b;
    // After the leading zeros, a zero has no digits left: its sign means nothing.
    a_negative = a_negative && is_digit(*a);
    b_negative = b_negative && is_digit(*b);
    if (a_negative != b_negative)
        return a_negative ? -1 : 1;
    const int magnitude = compare_magnitudes(a, b);
    return a_negative ? -magnitude : magnitude;
}

// ---------------------------------------------------------------------------------------
// Operators.

enum binary_op {
    OP_NONE,
    OP_STR_EQ,
    OP_STR_NE,
    OP_NEWER,
    OP_OLDER,
    OP_SAME_FILE,
    OP_INT_EQ,
    OP_INT_NE,
    OP_INT_LT,
    OP_INT_LE,
    OP_INT_GT,
    OP_INT_GE,
};

struct binary_op_spelling {
    const char *word;
    binary_op op;
};

static const binary_op_spelling binary_ops[] = {
    {"=", OP_STR_EQ},   {"==", OP_STR_EQ},     {"!=", OP_STR_NE},  {"-nt", OP_NEWER},
    {"-ot", OP_OLDER},  {"-ef", OP_SAME_FILE}, {"-eq", OP_INT_EQ}, {"-ne", OP_INT_NE},
    {"-lt", OP_INT_LT}, {"-le", OP_INT_LE},    {"-gt", OP_INT_GT}, {"-ge", OP_INT_GE},
};

static binary_op binary_op_of(const char *word)
{
    for (const binary_op_spelling &s : binary_ops)
        if (streq(word, s.word))
            return s.op;
    return OP_NONE;
}

/// True when word is exactly one of the twelve binary operator spellings.
static bool is_binary_operator(const char *word)
{
    return binary_op_of(word) != OP_NONE;
}

/// Negative, zero or positive as time a is earlier than, equal to or later than b.
static int compare_times(const timespec &a, const timespec &b)
{
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec < b.tv_sec ? -1 : 1;
    return (a.tv_nsec > b.tv_nsec) - (a.tv_nsec < b.tv_nsec);
}

/// -nt, -ot, -ef on two file names. A file whose status cannot be had counts as absent.
static bool compare_files(binary_op op, const char *left, const char *right)
{
    struct stat ls, rs;
    const bool left_exists = stat(left, &ls) == 0;
    const bool right_exists = stat(right, &rs) == 0;
    switch (op) {
    case OP_NEWER:
        return left_exists && (!right_exists || compare_times(ls.st_mtim, rs.st_mtim) > 0);
    case OP_OLDER:
        return right_exists && (!left_exists || compare_times(ls.st_mtim, rs.st_mtim) < 0);
    default:
        return left_exists && right_exists && same_inode(ls, rs);
    }
}

/// Evaluates "LEFT OP RIGHT" at the cursor, where either operand may be "-l STRING";
/// left_is_length says that the expression starts with "-l". Consumes three words and
/// one more for each "-l".
static bool binary_operator(evaluation &ev, bool left_is_length)
{
    if (left_is_length)
        advance(ev, 1);
    const int op_index = ev.arg_pos + 1;
    const char *left = ev.arg_words[op_index - 1];
    const binary_op op = binary_op_of(ev.arg_words[op_index]);
    bool right_is_length = false;
    if (op_index < ev.arg_count - 2 && streq(ev.arg_words[op_index + 1], "-l")) {
        right_is_length = true;
        ev.arg_pos = op_index; // the final advance then covers the "-l" as well
    }
    const char *right = ev.arg_words[op_index + (right_is_length ? 2 : 1)];
    advance(ev, 3);

    switch (op) {
    case OP_STR_EQ:
        return streq(left, right);
    case OP_STR_NE:
        return !streq(left, right);
    case OP_NEWER:
    case OP_OLDER:
    case OP_SAME_FILE:
        if (left_is_length || right_is_length) {
            if (op == OP_NEWER)
                syntax_failure(_("-nt does not accept -l"));
            if (op == OP_OLDER)
                syntax_failure(_("-ot does not accept -l"));
            syntax_failure(_("-ef does not accept -l"));
        }
        return compare_files(op, left, right);
    default:
        break;
    }

    // Integer comparison; the left operand is checked first, so it is the one named
    // when both are invalid.
    char left_digits[length_buffer_size], right_digits[length_buffer_size];
    const char *a = left_is_length ? length_to_decimal(strlen(left), left_digits) : scan_integer(left);
    const char *b = right_is_length ? length_to_decimal(strlen(right), right_digits) : scan_integer(right);
    const int c = compare_decimal_strings(a, b);
    switch (op) {
    case OP_INT_EQ:
        return c == 0;
    case OP_INT_NE:
        return c != 0;
    case OP_INT_LT:
        return c < 0;
    case OP_INT_LE:
        return c <= 0;
    case OP_INT_GT:
        return c > 0;
    default:
        return c >= 0;
    }
}

/// -t: the operand must be an integer; one that is negative or beyond an int names no
/// descriptor, so the answer is false rather than an error.
static bool is_terminal_descriptor(const char *operand)
{
    const char *number = scan_integer(operand);
    errno = 0;
    const long fd = strtol(number, nullptr, 10);
    if (errno == ERANGE || fd < 0 || fd > INT_MAX)
        return false;
    return isatty(static_cast<int>(fd)) != 0;
}

static bool is_unary_letter(char letter)
{
    return letter != '\0' && strchr("bcdefgGhkLnNOprsStuwxz", letter);
}

/// Evaluates the unary operator at the cursor (a dash and one letter) on the next word.
/// Consumes both words. File tests are false, silently, when the file cannot be examined.
static bool unary_test(evaluation &ev)
{
    const char *op_word = ev.arg_words[ev.arg_pos];
    const char letter = op_word[1];
    if (!is_unary_letter(letter))
        syntax_failure(_("%s: unary operator expected"), quote_word(op_word));
    if (ev.arg_pos + 1 >= ev.arg_count)
        missing_argument_failure(ev);
    const char *operand = ev.arg_words[ev.arg_pos + 1];
    advance(ev, 2);

    switch (letter) {
    case 'n':
        return operand[0] != '\0';
    case 'z':
        return operand[0] == '\0';
    case 't':
        return is_terminal_descriptor(operand);
    case 'r':
        return euidaccess(operand, R_OK) == 0;
    case 'w':
        return euidaccess(operand, W_OK) == 0;
    case 'x':
        return euidaccess(operand, X_OK) == 0;
    case 'h':
    case 'L': {
        struct stat st;
        return lstat(operand, &st) == 0 && S_ISLNK(st.st_mode);
    }
    default:
        break;
    }

    struct stat st;
    if (stat(operand, &st) != 0)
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
    case 'k':
        return (st.st_mode & S_ISVTX) != 0;
    case 'p':
        return S_ISFIFO(st.st_mode);
    case 's':
        return st.st_size > 0;
    case 'S':
        return S_ISSOCK(st.st_mode);
    case 'u':
        return (st.st_mode & S_ISUID) != 0;
    case 'N':
        return compare_times(st.st_mtim, st.st_atim) > 0;
    case 'O': {
        errno = 0;
        const uid_t euid = geteuid();
        if (euid == static_cast<uid_t>(-1) && errno != 0)
            return false;
        return st.st_uid == euid;
    }
    default: { // 'G'
        errno = 0;
        const gid_t egid = getegid();
        if (egid == static_cast<gid_t>(-1) && errno != 0)
            return false;
        return st.st_gid == egid;
    }
    }
}

// ---------------------------------------------------------------------------------------
// The grammar: or-expressions of and-expressions of terms. Every term is evaluated, even
// once the result is settled, so an invalid word anywhere is always reported.
//
// A "(" whose words need the general parser again does not recurse: the or- and
// and-chains around it wait as a pending level on a stack on the heap, and the same loop
// goes on reading the words inside. Nesting is thus bounded by memory alone, and running
// out of it is the allocation wrappers' "memory exhausted", status 2.

/// The -o chain and the -a chain being read at one level: their values so far.
struct chain {
    bool or_value = false;
    bool and_value = true;
};

/// A level of parentheses whose words are being read: the chain around its "(", and how
/// its value is turned when its ")" closes it.
struct pending_level {
    chain around;
    bool negated;  // an odd run of "!" stood before the "("
    bool inverted; // the words inside began with the four-word "!" form
};

/// The pending levels of an evaluation, innermost last.
struct level_stack {
    pending_level *levels;
    ptrdiff_t count;
    ptrdiff_t room;
};

// The storage of the pending levels outlives each evaluation (which starts with a count
// of 0), so that one ended by a syntax failure leaves nothing to free.
static level_stack pending_storage;

/// The number of words inside the parentheses whose first inner word is at the cursor:
/// up to the first ")" among the next four words, else all the words that are left.
static int parenthesised_word_count(const evaluation &ev)
{
    const int left = ev.arg_count - ev.arg_pos;
    for (int n = 1; n <= 4 && n < left; ++n)
        if (streq(ev.arg_words[ev.arg_pos + n], ")"))
            return n;
    return left;
}

/// Consumes the ")" that must stand at the cursor after the words of a parenthesis.
static void close_parenthesis(evaluation &ev)
{
    if (!words_left(ev))
        syntax_failure(_("%s expected"), quote_word(")"));
    if (!streq(ev.arg_words[ev.arg_pos], ")"))
        syntax_failure(_("%s expected, found %s"), quote_word_n(0, ")"), quote_word_n(1, ev.arg_words[ev.arg_pos]));
    advance(ev, 1);
}

/// Reads one term at the cursor: a run of "!", then a parenthesis, a binary or unary test
/// or a plain string. Returns true with the term's value in *value; or false when a "("
/// opened a level whose words the general parser reads next: the chain current was in
/// then waits as a pending level, and current starts afresh.
static bool parse_term(evaluation &ev, chain &current, bool *value)
{
    if (!words_left(ev))
        missing_argument_failure(ev);
    bool negated = false;
    while (streq(ev.arg_words[ev.arg_pos], "!")) {
        advance(ev, 1);
        negated = !negated;
        if (!words_left(ev))
            missing_argument_failure(ev);
    }

    const char *word = ev.arg_words[ev.arg_pos];
    const int remaining = ev.arg_count - ev.arg_pos;
    if (streq(word, "(")) {
        advance(ev, 1);
        if (!words_left(ev))
            missing_argument_failure(ev);
        bool inverted = false;
        if (!posixtest(ev, parenthesised_word_count(ev), value, &inverted)) {
            level_stack &pending = *ev.pending;
            if (pending.count == pending.room)
                pending.levels = static_cast<pending_level *>(
                    grow_or_die(pending.levels, &pending.room, 1, -1, sizeof(pending_level)));
            pending.levels[pending.count++] = {current, negated, inverted};
            current = chain();
            return false;
        }
        close_parenthesis(ev);
    } else if (remaining >= 4 && streq(word, "-l") && is_binary_operator(ev.arg_words[ev.arg_pos + 2])) {
        *value = binary_operator(ev, true);
    } else if (remaining >= 3 && is_binary_operator(ev.arg_words[ev.arg_pos + 1])) {
        *value = binary_operator(ev, false);
    } else if (is_dash_letter(word)) {
        *value = unary_test(ev);
    } else {
        *value = word[0] != '\0';
        advance(ev, 1);
    }
    *value = *value != negated;
    return true;
}

/// Consumes the word joiner ("-a" or "-o") when it stands at the cursor; a word must
/// follow it. False when another word, or none, stands there.
static bool take_joiner(evaluation &ev, const char *joiner)
{
    if (!words_left(ev) || !streq(ev.arg_words[ev.arg_pos], joiner))
        return false;
    advance(ev, 1);
    if (!words_left(ev))
        missing_argument_failure(ev);
    return true;
}

/// Takes a term's value into the -a chain. True when "-a" follows (it is consumed, and
/// the next term of the chain is due).
static bool parse_and(evaluation &ev, chain &current, bool term)
{
    current.and_value = term && current.and_value;
    return take_joiner(ev, "-a");
}

/// Ends the -a chain into the -o chain. True when "-o" follows (it is consumed, and the
/// next term is due).
static bool continue_or(evaluation &ev, chain &current)
{
    current.or_value = current.and_value || current.or_value;
    current.and_value = true;
    return take_joiner(ev, "-o");
}

/// The general parser: reads an expression at the cursor, as many words as form one, and
/// returns its value. It stops at the first word after a term that is neither "-a" nor
/// "-o"; the caller decides whether that word is an error.
static bool parse_or(evaluation &ev)
{
    level_stack &pending = *ev.pending;
    chain current;
    for (;;) {
        bool value;
        if (!parse_term(ev, current, &value))
            continue; // the first term inside the new level is due
        // Each level that this term finishes closes, and its value is a term of the level
        // around it.
        while (!parse_and(ev, current, value) && !continue_or(ev, current)) {
            if (pending.count == 0)
                return current.or_value;
            const pending_level level = pending.levels[--pending.count];
            value = current.or_value != level.inverted;
            close_parenthesis(ev);
            value = value != level.negated;
            current = level.around;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Fixed forms by word count. They decide the readings a general parser would get wrong
// for short expressions: "! = !" compares two strings, "( = )" compares "(" with ")".

static bool eval_two_words(evaluation &ev)
{
    const char *first = ev.arg_words[ev.arg_pos];
    if (streq(first, "!")) {
        const bool value = ev.arg_words[ev.arg_pos + 1][0] == '\0';
        advance(ev, 2);
        return value;
    }
    if (is_dash_letter(first))
        return unary_test(ev);
    missing_argument_failure(ev);
}

/// Returns true with the value of the three words at the cursor in *value, or false when
/// they are an -a or -o expression for the general parser.
static bool eval_three_words(evaluation &ev, bool *value)
{
    const char *first = ev.arg_words[ev.arg_pos];
    const char *second = ev.arg_words[ev.arg_pos + 1];
    const char *third = ev.arg_words[ev.arg_pos + 2];
    if (is_binary_operator(second)) {
        *value = binary_operator(ev, false);
        return true;
    }
    if (streq(first, "!")) {
        advance(ev, 1);
        if (!words_left(ev))
            missing_argument_failure(ev);
        *value = !eval_two_words(ev);
        return true;
    }
    if (streq(first, "(") && streq(third, ")")) {
        advance(ev, 3);
        *value = second[0] != '\0';
        return true;
    }
    if (streq(second, "-a") || streq(second, "-o"))
        return false;
    syntax_failure(_("%s: binary operator expected"), quote_word(second));
}

/// Chooses how to read the expression of nargs (at least 1) words at the cursor. Returns
/// true with its value in *value when a fixed form settles it; false when the general
/// parser must read it from the cursor (it may take fewer words than nargs), its value
/// then to be negated when *inverted is set.
static bool posixtest(evaluation &ev, int nargs, bool *value, bool *inverted)
{
    switch (nargs) {
    case 1:
        *value = ev.arg_words[ev.arg_pos][0] != '\0';
        advance(ev, 1);
        return true;
    case 2:
        *value = eval_two_words(ev);
        return true;
    case 3:
        return eval_three_words(ev, value);
    case 4:
        if (streq(ev.arg_words[ev.arg_pos], "!")) {
            advance(ev, 1);
            if (eval_three_words(ev, value)) {
                *value = !*value;
                return true;
            }
            *inverted = true;
            return false;
        }
        if (streq(ev.arg_words[ev.arg_pos], "(") && streq(ev.arg_words[ev.arg_pos + 3], ")")) {
            advance(ev, 1);
            *value = eval_two_words(ev);
            advance(ev, 1);
            return true;
        }
        break;
    default:
        break;
    }
    if (!words_left(ev))
        missing_argument_failure(ev);
    return false;
}

// ---------------------------------------------------------------------------------------
// Entry.

/// Evaluates argv[1] onwards after program start and returns the exit status (0 true,
/// 1 false); invalid words end the process with status 2. Also the entry point for
/// driving the evaluator from another program built with BASALT_TEST_EVALUATOR_ONLY.
int evaluate_expression(int argc, char **argv)
{
    pending_storage.count = 0;
    evaluation ev = {argv, argc, 1, &pending_storage};
    if (argc < 2)
        return 1; // no expression is false
    bool value;
    bool inverted = false;
    if (!posixtest(ev, argc - 1, &value, &inverted))
        value = parse_or(ev) != inverted;
    if (ev.arg_pos != ev.arg_count)
        syntax_failure(_("extra argument %s"), quote_word(ev.arg_words[ev.arg_pos]));
    return value ? 0 : 1;
}

#if defined(BASALT_BRACKET)
// ---------------------------------------------------------------------------------------
// The "[" form: the same evaluator, built as its own program. The closing "]" is required
// and is not part of the expression; "--help" or "--version" alone (without the "]") is
// the only thing this form adds.

[[noreturn]] static void print_bracket_help()
{
    // The test form is named after this one as invoked: "q[" or "/usr/bin/q[" was
    // installed beside "qtest" or "/usr/bin/qtest".
    const char *test_name = "test";
    owned_string name;
    const size_t length = strlen(invocation_name);
    if (length > 0 && invocation_name[length - 1] == '[') {
        name.reset(static_cast<char *>(alloc_or_die(length + sizeof "test" - 1)));
        memcpy(name.get(), invocation_name, length - 1);
        memcpy(name.get() + length - 1, "test", sizeof "test");
        test_name = name.get();
    }
    // TRANSLATORS: the first two %s are the name of the test form (usually "test"), the
    // other three the name this program was invoked under (usually "["); the word ] is
    // typed as it stands.
    printf(_("Usage: %s EXPRESSION\n"
             "  or:  %s\n"
             "  or:  %s EXPRESSION ]\n"
             "  or:  %s ]\n"
             "  or:  %s OPTION\n"),
           test_name, test_name, invocation_name, invocation_name, invocation_name);
    name.reset(); // the program exits below, past any end of scope
    fputs(_("\n"
            "Evaluate the conditional EXPRESSION and answer through the exit status alone:\n"
            "0 when it is true, 1 when it is false, 2 when the words form no valid\n"
            "expression.  No EXPRESSION at all is false.  Each operator, operand and\n"
            "parenthesis is an argument of its own.\n"
            "\n"
            "The [ form needs ] as its last argument, and takes an OPTION only as its one\n"
            "argument.  The test form has no options: there, --help, --version and a\n"
            "last ] are ordinary words.\n"
            "\n"),
          stdout);
    fputs(_("      --help        display this help and exit\n"), stdout);
    fputs(_("      --version     output version information and exit\n"), stdout);
    fputs(_("\n"
            "Expressions (-a binds more tightly than -o; every part is evaluated):\n"
            "  ! EXPRESSION                 EXPRESSION is false\n"
            "  ( EXPRESSION )               the value of EXPRESSION\n"
            "  EXPRESSION1 -a EXPRESSION2   both expressions are true\n"
            "  EXPRESSION1 -o EXPRESSION2   either expression is true\n"),
          stdout);
    fputs(_("\n"
            "String tests:\n"
            "  STRING                       STRING is not empty\n"
            "  -n STRING                    STRING is not empty\n"
            "  -z STRING                    STRING is empty\n"
            "  STRING1 = STRING2            the strings are equal, byte for byte\n"
            "  STRING1 == STRING2           the same as =\n"
            "  STRING1 != STRING2           the strings are not equal\n"),
          stdout);
    fputs(_("\n"
            "Integer comparisons (integers of any length; -l STRING stands for the length\n"
            "of STRING in bytes):\n"
            "  INTEGER1 -eq INTEGER2        the integers are equal\n"
            "  INTEGER1 -ne INTEGER2        the integers are not equal\n"
            "  INTEGER1 -lt INTEGER2        INTEGER1 is less than INTEGER2\n"
            "  INTEGER1 -le INTEGER2        INTEGER1 is less than or equal to INTEGER2\n"
            "  INTEGER1 -gt INTEGER2        INTEGER1 is greater than INTEGER2\n"
            "  INTEGER1 -ge INTEGER2        INTEGER1 is greater than or equal to INTEGER2\n"),
          stdout);
    fputs(_("\n"
            "File comparisons (symbolic links are followed; a file that cannot be\n"
            "examined counts as missing):\n"
            "  FILE1 -nt FILE2              FILE1 exists, and FILE2 is missing or older\n"
            "  FILE1 -ot FILE2              FILE2 exists, and FILE1 is missing or older\n"
            "  FILE1 -ef FILE2              both are the same file (device and inode)\n"),
          stdout);
    fputs(_("\n"
            "File tests (false for a file that cannot be examined; symbolic links are\n"
            "followed except by -h and -L):\n"
            "  -b FILE                      FILE is a block device\n"
            "  -c FILE                      FILE is a character device\n"
            "  -d FILE                      FILE is a directory\n"
            "  -e FILE                      FILE exists\n"
            "  -f FILE                      FILE is a regular file\n"
            "  -g FILE                      FILE has its set-group-ID bit set\n"
            "  -G FILE                      FILE belongs to the effective group ID\n"
            "  -h FILE                      FILE is a symbolic link\n"
            "  -k FILE                      FILE has its sticky bit set\n"
            "  -L FILE                      the same as -h\n"),
          stdout);
    fputs(_("  -N FILE                      FILE was modified after it was last read\n"
            "  -O FILE                      FILE is owned by the effective user ID\n"
            "  -p FILE                      FILE is a named pipe\n"
            "  -r FILE                      the process may read FILE\n"
            "  -s FILE                      FILE is larger than zero bytes\n"
            "  -S FILE                      FILE is a socket\n"
            "  -t FD                        file descriptor FD is open on a terminal\n"
            "  -u FILE                      FILE has its set-user-ID bit set\n"
            "  -w FILE                      the process may write FILE\n"
            "  -x FILE                      the process may execute (or search) FILE\n"),
          stdout);
    fputs(_("\n"
            "Shells have a built-in of their own under both names; run this program by\n"
            "its path, or through env, to be sure to get it.\n"),
          stdout);
    print_help_footer("[");
    exit(0);
}

int main(int argc, char **argv)
{
    start_program(argv[0], 2, close_output_at_exit);
    if (argc == 2 && streq(argv[1], "--help"))
        print_bracket_help();
    if (argc == 2 && streq(argv[1], "--version")) {
        print_version_text(stdout, "[", PACKAGE_NAME, BASALT_VERSION,
                           proper_name_for_locale("Quill basalt developers", "Quill basalt developers"),
                           static_cast<const char *>(nullptr));
        exit(0);
    }
    if (argc < 2 || !streq(argv[argc - 1], "]"))
        syntax_failure(_("missing %s"), quote_word("]"));
    // The "]" closes the command, it is no word of the expression: the evaluator sees the
    // words between exactly as test would.
    argv[argc - 1] = nullptr;
    return evaluate_expression(argc - 1, argv);
}
#elif !defined(BASALT_TEST_EVALUATOR_ONLY)
int main(int argc, char **argv)
{
    start_program(argv[0], 2, close_output_at_exit);
    return evaluate_expression(argc, argv);
}
#endif
