// SPDX-License-Identifier: MIT
// test's grammar as its callers see it: the exit status of every dispatch form, the exact
// diagnostic of every syntax failure, and long or deeply nested expressions that must be
// answered, not crash.
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace basalt_test;

namespace
{

using words = std::vector<std::string>;

run_result run_words(const words &w, const std::string &locale = "C")
{
    run_options o;
    o.program = test_program();
    o.args = w;
    o.set_env("LC_ALL", locale);
    return run(o);
}

struct status_case {
    words w;
    int status;
};

void expect_statuses(const std::vector<status_case> &cases)
{
    for (const status_case &c : cases) {
        run_result r = run_words(c.w);
        EXPECT_EQ(r.status, c.status) << shown(c.w) << "\n" << r.err;
        EXPECT_EQ(r.out, "") << shown(c.w);
        EXPECT_EQ(r.err, "") << shown(c.w);
    }
}

} // namespace

TEST(test_dispatch, status_by_word_count_and_form)
{
    expect_statuses({
        {{}, 1},
        {{""}, 1},
        {{"0"}, 0},
        {{"-z"}, 0},
        {{"!"}, 0},
        {{"("}, 0},
        {{")"}, 0},
        {{"-n"}, 0},
        {{"-e"}, 0},
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"!", ""}, 0},
        {{"!", "x"}, 1},
        {{"!", "-e", "/nonexistent/file"}, 0},
        {{"-e", ""}, 1},
        {{"-n", ""}, 1},
        {{"-z", ""}, 0},
        {{"-n", "-a"}, 0},
        {{"(", "x", ")"}, 0},
        {{"(", "", ")"}, 1},
        {{"!", "=", "!"}, 0}, // the binary reading wins over "!"
        {{"(", "=", ")"}, 1}, // and over the parentheses
        {{"a", "-a", "b"}, 0},
        {{"", "-a", "b"}, 1},
        {{"", "-o", "b"}, 0},
        {{"!", "!", "x"}, 0},
        {{"!", "!", "!", "x"}, 1},
        {{"!", "a", "=", "b"}, 0},
        {{"(", "a", "=", "b", ")"}, 1},
        {{"(", "a", "=", "a", ")"}, 0},
        {{"(", "-n", "x", ")"}, 0},
        {{"(", "!", "a", ")"}, 1},
        {{"(", "a", "-a", "b", ")"}, 0},
        {{"(", "a", ")", "-a", "(", "", ")"}, 1},
        {{"!", "(", "", ")"}, 0},
    });
}

TEST(test_grammar, operators_and_precedence)
{
    expect_statuses({
        {{"-n", "=", "x"}, 1}, // "-n" is the left operand of "="
        {{"=", "=", "="}, 0},
        {{"a", "=", "a"}, 0},
        {{"a", "==", "a"}, 0},
        {{"a", "!=", "a"}, 1},
        {{"a", "!=", "b"}, 0},
        {{"a", "=", "b", "-o", "c", "=", "c"}, 0},
        {{"a", "=", "a", "-a", "b", "=", "c"}, 1},
        {{"x", "-o", "", "-a", ""}, 0}, // -a binds tighter than -o
        {{"", "-a", "x", "-o", "x"}, 0},
        {{"!", "!", "x", "-a", "y"}, 0},
        {{"!", "x", "-o", "!", ""}, 0},
        {{"!", "x", "-o", "!", "y"}, 1},
        {{"-l", "abc", "-eq", "3"}, 0},
        {{"3", "-eq", "-l", "abc"}, 0},
        {{"-l", "abc", "-lt", "-l", "abcd"}, 0},
        {{"-l", "abc", "-gt", "-l", "abcd"}, 1},
        {{"-l", "a", "=", "a"}, 0}, // a string operator takes no length
        {{"a", "=", "-l", "a"}, 0},
        {{"-l", "", "-eq", "0"}, 0},
        {{"-l", "\xc3\xa9", "-eq", "2"}, 0}, // bytes, not characters
        {{"x", "-a", "-l", "ab", "-eq", "2"}, 0},
        {{"-l", "-l", "-eq", "2"}, 0},
        {{"(", "a", "-o", "b", ")", "-a", "c"}, 0},
    });
}

TEST(test_grammar, every_term_is_evaluated)
{
    // The left part already decides the answer; the invalid integer after it still counts.
    run_result r = run_words({"1", "-eq", "2", "-a", "x", "-lt", "3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: invalid integer 'x'\n");
    r = run_words({"1", "-eq", "1", "-o", "-q", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: '-q': unary operator expected\n");
}

TEST(test_failures, exact_diagnostic_and_status_2)
{
    struct row {
        words w;
        const char *err;
    };
    const row rows[] = {
        // Words left over after a complete expression.
        {{"a", "b", "c", "d"}, "test: extra argument 'b'\n"},
        {{"(", "x", ")", "y"}, "test: extra argument 'y'\n"},
        {{"x", "-a", "y", "z"}, "test: extra argument 'z'\n"},
        {{"a", "=", "b", ")"}, "test: extra argument ')'\n"},
        {{"x", "-a", "y", "it's"}, "test: extra argument 'it\\'s'\n"},
        // A missing word always names the last word of the command line.
        {{"x", "y"}, "test: missing argument after 'y'\n"},
        {{"1", "-eq"}, "test: missing argument after '-eq'\n"},
        {{"x", "-a"}, "test: missing argument after '-a'\n"},
        {{"!", "a", "b"}, "test: missing argument after 'b'\n"},
        {{"x", "-a", "-f"}, "test: missing argument after '-f'\n"},
        {{"x", "-a", "("}, "test: missing argument after '('\n"},
        {{"x", "-a", "!"}, "test: missing argument after '!'\n"},
        {{"x", "=", "y", "-a"}, "test: missing argument after '-a'\n"},
        {{"x", "-a", "y", "-o"}, "test: missing argument after '-o'\n"},
        {{"(", "x", "-a", "!"}, "test: missing argument after '!'\n"},
        {{"(", "(", "a", ")", ")"}, "test: missing argument after ')'\n"},
        {{"a", "b\n"}, "test: missing argument after 'b\\n'\n"},
        // Three words that form no expression.
        {{"a", "b", "c"}, "test: 'b': binary operator expected\n"},
        {{"a", "<", "b"}, "test: '<': binary operator expected\n"},
        {{"a", ">", "b"}, "test: '>': binary operator expected\n"},
        {{"a", "-EQ", "b"}, "test: '-EQ': binary operator expected\n"},
        {{"(", "(", "x"}, "test: '(': binary operator expected\n"},
        // Parentheses.
        {{"(", "a", "-a", "b"}, "test: ')' expected\n"},
        {{"(", "a", "-a", "b", "c"}, "test: ')' expected, found 'c'\n"},
        {{"(", "a", "=", "b", "-o"}, "test: missing argument after '-o'\n"},
        {{"x", "-a", "(", "x", ")", "-a", "(", "y"}, "test: ')' expected\n"},
        // Dash-letter words that are no unary operator.
        {{"-q", "x"}, "test: '-q': unary operator expected\n"},
        {{"-a", "x"}, "test: '-a': unary operator expected\n"},
        {{"-o", "x"}, "test: '-o': unary operator expected\n"},
        {{"-l", "x"}, "test: '-l': unary operator expected\n"},
        {{"--", "x"}, "test: '--': unary operator expected\n"},
        {{"x", "-a", "-q"}, "test: '-q': unary operator expected\n"}, // before the missing operand
        // File comparisons take no lengths, on either side.
        {{"-l", "abc", "-nt", "b"}, "test: -nt does not accept -l\n"},
        {{"a", "-nt", "-l", "b"}, "test: -nt does not accept -l\n"},
        {{"a", "-ot", "-l", "b"}, "test: -ot does not accept -l\n"},
        {{"-l", "a", "-ot", "b"}, "test: -ot does not accept -l\n"},
        {{"-l", "a", "-ef", "-l", "b"}, "test: -ef does not accept -l\n"},
        // Integer operands.
        {{"1", "-eq", "x"}, "test: invalid integer 'x'\n"},
        {{"a", "-eq", "b"}, "test: invalid integer 'a'\n"}, // the left one first
        {{"1.0", "-eq", "1"}, "test: invalid integer '1.0'\n"},
        {{"", "-eq", "0"}, "test: invalid integer ''\n"},
        {{" ", "-eq", "0"}, "test: invalid integer ' '\n"},
        {{"-", "-eq", "0"}, "test: invalid integer '-'\n"},
        {{"+", "-eq", "0"}, "test: invalid integer '+'\n"},
        {{"--1", "-eq", "0"}, "test: invalid integer '--1'\n"},
        {{"+-1", "-eq", "0"}, "test: invalid integer '+-1'\n"},
        {{"- 1", "-eq", "0"}, "test: invalid integer '- 1'\n"},
        {{" 1 2 ", "-eq", "0"}, "test: invalid integer ' 1 2 '\n"},
        {{"1e3", "-eq", "0"}, "test: invalid integer '1e3'\n"},
        {{"0x10", "-eq", "0"}, "test: invalid integer '0x10'\n"},
        {{"1\n", "-eq", "1"}, "test: invalid integer '1\\n'\n"},
        {{"\xd9\xa3", "-eq", "3"}, "test: invalid integer '\\331\\243'\n"}, // a non-ASCII digit
        {{"5", "-eq", "-l"}, "test: invalid integer '-l'\n"},
        {{"1", "-eq", "x", "-o", "y", "-eq", "2"}, "test: invalid integer 'x'\n"},
        {{"-t", "abc"}, "test: invalid integer 'abc'\n"},
        {{"-t", ""}, "test: invalid integer ''\n"},
        {{"-t", "1.5"}, "test: invalid integer '1.5'\n"},
    };
    for (const row &r : rows) {
        run_result res = run_words(r.w);
        EXPECT_EQ(res.status, 2) << shown(r.w);
        EXPECT_EQ(res.err, r.err) << shown(r.w);
        EXPECT_EQ(res.out, "") << shown(r.w);
    }
}

TEST(test_failures, operands_use_the_locale_quotation_marks)
{
    run_result r = run_words({"a", "b", "c", "d"}, "C.UTF-8");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: extra argument \xe2\x80\x98"
                     "b\xe2\x80\x99\n");
    r = run_words({"(", "a", "-a", "b", "it's"}, "C.UTF-8");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: \xe2\x80\x98)\xe2\x80\x99 expected, found \xe2\x80\x98it's\xe2\x80\x99\n");
}

TEST(test_failures, messages_are_translated)
{
    REQUIRE_ROOT(); // the test catalogue is shown through a private mount
    REQUIRE_CATALOGUES();
    scratch_dir dir;
    const std::string po = "msgid \"extra argument %s\"\nmsgstr \"zus\xc3\xa4tzliches Argument %s\"\n\n"
                           "msgid \"%s expected, found %s\"\nmsgstr \"%s erwartet, %s gefunden\"\n\n"
                           "msgid \"-ef does not accept -l\"\nmsgstr \"-ef nimmt kein -l\"\n";
    run_options o;
    o.program = test_program();
    o.catalog_dir = compile_catalog(dir.path(), "de", po);
    o.set_env("LC_ALL", "de_DE.UTF-8");
    struct row {
        words w;
        const char *err;
    };
    const row rows[] = {
        {{"a", "b", "c", "d"},
         "test: zus\xc3\xa4tzliches Argument \xe2\x80\x98"
         "b\xe2\x80\x99\n"},
        {{"(", "a", "-a", "b", "c"},
         "test: \xe2\x80\x98)\xe2\x80\x99 erwartet, \xe2\x80\x98"
         "c\xe2\x80\x99 gefunden\n"},
        {{"a", "-ef", "-l", "b"}, "test: -ef nimmt kein -l\n"},
        {{"a", "b"},
         "test: missing argument after \xe2\x80\x98"
         "b\xe2\x80\x99\n"}, // no translation: as is
    };
    for (const row &r : rows) {
        o.args = r.w;
        run_result res = run(o);
        EXPECT_EQ(res.status, 2) << shown(r.w);
        EXPECT_EQ(res.err, r.err) << shown(r.w);
    }
}

// Bad input never crashes or hangs: long chains and deep nesting are loops.
TEST(test_limits, long_expressions_are_answered)
{
    words chain;
    for (int i = 0; i < 5000; ++i)
        chain.insert(chain.end(), {"x", "-a"});
    chain.push_back("x");
    expect_statuses({{chain, 0}});
    chain.back() = "";
    expect_statuses({{chain, 1}});

    words negations(10000, "!");
    negations.push_back("x");
    expect_statuses({{negations, 0}});
    negations.insert(negations.begin(), "!");
    expect_statuses({{negations, 1}});

    words ors;
    for (int i = 0; i < 5000; ++i)
        ors.insert(ors.end(), {"", "-o"});
    ors.push_back("y");
    expect_statuses({{ors, 0}});
}

TEST(test_limits, deep_nesting_is_answered)
{
    // As deep as the kernel lets a command line be: each level "( x -a" ... ")" takes
    // four words, about 41 bytes of argument space with their pointers.
    const long arg_max = sysconf(_SC_ARG_MAX);
    ASSERT_GT(arg_max, 0);
    const long levels = arg_max * 6 / 10 / 41;
    words nested;
    for (long i = 0; i < levels; ++i)
        nested.insert(nested.end(), {"(", "x", "-a"});
    nested.push_back("x");
    nested.insert(nested.end(), levels, ")");
    run_result r = run_words(nested);
    EXPECT_EQ(r.signal, 0) << levels << " levels";
    EXPECT_EQ(r.status, 0) << r.err;

    nested.back() = "y"; // the outermost ")" is missing
    r = run_words(nested);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: ')' expected, found 'y'\n");

    // Open parentheses only: every word is a level of nesting.
    words opens(static_cast<size_t>(arg_max * 6 / 10 / 10), "(");
    r = run_words(opens);
    EXPECT_EQ(r.signal, 0) << opens.size() << " words";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: '(': binary operator expected\n");
}

// Pending levels of parentheses live on the heap, so neither a small stack nor a tight
// address space changes the answer to deep nesting: it is the one given without limits.
TEST(test_limits, deep_nesting_under_tight_limits)
{
    struct row {
        const char *what;
        std::string limits; // shell text run before test
    };
    std::vector<row> rows = {{"8 MiB of stack", "ulimit -s 8192 && "}};
#ifndef BASALT_SANITIZED // the sanitizers' shadow memory alone is beyond such a cap
    rows.push_back({"128 MiB of address space", "ulimit -s 8192 && ulimit -v 131072 && "});
    rows.push_back({"unlimited stack, 12 MiB of address space", "ulimit -s unlimited && ulimit -v 12288 && "});
#endif
    const words opens(160000, "(");
    words chain;
    for (int i = 0; i < 80000; ++i)
        chain.insert(chain.end(), {"x", "-a"});
    chain.push_back("x");
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        run_options o;
        o.program = "/bin/sh";
        o.args = {"-c", r.limits + "exec \"$0\" \"$@\"", test_program()};
        o.args.insert(o.args.end(), opens.begin(), opens.end());
        run_result res = run(o);
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.status, 2);
        EXPECT_EQ(res.err, "test: '(': binary operator expected\n");

        o.args.resize(3);
        o.args.insert(o.args.end(), chain.begin(), chain.end());
        res = run(o);
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
    }
}
