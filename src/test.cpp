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
#include "quote.hpp"
#ifdef BASALT_BRACKET
#include "version.hpp"
#endif

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
// Room for nesting. Each level of parentheses is a level of recursion. The evaluation
// normally runs on a stack sized for its words, but when none could be had it runs on
// whatever stack there is: once the nesting gets deep, every level checks that the
// stack has room left, so that running out is reported as memory exhaustion (status 2)
// instead of ending in a crash.

constexpr int nesting_without_check = 64;
static int nesting;
static uintptr_t stack_floor; // the lowest frame address allowed; 0 until first needed

// The stack this program made for the evaluation running now (see evaluate_with_room);
// a size of 0 means the evaluation runs on a stack it did not make.
static uintptr_t own_stack_low;
static size_t own_stack_size;

static uintptr_t frame_address()
{
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

/// The floor of a stack whose lowest usable address and size are known: a quarter of the
/// stack, at most 1 MiB, stays free for the diagnostic.
static uintptr_t floor_of(uintptr_t low, size_t size)
{
    const size_t margin = size / 4 < (size_t(1) << 20) ? size / 4 : size_t(1) << 20;
    return low + margin;
}

// /proc/self/maps, one mapping at a time: every line starts "FROM-TO " in hexadecimal.
// Read here rather than through the thread library's stack attributes, which parse the
// same file with scanf and so would carry the C library's whole number reader (a
// quarter of a static program's image) for a path that almost never runs.
struct maps_reader {
    int fd;
    size_t pos;
    size_t length;
    char buffer[4096];
};

static int next_map_byte(maps_reader &r)
{
    if (r.pos == r.length) {
        ssize_t n;
        do
            n = read(r.fd, r.buffer, sizeof r.buffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return -1;
        r.length = static_cast<size_t>(n);
        r.pos = 0;
    }
    return static_cast<unsigned char>(r.buffer[r.pos++]);
}

/// Reads hexadecimal digits into *value; *stop gets the byte after them (-1 at the end).
static bool read_map_number(maps_reader &r, uintptr_t *value, int *stop)
{
    uintptr_t v = 0;
    int digits = 0;
    int c;
    while ((c = next_map_byte(r)) != -1) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        v = v << 4 | static_cast<uintptr_t>(d);
        ++digits;
    }
    *value = v;
    *stop = c;
    return digits > 0;
}

/// The next mapping's first and past-the-end addresses; false at the end or on a line of
/// another shape.
static bool next_mapping(maps_reader &r, uintptr_t *from, uintptr_t *to)
{
    int c;
    if (!read_map_number(r, from, &c) || c != '-' || !read_map_number(r, to, &c))
        return false;
    while (c != '\n' && c != -1)
        c = next_map_byte(r);
    return true;
}

/// The bounds of the stack that holds the frame at `here`, when it is the main thread's:
/// its mapping may grow down from its end as far as the stack limit allows, never into
/// the guard gap the kernel keeps above the mapping before it, and never by more than the
/// address-space limit leaves of what all mappings take already.
/// Never inlined: its buffer must take stack in its own frame while it runs, not in every
/// level of the recursion that calls it.
[[gnu::noinline]] static bool grown_stack_bounds(uintptr_t here, uintptr_t *low, size_t *size)
{
    // First needed a few dozen levels deep, where the stack has room for the buffer.
    maps_reader reader;
    reader.fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (reader.fd < 0)
        return false;
    reader.pos = reader.length = 0;
    uintptr_t previous_end = 0;
    uintptr_t stack_from = 0;
    uintptr_t stack_to = 0;
    uintptr_t below_stack = 0; // the end of the mapping before the stack's
    uintptr_t mapped = 0;      // the bytes of every mapping
    uintptr_t from;
    uintptr_t to;
    while (next_mapping(reader, &from, &to)) {
        if (from <= here && here < to) {
            stack_from = from;
            stack_to = to;
            below_stack = previous_end;
        }
        mapped += to - from;
        previous_end = to;
    }
    close(reader.fd);
    if (stack_to == 0)
        return false;

    const uintptr_t guard_gap = uintptr_t(1) << 20;
    uintptr_t lowest = below_stack + guard_gap < stack_from ? below_stack + guard_gap : stack_from;
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uintptr_t most = static_cast<uintptr_t>(limit.rlim_cur);
        if (most < stack_to && stack_to - most > lowest)
            lowest = stack_to - most;
    }
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uintptr_t most = static_cast<uintptr_t>(limit.rlim_cur);
        const uintptr_t room = most > mapped ? most - mapped : 0;
        if (room < stack_from && stack_from - room > lowest)
            lowest = stack_from - room;
    }
    if (lowest > stack_from)
        lowest = stack_from; // the mapping is already there: it can shrink no further
    *low = lowest;
    *size = stack_to - lowest;
    return true;
}

/// The lowest address the evaluation's stack may reach, leaving room for a diagnostic.
[[gnu::noinline, gnu::cold]] static uintptr_t find_stack_floor()
{
    const uintptr_t here = frame_address();
    if (own_stack_size != 0)
        return floor_of(own_stack_low, own_stack_size);
    uintptr_t low;
    size_t size;
    if (grown_stack_bounds(here, &low, &size))
        return floor_of(low, size);
    // Bounds unknown: allow half of the stack limit below this frame.
    struct rlimit limit;
    uintptr_t room = uintptr_t(4) << 20;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = static_cast<uintptr_t>(limit.rlim_cur / 2);
    return here > room ? here - room : 0;
}

/// Called on entering a level of parentheses; the caller decrements nesting on leaving.
static void enter_parentheses()
{
    if (++nesting <= nesting_without_check)
        return;
    if (stack_floor == 0)
        stack_floor = find_stack_floor();
    if (frame_address() < stack_floor)
        memory_exhausted();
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
        enter_parentheses();
        value = posixtest(parenthesised_word_count());
        --nesting;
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
    nesting = 0;
    stack_floor = 0; // this evaluation's stack may be another than the last one's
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

/// The mapping made for a thread's stack, unmapped when it goes out of scope.
struct stack_mapping {
    void *base = MAP_FAILED;
    size_t size = 0;
    ~stack_mapping()
    {
        if (base != MAP_FAILED)
            munmap(base, size);
    }
};

static int evaluate_with_room(int argc, char **argv)
{
    evaluation e{argc, argv, 2};
    // The stack is this program's own mapping, so that its bounds are known exactly: a
    // guard page at the bottom, then the stack. The thread library keeps its thread record
    // and thread-local data at the top of it, well inside the quarter the floor leaves free.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t wanted = (size_t(1) << 20) + static_cast<size_t>(argc) * stack_bytes_per_word;
    stack_mapping stack;
    stack.size = (wanted + page - 1) / page * page + page;
    stack.base = mmap(nullptr, stack.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    pthread_attr_t attr;
    if (stack.base != MAP_FAILED && mprotect(stack.base, page, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
        own_stack_low = reinterpret_cast<uintptr_t>(stack.base) + page;
        own_stack_size = stack.size - page;
        pthread_t thread;
        const bool started = pthread_attr_setstack(&attr, reinterpret_cast<void *>(own_stack_low), own_stack_size) == 0
                             && pthread_create(&thread, &attr, evaluate_on_thread, &e) == 0;
        pthread_attr_destroy(&attr);
        if (started)
            pthread_join(thread, nullptr);
        own_stack_low = 0;
        own_stack_size = 0;
        if (started)
            return e.status;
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
    char *name = nullptr;
    const size_t length = strlen(invocation_name);
    if (length > 0 && invocation_name[length - 1] == '[') {
        name = static_cast<char *>(alloc_or_die(length + sizeof "test" - 1));
        memcpy(name, invocation_name, length - 1);
        memcpy(name + length - 1, "test", sizeof "test");
        test_name = name;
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
    free(name);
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
