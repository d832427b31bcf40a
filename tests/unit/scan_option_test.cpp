// SPDX-License-Identifier: MIT
// The option scanner: orderings and operand permutation, clusters, short and long
// arguments, abbreviations and their ambiguity, and every message with argv[0] as given.
#include "scan_option.hpp"

#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A mutable argument vector over stable strings; the scanner reorders the pointers.
struct arg_vector {
    // The vector owns the text that the pointers refer to, so it must not be changed once the
    // constructor has run: growing it, or assigning longer strings, could leave the pointers
    // dangling. The pointers also refer to this object's own strings, so a copied arg_vector would
    // still point into the one it was copied from.
    std::vector<std::string> words;
    std::vector<char *> pointers;

    explicit arg_vector(const std::vector<std::string> &list) : words(list)
    {
        // The loop runs over the member copy and not over the parameter, because the caller's list
        // is often a temporary that is gone before the scan starts.
        for (std::string &w : words)
            pointers.push_back(w.data());
        // The closing null mirrors the vector given to main, where argv[argc] is null.
        pointers.push_back(nullptr);
    }
    // Counts the words and not the pointers, which are one more because of the closing null.
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return pointers.data(); }
    // Read from the pointers, since the words themselves stay in their first order. The last
    // pointer is left out because a std::string cannot be built from null.
    std::vector<std::string> order() const { return std::vector<std::string>(pointers.begin(), pointers.end() - 1); }
};

// Standard error of the calls made in the scope, through a temporary file on fd 2.
class stderr_capture
{
  public:
    stderr_capture()
    {
        // Text buffered before the capture has to reach the real standard error first, or it would
        // turn up in the captured text.
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = tmpfile();
        // Redirecting the descriptor, and not the stdio stream, catches output whichever way the
        // called code writes to descriptor 2.
        dup2(fileno(file_), STDERR_FILENO);
    }
    // Standard error comes back even when the scope is left without a call to finish(). The file
    // is closed last, because finish() still reads from it.
    ~stderr_capture()
    {
        finish();
        fclose(file_);
    }
    // Ends the capture and gives back its text. The first call restores descriptor 2 and reads the
    // file; later calls, including the one from the destructor, find saved_ at -1 and return the
    // stored text.
    std::string finish()
    {
        if (saved_ >= 0) {
            // Messages still in the stdio buffer must go to the file before descriptor 2 is
            // switched back, or they would be missing from the text and appear on the real
            // standard error.
            fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            text_ = basalt_test::read_stream(file_);
        }
        return text_;
    }

  private:
    // Holds the duplicate of the real standard error while the capture is active, and -1 once it
    // has been restored.
    int saved_ = -1;
    FILE *file_ = nullptr;
    std::string text_;
};

// One colon after a letter means a required argument. The letter b has none although the long
// --backup takes an optional one, so the two forms of the same code differ in what they accept.
const char install_short[] = "bcCsDdg:m:o:pt:TvS:Z";

// A table in install's shape, plus one alias that behaves exactly like --verbose.
const long_option table[] = {
    {"backup", OPTION_OPTIONAL_ARGUMENT, nullptr, 'b'},
    {"mode", OPTION_REQUIRED_ARGUMENT, nullptr, 'm'},
    {"preserve-timestamps", OPTION_NO_ARGUMENT, nullptr, 'p'},
    {"preserve-context", OPTION_NO_ARGUMENT, nullptr, 129},
    {"strip", OPTION_NO_ARGUMENT, nullptr, 's'},
    {"strip-program", OPTION_REQUIRED_ARGUMENT, nullptr, 130},
    {"verbose", OPTION_NO_ARGUMENT, nullptr, 'v'},
    {"verbosely", OPTION_NO_ARGUMENT, nullptr, 'v'},
    {"help", OPTION_NO_ARGUMENT, nullptr, -130},
    {nullptr, 0, nullptr, 0},
};

// Turns one return code and the current scan_argument into a short event text: 'm' with 644 gives
// "m(644)", 130 with s gives "130(s)", and code 1 with a gives "1(a)". It reads the global, so it
// has to be called before the next scan_option call changes it.
std::string describe(int code)
{
    // Codes outside the printable range, such as 1, 129 or -130, are written in decimal.
    std::string s = code > ' ' && code < 127 ? std::string(1, static_cast<char>(code)) : std::to_string(code);
    // A null argument and an empty one stay distinct: --backup gives "b", while --backup= gives
    // "b()".
    if (scan_argument != nullptr)
        s += "(" + std::string(scan_argument) + ")";
    return s;
}

// Everything observable about one complete scan, gathered so that a test can compare each part
// separately.
struct scan_result {
    std::vector<std::string> events;
    std::vector<std::string> order;
    // The value of scan_next_index after the scan, an index into the reordered vector and not into
    // the words as typed.
    int first_operand;
    std::string err;
    std::vector<int> bad_options; // scan_bad_option after each '?' or ':'
};

// Runs a whole scan from a fresh state and records its results. POSIXLY_CORRECT is left as it is,
// so callers set or unset it first.
scan_result scan_all(const std::vector<std::string> &args, const char *short_options,
                     const long_option *long_options = table)
{
    arg_vector v(args);
    scan_result r;
    // The scanner keeps its position in globals between calls, so each new vector starts with the
    // index at 0; otherwise a scan would carry on from where the previous test ended.
    scan_next_index = 0;
    scan_report_errors = 1;
    stderr_capture capture;
    int code;
    while ((code = scan_option(v.argc(), v.argv(), short_options, long_options, nullptr)) != -1) {
        r.events.push_back(describe(code));
        // The culprit is saved at once, because a later call may overwrite scan_bad_option.
        if (code == '?' || code == ':')
            r.bad_options.push_back(scan_bad_option);
        // The loop gives up after the 51st event, so a scanner that stops advancing shows up as a
        // failed comparison and not as a hanging test.
        if (r.events.size() > 50)
            break; // a scanner that never ends
    }
    r.err = capture.finish();
    // Taken after the loop, as the operands may be moved during any call, including the one that
    // returns -1.
    r.order = v.order();
    r.first_operand = scan_next_index;
    return r;
}

using words = std::vector<std::string>;

// One command line with its expected outcome. The args include argv[0], which the expected
// messages repeat.
struct scan_case {
    const char *what;
    // An empty string is not the same as null here: it sets the variable to an empty value, which
    // must still stop the scan at the first operand.
    const char *posixly_correct; // null: unset
    const char *short_options;
    words args;
    words events;
    words order; // empty: unchanged
    int first_operand;
    const char *err;
    // Defaults to false so that rows can leave it out; when true, the scanner gets a null table
    // and "--x" is read as the short options '-' and 'x'.
    bool without_table = false;
};

TEST(scan_option, table_of_command_lines)
{
    // In the first row, -v and -m 644 move in front of a, b and c, which keep their order. The
    // options then fill indexes 1 to 3, so the first operand is at 4.
    const scan_case cases[] = {
        {"operands move behind the options in their order",
         nullptr,
         install_short,
         {"prog", "a", "-v", "b", "-m", "644", "c"},
         {"v", "m(644)"},
         {"prog", "-v", "-m", "644", "a", "b", "c"},
         4,
         ""},
        {"POSIXLY_CORRECT, even empty, stops at the first operand",
         "",
         install_short,
         {"prog", "-v", "a", "-m", "644"},
         {"v"},
         {},
         2,
         ""},
        {"a '+' prefix stops at the first operand",
         nullptr,
         "+vm:",
         {"prog", "-v", "a", "-m", "644"},
         {"v"},
         {},
         2,
         ""},
        {"words after -- are operands", nullptr, install_short, {"prog", "-v", "--", "-m", "a"}, {"v"}, {}, 3, ""},
        {"-- also ends the options when operands came before",
         nullptr,
         install_short,
         {"prog", "a", "-v", "--", "-m"},
         {"v"},
         {"prog", "-v", "--", "a", "-m"},
         3,
         ""},
        {"-- under POSIXLY_CORRECT", "1", install_short, {"prog", "-v", "--", "-v"}, {"v"}, {}, 3, ""},
        {"-- as the last word", nullptr, install_short, {"prog", "-v", "--"}, {"v"}, {}, 3, ""},
        {"a lone - is an operand",
         nullptr,
         install_short,
         {"prog", "-", "-v", "x"},
         {"v"},
         {"prog", "-v", "-", "x"},
         2,
         ""},
        {"no operands at all", nullptr, install_short, {"prog", "-v", "-p"}, {"v", "p"}, {}, 3, ""},
        {"only operands", nullptr, install_short, {"prog", "a", "b"}, {}, {}, 1, ""},
        {"clusters and attached or separate arguments",
         nullptr,
         install_short,
         {"prog", "-Dv", "-m644", "-vm", "644", "x", "-t", "dir"},
         {"D", "v", "m(644)", "v", "m(644)", "t(dir)"},
         {"prog", "-Dv", "-m644", "-vm", "644", "-t", "dir", "x"},
         7,
         ""},
        {"a cluster with an option argument ends the cluster",
         nullptr,
         install_short,
         {"prog", "-mv", "-v"},
         {"m(v)", "v"},
         {},
         3,
         ""},
        {"-mode is -m with the argument ode", nullptr, install_short, {"prog", "-mode"}, {"m(ode)"}, {}, 2, ""},
        {"long options with attached, separate and empty arguments",
         nullptr,
         install_short,
         {"prog", "--mode=644", "--mode", "600", "--mode=", "x", "--mo=1"},
         {"m(644)", "m(600)", "m()", "m(1)"},
         {"prog", "--mode=644", "--mode", "600", "--mode=", "--mo=1", "x"},
         6,
         ""},
        {"an optional argument is only taken attached",
         nullptr,
         install_short,
         {"prog", "--backup", "simple", "--backup=numbered", "--backup="},
         {"b", "b(numbered)", "b()"},
         {"prog", "--backup", "--backup=numbered", "--backup=", "simple"},
         4,
         ""},
        {"an optional short argument is only the rest of the word",
         nullptr,
         "vx::",
         {"prog", "-x", "a", "-xval"},
         {"x", "x(val)"},
         {"prog", "-x", "-xval", "a"},
         3,
         ""},
        {"an exact name beats longer ones",
         nullptr,
         install_short,
         {"prog", "--strip", "--strip-p", "s"},
         {"s", "130(s)"},
         {},
         4,
         ""},
        {"a prefix shared only by equal entries is not ambiguous",
         nullptr,
         install_short,
         {"prog", "--verb"},
         {"v"},
         {},
         2,
         ""},
        {"--stri is ambiguous",
         nullptr,
         install_short,
         {"prog", "--stri", "x"},
         {"?"},
         {},
         2,
         "prog: option '--stri' is ambiguous; possibilities: '--strip' '--strip-program'\n"},
        {"--pres=1 is ambiguous and shows what was typed",
         nullptr,
         install_short,
         {"prog", "--pres=1"},
         {"?"},
         {},
         2,
         "prog: option '--pres=1' is ambiguous; possibilities: '--preserve-timestamps' '--preserve-context'\n"},
        {"--= lists every conflicting entry in table order",
         nullptr,
         install_short,
         {"prog", "--="},
         {"?"},
         {},
         2,
         "prog: option '--=' is ambiguous; possibilities: '--backup' '--mode' '--preserve-timestamps' "
         "'--preserve-context' '--strip' '--strip-program' '--verbose' '--verbosely' '--help'\n"},
        {"an unwanted argument names the full option",
         nullptr,
         install_short,
         {"prog", "--verbose=1", "--verbos=", "--help=x"},
         {"?", "?", "?"},
         {},
         4,
         "prog: option '--verbose' doesn't allow an argument\n"
         "prog: option '--verbose' doesn't allow an argument\n"
         "prog: option '--help' doesn't allow an argument\n"},
        {"a missing long argument names the full option",
         nullptr,
         install_short,
         {"prog", "-v", "--mo"},
         {"v", "?"},
         {},
         3,
         "prog: option '--mode' requires an argument\n"},
        {"a missing short argument",
         nullptr,
         install_short,
         {"prog", "-vm"},
         {"v", "?"},
         {},
         2,
         "prog: option requires an argument -- 'm'\n"},
        {"unknown options, with argv[0] as given",
         nullptr,
         install_short,
         {"/usr/local/bin/prog", "-q", "-:", "-;", "--frob=3", "--"},
         {"?", "?", "?", "?"},
         {},
         6,
         "/usr/local/bin/prog: invalid option -- 'q'\n"
         "/usr/local/bin/prog: invalid option -- ':'\n"
         "/usr/local/bin/prog: invalid option -- ';'\n"
         "/usr/local/bin/prog: unrecognized option '--frob=3'\n"},
        {"the scan goes on after an error in a cluster",
         nullptr,
         install_short,
         {"prog", "-vqp", "a"},
         {"v", "?", "p"},
         {},
         2,
         "prog: invalid option -- 'q'\n"},
        {"return-in-order hands operands back as code 1",
         nullptr,
         "-vm:",
         {"prog", "a", "-v", "b", "-m", "1", "c"},
         {"1(a)", "v", "1(b)", "m(1)", "1(c)"},
         {},
         7,
         ""},
        {"return-in-order stops at --", nullptr, "-v", {"prog", "a", "--", "-v"}, {"1(a)"}, {}, 3, ""},
        {"a ':' prefix silences messages and returns ':' for a missing argument",
         nullptr,
         ":vm:",
         {"prog", "-q", "--verbose=1", "--frob", "-m"},
         {"?", "?", "?", ":"},
         {},
         5,
         ""},
        {"':' after '+'", nullptr, "+:m:", {"prog", "-m"}, {":"}, {}, 2, ""},
        {"without a table, --x is a cluster", nullptr, "x-", {"prog", "--x"}, {"-", "x"}, {}, 2, "", true},
    };
    for (const scan_case &c : cases) {
        // Set or unset for every row, so that no row inherits the value of the one before it.
        if (c.posixly_correct != nullptr)
            setenv("POSIXLY_CORRECT", c.posixly_correct, 1);
        else
            unsetenv("POSIXLY_CORRECT");
        scan_result r = scan_all(c.args, c.short_options, c.without_table ? nullptr : table);
        EXPECT_EQ(r.events, c.events) << c.what;
        // An empty order stands for the args as given, which saves repeating them in rows where
        // nothing moves.
        EXPECT_EQ(r.order, c.order.empty() ? c.args : c.order) << c.what;
        EXPECT_EQ(r.first_operand, c.first_operand) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    // The environment belongs to the whole process, so the variable is cleared for whatever test
    // runs next.
    unsetenv("POSIXLY_CORRECT");
}

TEST(scan_option, bad_option_names_the_culprit)
{
    unsetenv("POSIXLY_CORRECT");
    scan_result r = scan_all({"prog", "-q", "-m", "--stri", "--frob", "--verbose=1", "--mode"}, ":m:");
    // -m takes the next word as its argument even when it looks like an option.
    EXPECT_EQ(r.events, (words{"?", "m(--stri)", "?", "?", ":"}));
    // The short option q is reported by its letter. The unknown --frob matches no entry and gives
    // 0, while --verbose=1 and --mode were matched and give the codes of their entries, 'v' and
    // 'm'.
    EXPECT_EQ(r.bad_options, (std::vector<int>{'q', 0, 'v', 'm'}));
}

TEST(scan_option, ambiguity_without_a_flag_table_uses_the_short_message)
{
    unsetenv("POSIXLY_CORRECT");
    // An allocator that always fails stands in for memory running out while the conflicting
    // entries are collected. The error must still be reported, just without the list of
    // possibilities.
    scan_flag_table_alloc = [](size_t, size_t) -> void * { return nullptr; };
    scan_result r = scan_all({"prog", "--stri", "--pres"}, install_short);
    // Put back before the checks, since the hook is global and later scans need a working
    // allocator.
    scan_flag_table_alloc = calloc;
    EXPECT_EQ(r.events, (words{"?", "?"}));
    EXPECT_EQ(r.err, "prog: option '--stri' is ambiguous\nprog: option '--pres' is ambiguous\n");
    // An ambiguous name singles out no entry, so there is no code to report.
    EXPECT_EQ(r.bad_options, (std::vector<int>{0, 0}));
}

TEST(scan_option, flag_target_and_long_index)
{
    unsetenv("POSIXLY_CORRECT");
    int flag = 0;
    const long_option flagged[] = {
        {"alpha", OPTION_NO_ARGUMENT, nullptr, 'a'},
        {"beta", OPTION_REQUIRED_ARGUMENT, &flag, 7},
        {nullptr, 0, nullptr, 0},
    };
    arg_vector v({"prog", "--be", "x", "--alpha"});
    scan_next_index = 0;
    int index = -1;
    // The prefix --be matches only beta, at index 1. That entry has a flag target, so its value 7
    // is stored there and the call returns 0.
    EXPECT_EQ(scan_option(v.argc(), v.argv(), "a", flagged, &index), 0);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(index, 1);
    EXPECT_STREQ(scan_argument, "x");
    // The alpha entry has no flag target, so its value is the return code itself, and the argument
    // left from the previous call must be cleared.
    EXPECT_EQ(scan_option(v.argc(), v.argv(), "a", flagged, &index), 'a');
    EXPECT_EQ(index, 0);
    EXPECT_EQ(scan_argument, nullptr);
    EXPECT_EQ(scan_option(v.argc(), v.argv(), "a", flagged, &index), -1);
    // With no operands, the index ends at argc.
    EXPECT_EQ(scan_next_index, 4);
}

TEST(scan_option, report_errors_switch_silences_messages)
{
    unsetenv("POSIXLY_CORRECT");
    // Three kinds of error: an unknown letter, an ambiguous name and a missing argument.
    arg_vector v({"prog", "-q", "--stri", "-m"});
    scan_next_index = 0;
    scan_report_errors = 0;
    stderr_capture capture;
    std::vector<int> codes;
    int code;
    while ((code = scan_option(v.argc(), v.argv(), install_short, table, nullptr)) != -1)
        codes.push_back(code);
    // Switched back on because the setting is global and outlives this test.
    scan_report_errors = 1;
    EXPECT_EQ(capture.finish(), "");
    // Turning messages off by the variable does not change the codes: the missing argument of -m
    // is still '?', whereas a ':' prefix in the short options would make it ':'.
    EXPECT_EQ(codes, (std::vector<int>{'?', '?', '?'}));
}

TEST(scan_option, empty_vector_ends_at_once)
{
    // With a count of 0 there is not even a program name, just the closing null.
    char *none[] = {nullptr};
    scan_next_index = 0;
    EXPECT_EQ(scan_option(0, none, install_short, table, nullptr), -1);
}

} // namespace
