// SPDX-License-Identifier: MIT
// test: evaluates the conditional expression given as its arguments and answers through
// the exit status alone (0 true, 1 false, 2 invalid words). The words are read in one
// left-to-right pass over a shared cursor; parsing and evaluation are the same step, so
// nothing is built in memory and every word is looked at when its turn comes.
//
// The program has no options: "--help" and "--version" are ordinary strings.
#include "frame.hpp"
#include "quote.hpp"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// The cursor shared by every evaluation routine. arg_words[0] is the program name and is
// never evaluated; arg_pos only ever moves forward.
static char **arg_words;
static int arg_count;
static int arg_pos;

static bool posixtest(int nargs);
static bool parse_or();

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
[[noreturn]] static void missing_argument_failure()
{
    syntax_failure(_("missing argument after %s"), quote_word(arg_words[arg_count - 1]));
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

static bool words_left()
{
    return arg_pos < arg_count;
}

static void advance(int n)
{
    arg_pos += n;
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
        return left_exists && right_exists && ls.st_dev == rs.st_dev && ls.st_ino == rs.st_ino;
    }
}

/// Evaluates "LEFT OP RIGHT" at the cursor, where either operand may be "-l STRING";
/// left_is_length says that the expression starts with "-l". Consumes three words and
/// one more for each "-l".
static bool binary_operator(bool left_is_length)
{
    if (left_is_length)
        advance(1);
    const int op_index = arg_pos + 1;
    const char *left = arg_words[op_index - 1];
    const binary_op op = binary_op_of(arg_words[op_index]);
    bool right_is_length = false;
    if (op_index < arg_count - 2 && streq(arg_words[op_index + 1], "-l")) {
        right_is_length = true;
        arg_pos = op_index; // the final advance then covers the "-l" as well
    }
    const char *right = arg_words[op_index + (right_is_length ? 2 : 1)];
    advance(3);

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
static bool unary_test()
{
    const char *op_word = arg_words[arg_pos];
    const char letter = op_word[1];
    if (!is_unary_letter(letter))
        syntax_failure(_("%s: unary operator expected"), quote_word(op_word));
    if (arg_pos + 1 >= arg_count)
        missing_argument_failure();
    const char *operand = arg_words[arg_pos + 1];
    advance(2);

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

/// The number of words inside the parentheses whose first inner word is at the cursor:
/// up to the first ")" among the next four words, else all the words that are left.
static int parenthesised_word_count()
{
    const int left = arg_count - arg_pos;
    for (int n = 1; n <= 4 && n < left; ++n)
        if (streq(arg_words[arg_pos + n], ")"))
            return n;
    return left;
}

static bool parse_term()
{
    if (!words_left())
        missing_argument_failure();
    bool negated = false;
    while (streq(arg_words[arg_pos], "!")) {
        advance(1);
        negated = !negated;
        if (!words_left())
            missing_argument_failure();
    }

    bool value;
    const char *word = arg_words[arg_pos];
    const int remaining = arg_count - arg_pos;
    if (streq(word, "(")) {
        advance(1);
        if (!words_left())
            missing_argument_failure();
        value = posixtest(parenthesised_word_count());
        if (!words_left())
            syntax_failure(_("%s expected"), quote_word(")"));
        if (!streq(arg_words[arg_pos], ")"))
            syntax_failure(_("%s expected, found %s"), quote_word_n(0, ")"), quote_word_n(1, arg_words[arg_pos]));
        advance(1);
    } else if (remaining >= 4 && streq(word, "-l") && is_binary_operator(arg_words[arg_pos + 2])) {
        value = binary_operator(true);
    } else if (remaining >= 3 && is_binary_operator(arg_words[arg_pos + 1])) {
        value = binary_operator(false);
    } else if (is_dash_letter(word)) {
        value = unary_test();
    } else {
        value = word[0] != '\0';
        advance(1);
    }
    return value != negated;
}

static bool parse_and()
{
    bool value = true;
    for (;;) {
        value = parse_term() && value; // the term first: it must always be evaluated
        if (!words_left() || !streq(arg_words[arg_pos], "-a"))
            return value;
        advance(1);
        if (!words_left())
            missing_argument_failure();
    }
}

static bool parse_or()
{
    bool value = false;
    for (;;) {
        value = parse_and() || value;
        if (!words_left() || !streq(arg_words[arg_pos], "-o"))
            return value;
        advance(1);
        if (!words_left())
            missing_argument_failure();
    }
}

// ---------------------------------------------------------------------------------------
// Fixed forms by word count. They decide the readings a general parser would get wrong
// for short expressions: "! = !" compares two strings, "( = )" compares "(" with ")".

static bool eval_two_words()
{
    const char *first = arg_words[arg_pos];
    if (streq(first, "!")) {
        const bool value = arg_words[arg_pos + 1][0] == '\0';
        advance(2);
        return value;
    }
    if (is_dash_letter(first))
        return unary_test();
    missing_argument_failure();
}

static bool eval_three_words()
{
    const char *first = arg_words[arg_pos];
    const char *second = arg_words[arg_pos + 1];
    const char *third = arg_words[arg_pos + 2];
    if (is_binary_operator(second))
        return binary_operator(false);
    if (streq(first, "!")) {
        advance(1);
        if (!words_left())
            missing_argument_failure();
        return !eval_two_words();
    }
    if (streq(first, "(") && streq(third, ")")) {
        advance(3);
        return second[0] != '\0';
    }
    if (streq(second, "-a") || streq(second, "-o"))
        return parse_or();
    syntax_failure(_("%s: binary operator expected"), quote_word(second));
}

/// Evaluates the expression of nargs (at least 1) words at the cursor. From four words on
/// the general parser decides how many it consumes, which may be fewer than nargs.
static bool posixtest(int nargs)
{
    switch (nargs) {
    case 1: {
        const bool value = arg_words[arg_pos][0] != '\0';
        advance(1);
        return value;
    }
    case 2:
        return eval_two_words();
    case 3:
        return eval_three_words();
    case 4:
        if (streq(arg_words[arg_pos], "!")) {
            advance(1);
            return !eval_three_words();
        }
        if (streq(arg_words[arg_pos], "(") && streq(arg_words[arg_pos + 3], ")")) {
            advance(1);
            const bool value = eval_two_words();
            advance(1);
            return value;
        }
        break;
    default:
        break;
    }
    if (!words_left())
        missing_argument_failure();
    return parse_or();
}

// ---------------------------------------------------------------------------------------
// Entry.

/// Evaluates argv[1] onwards and returns the exit status, 0 for true and 1 for false;
/// invalid words end the program with 2 before this returns.
static int evaluate_words(int argc, char **argv)
{
    arg_words = argv;
    arg_count = argc;
    arg_pos = 1;
    if (argc < 2)
        return 1; // no expression is false
    const bool value = posixtest(argc - 1);
    if (arg_pos != arg_count)
        syntax_failure(_("extra argument %s"), quote_word(arg_words[arg_pos]));
    return value ? 0 : 1;
}

// Each nesting level of parentheses costs a few stack frames. Long enough word lists
// could nest deeper than the main thread's stack allows, so they are evaluated on a
// thread whose stack is sized by the word count. Ordinary expressions never pay for it.
constexpr int words_on_main_stack = 1024;
constexpr size_t stack_bytes_per_word = 1024;

struct evaluation {
    int argc;
    char **argv;
    int status;
};

static void *evaluate_on_thread(void *data)
{
    evaluation *e = static_cast<evaluation *>(data);
    e->status = evaluate_words(e->argc, e->argv);
    return nullptr;
}

static int evaluate_with_room(int argc, char **argv)
{
    evaluation e{argc, argv, 2};
    const size_t stack = (size_t(1) << 20) + static_cast<size_t>(argc) * stack_bytes_per_word;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
        pthread_t thread;
        const bool started =
            pthread_attr_setstacksize(&attr, stack) == 0 && pthread_create(&thread, &attr, evaluate_on_thread, &e) == 0;
        pthread_attr_destroy(&attr);
        if (started) {
            pthread_join(thread, nullptr);
            return e.status;
        }
    }
    // No thread to be had: the main stack may still be enough.
    return evaluate_words(argc, argv);
}

/// Evaluates argv[1] onwards after program start and returns the exit status (0 true,
/// 1 false); invalid words end the process with status 2. Also the entry point for
/// driving the evaluator from another program built with BASALT_TEST_EVALUATOR_ONLY.
int evaluate_expression(int argc, char **argv)
{
    if (argc > words_on_main_stack)
        return evaluate_with_room(argc, argv);
    return evaluate_words(argc, argv);
}

#ifndef BASALT_TEST_EVALUATOR_ONLY
int main(int argc, char **argv)
{
    start_program(argv[0], 2, close_output_at_exit);
    return evaluate_expression(argc, argv);
}
#endif
