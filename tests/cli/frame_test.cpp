// SPDX-License-Identifier: MIT
// The program frame as seen through test: the name in the diagnostic prefix, what happens
// when the standard streams are closed or unwritable, and a missing argv[0]. Then the
// frame's routines in-process, where the stream states that neither program reaches on
// its own (an error indicator with a clean close, a descriptor closed under a stream,
// read-ahead on standard input) can be set up exactly.
#include "frame.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>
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

namespace
{

// Puts the file at path behind stream's descriptor, keeping the stream as it is.
void redirect(FILE *stream, const char *path)
{
    const int fd = open(path, stream == stdin ? O_RDONLY : O_WRONLY);
    if (fd < 0 || dup2(fd, fileno(stream)) < 0)
        abort();
    close(fd);
}

// What fn writes to the descriptors fds while it runs. They share one temporary file, so
// the result also shows the order in which bytes left through them.
template <typename F> std::string written_to(std::initializer_list<int> fds, F fn)
{
    FILE *file = tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return "";
    }
    std::vector<int> saved;
    for (int fd : fds) {
        saved.push_back(dup(fd));
        dup2(fileno(file), fd);
    }
    fn();
    for (int fd : fds) {
        dup2(saved.front(), fd);
        close(saved.front());
        saved.erase(saved.begin());
    }
    std::string text = read_stream(file);
    fclose(file);
    return text;
}

std::string prefix()
{
    return std::string(program_invocation_short_name) + ": ";
}

void write_to_stderr(const std::string &text)
{
    if (write(STDERR_FILENO, text.data(), text.size()) < 0)
        _exit(99);
}

} // namespace

TEST(frame_routines, diagnostic_line_and_system_text)
{
    struct row {
        int errnum;
        std::string tail;
    };
    const row rows[] = {
        {0, ""},
        {ENOENT, ": No such file or directory"},
        {EPIPE, ": Broken pipe"},
        {99999, ": Unknown system error"}, // no text for it: not the C library's made-up one
        {-1, ": Unknown system error"},
    };
    for (const row &r : rows) {
        const std::string text = written_to({STDERR_FILENO}, [&] { diagnose(0, r.errnum, "cannot stat %s", "'a b'"); });
        EXPECT_EQ(text, prefix() + "cannot stat 'a b'" + r.tail + "\n") << r.errnum;
    }
}

TEST(frame_routines, unknown_system_error_is_translated)
{
    REQUIRE_CATALOGUES();
    basalt_test::scratch_dir dir;
    basalt_test::compile_catalog(dir.path(), "de",
                                 "msgid \"Unknown system error\"\nmsgstr \"Unbekannter Systemfehler\"\n");
    const std::string saved_domain = textdomain(nullptr);
    bindtextdomain("basalt", dir.path().c_str());
    textdomain("basalt");
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    const std::string text = written_to({STDERR_FILENO}, [] { diagnose(0, 99999, "x"); });
    setlocale(LC_ALL, "C");
    textdomain(saved_domain.c_str());
    EXPECT_EQ(text, prefix() + "x: Unbekannter Systemfehler\n");
}

TEST(frame_routines, nonzero_status_exits_through_the_at_exit_routines)
{
    EXPECT_EXIT(
        {
            atexit([] { write_to_stderr("at exit\n"); });
            diagnose(3, ENOENT, "%s", "gone");
        },
        testing::ExitedWithCode(3), testing::StrEq(prefix() + "gone: No such file or directory\nat exit\n"));
}

TEST(frame_routines, diagnose_flushes_standard_output_only_when_descriptor_1_is_open)
{
    EXPECT_EXIT(
        {
            fflush(stdout);
            write_to_stderr(written_to({STDOUT_FILENO, STDERR_FILENO}, [] {
                fputs("earlier output;", stdout);
                diagnose(0, 0, "%s", "message");
            }));
            _exit(0);
        },
        testing::ExitedWithCode(0), testing::StrEq("earlier output;" + prefix() + "message\n"));

    // With descriptor 1 closed a flush could only fail: the output stays pending and the
    // error indicator clear, so that the at-exit check judges the stream as it was.
    EXPECT_EXIT(
        {
            fflush(stdout);
            close(STDOUT_FILENO);
            fputs("pending", stdout);
            diagnose(0, 0, "%s", "message");
            _exit(ferror(stdout) == 0 && __fpending(stdout) == 7 ? 0 : 1);
        },
        testing::ExitedWithCode(0), testing::StrEq(prefix() + "message\n"));
}

TEST(frame_routines, close_stream_checked_counts_only_lost_output)
{
    struct row {
        const char *what;
        void (*prepare)(FILE *); // on a stream writing to /dev/null
        int result;
        int error; // errno after a failure
    };
    const row rows[] = {
        {"pending output written", [](FILE *f) { fputs("x", f); }, 0, 0},
        {"pending output to a full device",
         [](FILE *f) {
             redirect(f, "/dev/full");
             fputs("x", f);
         },
         EOF, ENOSPC},
        {"earlier write failure, clean close",
         [](FILE *f) {
             redirect(f, "/dev/full");
             fputs("x", f);
             fflush(f);
             redirect(f, "/dev/null");
         },
         EOF, 0},
        {"earlier write failure, failing close",
         [](FILE *f) {
             redirect(f, "/dev/full");
             fputs("x", f);
             fflush(f);
             close(fileno(f));
         },
         EOF, EBADF},
        {"descriptor closed before, nothing pending", [](FILE *f) { close(fileno(f)); }, 0, 0},
        {"descriptor closed before, output pending",
         [](FILE *f) {
             close(fileno(f));
             fputs("x", f);
         },
         EOF, EBADF},
    };
    for (const row &r : rows) {
        FILE *f = fopen("/dev/null", "w");
        ASSERT_NE(f, nullptr);
        r.prepare(f);
        errno = EINTR; // whatever the routine reports, it must have set itself
        const int result = close_stream_checked(f);
        const int error = errno;
        EXPECT_EQ(result, r.result) << r.what;
        if (r.result != 0) {
            EXPECT_EQ(error, r.error) << r.what;
        }
    }
}

TEST(frame_routines, at_exit_checks_of_the_standard_streams)
{
    struct row {
        const char *what;
        void (*prepare)();
        void (*at_exit)();
        int status; // 0: the routine returned
        std::string err;
    };
    const std::string p = prefix();
    const row rows[] = {
        {"output written", [] { fputs("x", stdout); }, close_output_at_exit, 0, ""},
        {"output lost on a full device",
         [] {
             redirect(stdout, "/dev/full");
             fputs("x", stdout);
         },
         close_output_at_exit, 7, p + "write error: No space left on device\n"},
        {"output to a pipe whose reader is gone, the signal ignored",
         [] {
             signal(SIGPIPE, SIG_IGN);
             int ends[2];
             if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
                 abort();
             close(ends[0]);
             close(ends[1]);
             fputs("x", stdout);
         },
         close_output_at_exit, 7, p + "write error: Broken pipe\n"},
        {"earlier failure, cause unknown",
         [] {
             redirect(stdout, "/dev/full");
             fputs("x", stdout);
             fflush(stdout);
             redirect(stdout, "/dev/null");
         },
         close_output_at_exit, 7, p + "write error\n"},
        {"standard error lost a diagnostic",
         [] {
             close(STDERR_FILENO);
             diagnose(0, 0, "unseen");
         },
         close_output_at_exit, 7, ""},
        {"standard input with an error, output still checked",
         [] {
             redirect(stdin, ".");
             (void)getchar(); // a directory cannot be read: the error indicator is set
             redirect(stdout, "/dev/full");
             fputs("x", stdout);
         },
         // The first diagnostic's flush of standard output already failed, so the
         // output check knows only that something was lost.
         close_input_at_exit, 7, p + "error closing file\n" + p + "write error\n"},
        {"standard input unread, output written", [] { fputs("x", stdout); }, close_input_at_exit, 0, ""},
    };
    for (const row &r : rows) {
        EXPECT_EXIT(
            {
                fflush(stdout);
                redirect(stdout, "/dev/null");
                failure_status = 7;
                r.prepare();
                r.at_exit();
                _exit(0);
            },
            testing::ExitedWithCode(r.status), testing::StrEq(r.err))
            << r.what;
    }
}

TEST(frame_routines, standard_input_is_left_where_the_program_stopped_reading)
{
    // The stream reads ahead; a caller sharing the descriptor must carry on right after
    // the one byte consumed. On a pipe nothing can be put back, and that is no error.
    struct row {
        const char *what;
        bool seekable;
    };
    for (const row r : {row{"file", true}, row{"pipe", false}}) {
        EXPECT_EXIT(
            {
                fflush(stdout);
                redirect(stdout, "/dev/null");
                int fd;
                if (r.seekable) {
                    FILE *file = tmpfile();
                    fputs("abcdef", file);
                    fflush(file);
                    fd = dup(fileno(file));
                    lseek(fd, 0, SEEK_SET);
                } else {
                    int ends[2];
                    if (pipe(ends) != 0 || write(ends[1], "abcdef", 6) != 6)
                        _exit(90);
                    close(ends[1]);
                    fd = ends[0];
                }
                dup2(fd, STDIN_FILENO);
                if (getchar() != 'a')
                    _exit(91);
                close_input_at_exit();
                // Closing standard input closed descriptor 0; fd shares its offset.
                const off_t offset = lseek(fd, 0, SEEK_CUR);
                _exit(r.seekable ? (offset == 1 ? 0 : 92) : 0);
            },
            testing::ExitedWithCode(0), testing::StrEq(""))
            << r.what;
    }
}
