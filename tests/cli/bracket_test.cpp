// SPDX-License-Identifier: MIT
// The "[" form of test as scripts meet it: the closing "]" it insists on, the words
// between read exactly as test reads them, its name in every message, and the help and
// version texts that only a lone "--help" or "--version" brings out.
#include "process.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace basalt_test;

namespace
{

using words = std::vector<std::string>;

run_options bracket(const words &w, const std::string &argv0 = "[")
{
    run_options o;
    o.program = bracket_program();
    o.argv0 = argv0;
    o.args = w;
    return o;
}

words closed(words w)
{
    w.push_back("]");
    return w;
}

const std::string missing_bracket = "[: missing ']'\n";

const std::string footer_documentation = "Full documentation <https://quill-basalt.example.org/[>\n"
                                         "or available locally via: info '(basalt) test invocation'\n";

} // namespace

// Without a last "]" nothing is evaluated, however valid the words; with it, the "]" is
// no word of the expression, while a "]" before it is an ordinary word.
TEST(bracket, the_closing_bracket_rule)
{
    const struct {
        words w;
        int status;
        std::string err;
    } rows[] = {
        {{}, 2, missing_bracket},
        {{"x"}, 2, missing_bracket},
        {{"-n", "x"}, 2, missing_bracket},
        {{"]", "x"}, 2, missing_bracket},
        {{"a", "=", "]", "x"}, 2, missing_bracket},
        {{"a", "b", "c"}, 2, missing_bracket}, // the bracket is looked for first
        {{"]]"}, 2, missing_bracket},
        {{"] "}, 2, missing_bracket},
        {{"--help", "x"}, 2, missing_bracket},
        {{"--help", "--version"}, 2, missing_bracket},
        {{"]"}, 1, ""},     // no words: false
        {{"", "]"}, 1, ""}, // one empty word
        {{"x", "]"}, 0, ""},
        {{"-n", "]"}, 0, ""}, // one word, not a unary test of "]"
        {{"!", "]"}, 0, ""},
        {{"(", "]"}, 0, ""},
        {{"]", "]"}, 0, ""},       // "[ ] ]": the first "]" is a word
        {{"-n", "]", "]"}, 0, ""}, // an operand "]"
        {{"-z", "]", "]"}, 1, ""},
        {{"]", "=", "]", "]"}, 0, ""},
        {{"]", "!=", "]", "]"}, 1, ""},
        {{"(", "]", ")", "]"}, 0, ""},
        {{"--help", "]"}, 0, ""}, // with the "]" these are plain words
        {{"--version", "]"}, 0, ""},
        {{"--help", "--help", "]"}, 2, "[: missing argument after '--help'\n"},
        // The words run out before the "]": every message names the words, never the "]".
        {{"x", "y", "]"}, 2, "[: missing argument after 'y'\n"},
        {{"(", "a", "-a", "b", "]"}, 2, "[: ')' expected\n"},
        {{"a", "-a", "]"}, 2, "[: missing argument after '-a'\n"},
        {{"-n", "x", "-a", "]"}, 2, "[: 'x': binary operator expected\n"},
    };
    for (const auto &r : rows) {
        run_result res = run(bracket(r.w));
        EXPECT_EQ(res.status, r.status) << shown(r.w) << "\n" << res.err;
        EXPECT_EQ(res.err, r.err) << shown(r.w);
        EXPECT_EQ(res.out, "") << shown(r.w);
    }
}

// Between "[" and "]" the words mean what they mean to test, errors included: each
// expression gets the same status and the same message from both, only the program name
// differs. test itself keeps treating a last "]" as an ordinary word.
TEST(bracket, words_between_mean_what_they_mean_to_test)
{
    const std::vector<words> expressions = {
        {"a", "=", "a"},
        {"!", "=", "!"},
        {"(", "=", ")"},
        {"!", "a", "=", "b"},
        {"(", "a", "=", "b", ")"},
        {"x", "-o", "", "-a", ""},
        {"-l", "abc", "-eq", "3"},
        {"007", "-eq", "7"},
        {"123456789012345678901234567890", "-gt", "99"},
        {"-d", "/"},
        {"!", "-e", "/nonexistent/file"},
        {"/", "-ef", "/."},
        {"a", "b", "c"},
        {"a", "b", "c", "d"},
        {"1", "-eq", "x"},
        {"-q", "x"},
        {"-l", "abc", "-nt", "b"},
        {"(", "a", "-a", "b", "c"},
        {"(", "(", "a", ")", ")"},
        {"x", "]"},
        {"]", "-o"},
    };
    for (const words &w : expressions) {
        run_result ours = run(bracket(closed(w)));
        run_options t;
        t.program = test_program();
        t.argv0 = "test";
        t.args = w;
        run_result reference = run(t);
        ASSERT_TRUE(reference.status >= 0 && reference.status <= 2) << shown(w);
        EXPECT_EQ(ours.status, reference.status) << shown(w);
        std::string err = reference.err;
        if (!err.empty()) {
            ASSERT_EQ(err.rfind("test: ", 0), 0u) << err;
            err.replace(0, 4, "[");
        }
        EXPECT_EQ(ours.err, err) << shown(w);
        EXPECT_EQ(ours.out, "") << shown(w);
    }

    // The same words without the closing bracket are a different command to test.
    run_options t;
    t.program = test_program();
    t.args = {"x", "]"};
    run_result r = run(t);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: missing argument after ']'\n");
    r = run(bracket({"x", "]"}));
    EXPECT_EQ(r.status, 0) << r.err;
}

// Diagnostics carry the short name the program was invoked under, as every program of
// ours does; usage lines carry the whole invocation name.
TEST(bracket, program_name_as_invoked)
{
    const struct {
        std::string argv0;
        std::string prefix;
    } rows[] = {
        {"/usr/bin/[", "[: "},
        {"q[", "q[: "},
        {"/opt/bin/q[", "q[: "},
        {"a/.libs/lt-[", "[: "},
    };
    for (const auto &r : rows) {
        run_result res = run(bracket({"x"}, r.argv0));
        EXPECT_EQ(res.status, 2) << r.argv0;
        EXPECT_EQ(res.err, r.prefix + "missing ']'\n") << r.argv0;
        res = run(bracket({"1", "-lt", "one", "]"}, r.argv0));
        EXPECT_EQ(res.status, 2) << r.argv0;
        EXPECT_EQ(res.err, r.prefix + "invalid integer 'one'\n") << r.argv0;
    }
}

TEST(bracket, help_alone_prints_the_help_text_and_footer)
{
    struct row {
        const char *locale;
        bool translation_line;
    };
    for (const row &l : {row{"C", true}, row{"en_US.UTF-8", false}}) {
        run_options o = bracket({"--help"}, "/usr/local/bin/[");
        o.set_env("LC_ALL", l.locale);
        run_result r = run(o);
        EXPECT_EQ(r.status, 0) << l.locale;
        EXPECT_EQ(r.err, "") << l.locale;
        EXPECT_EQ(r.out, help_fixture("bracket", "/usr/local/bin/[", "/usr/local/bin/test") + footer_online
                             + (l.translation_line ? footer_translation : "") + footer_documentation)
            << l.locale;
    }
}

// The usage lines name both forms as they are installed: a program prefix of "[" is
// that of test too; under a name not ending in "[" the test form is plain test.
TEST(bracket, help_names_the_test_form_after_the_invoked_name)
{
    struct row {
        const char *argv0, *test_name;
    };
    for (const row &c :
         {row{"q[", "qtest"}, row{"/usr/bin/q[", "/usr/bin/qtest"}, row{"[", "test"}, row{"bracket", "test"}}) {
        run_result r = run(bracket({"--help"}, c.argv0));
        EXPECT_EQ(r.status, 0) << c.argv0;
        const std::string want = help_fixture("bracket", c.argv0, c.test_name);
        EXPECT_EQ(r.out.substr(0, want.size()), want) << c.argv0;
    }
}

// The version block is install's, with "[" as the program.
TEST(bracket, version_alone_prints_the_version_block)
{
    run_result r = run(bracket({"--version"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    run_options o;
    o.program = install_program();
    o.args = {"--version"};
    run_result installs = run(o);
    ASSERT_EQ(installs.status, 0) << installs.err;
    const std::string first_line = std::string("[ (Quill basalt) ") + BASALT_VERSION + "\n";
    const std::string installs_first_line = std::string("install (Quill basalt) ") + BASALT_VERSION + "\n";
    ASSERT_EQ(installs.out.rfind(installs_first_line, 0), 0u) << installs.out;
    EXPECT_EQ(r.out, first_line + installs.out.substr(installs_first_line.size()));
}

// A help or version text that cannot be written is a failure: the "write error"
// diagnostic with the cause, and the status of every failure of test's frame.
TEST(bracket, lost_help_or_version_output_fails)
{
    for (const char *option : {"--help", "--version"}) {
        run_options o = bracket({option});
        o.stdout_mode = output_mode::dev_full;
        run_result r = run(o);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.err, "[: write error: No space left on device\n") << option;

        o.stdout_mode = output_mode::broken_pipe;
        r = run(o);
        EXPECT_EQ(r.signal, 0) << option;
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.err, "[: write error: Broken pipe\n") << option;
    }
}
