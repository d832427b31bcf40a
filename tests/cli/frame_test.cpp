// The program frame as seen through test: the name in the diagnostic prefix, what happens
// when the standard streams are closed or unwritable, and a missing argv[0].
#include "frame.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace basalt_test;

TEST(frame, diagnostic_prefix_follows_the_invocation_name)
{
    const struct {
        std::string argv0;
        std::string prefix;
    } rows[] = {
        {"/build/src/.libs/lt-test", "test: "}, // a build-tree wrapper's name is trimmed
        {"a/.libs/lt-test", "test: "},
        {"/.libs/lt-check", "check: "},
        {"a/.libs/test", "test: "},
        {".libs/test", "test: "},
        {".libs/lt-test", "lt-test: "}, // six characters before the name: no trimming
        {"x/lt-test", "lt-test: "},
        {"lt-test", "lt-test: "},
        {"/usr/local/bin/mytest", "mytest: "},
        {"relative/dir/check", "check: "},
        {"plain", "plain: "},
    };
    for (const auto &r : rows) {
        run_options o;
        o.program = test_program();
        o.argv0 = r.argv0;
        o.args = {"x", "y"};
        run_result res = run(o);
        EXPECT_EQ(res.status, 2) << r.argv0;
        EXPECT_EQ(res.err, r.prefix + "missing argument after 'y'\n") << r.argv0;
    }
}

TEST(frame, closed_or_unwritable_standard_streams)
{
    // test never writes to standard output, so a closed, full or broken one loses nothing
    // and leaves the answer alone. A diagnostic that cannot be written to a closed
    // standard error still ends with status 2, silently; with nothing to write the answer
    // stands.
    const std::string binary_expected = "test: 'b': binary operator expected\n";
    const struct {
        output_mode out;
        bool err_closed;
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {output_mode::closed, false, {"x"}, 0, ""},
        {output_mode::closed, false, {""}, 1, ""},
        {output_mode::closed, false, {"a", "b", "c"}, 2, binary_expected},
        {output_mode::dev_full, false, {"a", "=", "a"}, 0, ""},
        {output_mode::dev_full, false, {""}, 1, ""},
        {output_mode::dev_full, false, {"a", "b", "c"}, 2, binary_expected},
        {output_mode::broken_pipe, false, {"x"}, 0, ""},
        {output_mode::broken_pipe, false, {"a", "!=", "a"}, 1, ""},
        {output_mode::broken_pipe, false, {"a", "b", "c"}, 2, binary_expected},
        {output_mode::pipe, true, {"x", "y"}, 2, ""},
        {output_mode::pipe, true, {"1", "-eq", "one"}, 2, ""},
        {output_mode::pipe, true, {"x"}, 0, ""},
        {output_mode::pipe, true, {""}, 1, ""},
        {output_mode::closed, true, {"x", "y"}, 2, ""},
        {output_mode::closed, true, {"x"}, 0, ""},
    };
    for (const auto &r : rows) {
        run_options o;
        o.program = test_program();
        o.args = r.args;
        o.stdout_mode = r.out;
        o.stderr_closed = r.err_closed;
        run_result res = run(o);
        const std::string what = "stdout mode " + std::to_string(static_cast<int>(r.out))
                                 + (r.err_closed ? ", stderr closed, " : ", ") + r.args[0];
        EXPECT_EQ(res.signal, 0) << what;
        EXPECT_EQ(res.status, r.status) << what;
        EXPECT_EQ(res.err, r.err) << what;
        EXPECT_EQ(res.out, "") << what;
    }
}

TEST(frame, null_argv0_aborts_with_a_fixed_line)
{
    const std::string line = "A NULL argv[0] was passed through an exec system call.\n";
    ASSERT_EQ(line.size(), 55u);
    run_options o;
    o.program = test_program();
    o.null_argv0 = true;
    run_result res = run(o);
    EXPECT_EQ(res.out, "");
    if (res.signal == SIGABRT) {
        EXPECT_EQ(res.err, line);
    } else {
        // Kernels since 5.18 give a program started with an empty argument vector a single
        // empty argv[0]: test then sees no words, which is false.
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, "");
    }
    // The frame's own check, reached in-process whatever the kernel does.
    EXPECT_EXIT(set_invocation_name(nullptr), testing::KilledBySignal(SIGABRT),
                "^A NULL argv\\[0\\] was passed through an exec system call\\.\n$");
}
