// SPDX-License-Identifier: MIT
// The backup keywords: exact words and abbreviations, ambiguity only between types, the
// refusal with its list of valid keywords, and the choice between an option's argument,
// VERSION_CONTROL and the default.
#include "backup_keyword.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using basalt_test::scoped_env;

// Checks keyword matching on tables first, then the refusal text, then which source of a backup
// type wins. Rows that return a value run inside the test process. Rows that end the program run
// in a forked child, whose standard error and exit code come back in a child_result.
// VERSION_CONTROL is set for each row before any fork, so the child inherits it.
TEST(match_keyword, exact_words_and_abbreviations)
{
    struct row {
        const char *argument;
        ptrdiff_t expected;
    };
    // A result of 0 or more is an index into backup_keywords, -1 means no match and -2 ambiguous.
    // "n" begins none, never, nil and numbered, which differ in type, so it gives -2; "ni" begins
    // only nil, so it gives 5.
    const row rows[] = {
        {"none", 0}, {"off", 1}, {"simple", 2}, {"never", 3},  {"existing", 4}, {"nil", 5},      {"numbered", 6},
        {"t", 7},    {"s", 2},   {"nu", 6},     {"ne", 3},     {"ni", 5},       {"no", 0},       {"o", 1},
        {"e", 4},    {"n", -2},  {"x", -1},     {"nonex", -1}, {"simplex", -1}, {"numbers", -1}, {"", -2},
    };
    for (const row &r : rows)
        EXPECT_EQ(match_keyword(r.argument, backup_keywords, backup_values), r.expected) << '"' << r.argument << '"';
}

TEST(match_keyword, abbreviating_synonyms_only_is_not_ambiguous)
{
    const char *const keywords[] = {"alpha", "alpine", "beta", nullptr};
    const backup_type same[] = {simple_backups, simple_backups, numbered_backups};
    const backup_type differ[] = {simple_backups, numbered_backups, numbered_backups};
    // "al" begins entries 0 and 1. In same both mean simple_backups, so the first index is
    // returned; in differ their values disagree, so the answer is -2.
    EXPECT_EQ(match_keyword("al", keywords, same), 0);
    EXPECT_EQ(match_keyword("al", keywords, differ), -2);
    EXPECT_EQ(match_keyword("alpi", keywords, differ), 1);
}

struct child_result {
    int status = -1;
    std::string err;
};

// Runs body in a child with standard error on a pipe and the program name "install".
template <typename Body> child_result in_child(Body body)
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    // Output still buffered at the fork would be copied into the child and written a second time
    // when exit flushes it there.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDERR_FILENO);
        program_invocation_short_name = const_cast<char *>("install");
        body();
        _exit(99); // body was meant to exit
    }
    // While the parent holds a write end, the pipe never reaches end of file and the read below
    // could not finish.
    close(pipe_fds[1]);
    child_result result;
    // Reading comes before waiting: a child that filled the pipe would block in its write and
    // never exit.
    result.err = basalt_test::read_until_closed(pipe_fds[0], 120, "the child's standard error");
    close(pipe_fds[0]);
    const int wstatus = basalt_test::wait_for_child(pid, 120, "the child");
    // A child ended by a signal, or a failed wait, gives -1, which cannot be mistaken for an exit
    // code.
    result.status = wstatus != -1 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

void exit_one()
{
    exit(1);
}

TEST(keyword_or_die, reports_lists_valid_keywords_and_fails)
{
    const std::string valid = "Valid arguments are:\n"
                              "  - 'none', 'off'\n"
                              "  - 'simple', 'never'\n"
                              "  - 'existing', 'nil'\n"
                              "  - 'numbered', 't'\n";
    struct row {
        const char *argument;
        const char *control; // VERSION_CONTROL
        std::string expected;
    };
    // The quoted name follows the source of the bad word: the caller's text for an argument,
    // '$VERSION_CONTROL' for the environment. The last row's empty argument falls through to the
    // environment.
    const row rows[] = {
        {"n", nullptr, "install: ambiguous argument 'n' for 'backup type'\n" + valid},
        {"x", nullptr, "install: invalid argument 'x' for 'backup type'\n" + valid},
        {nullptr, "n", "install: ambiguous argument 'n' for '$VERSION_CONTROL'\n" + valid},
        {"", "bogus", "install: invalid argument 'bogus' for '$VERSION_CONTROL'\n" + valid},
    };
    for (const row &r : rows) {
        scoped_env env("VERSION_CONTROL", r.control);
        child_result got = in_child([&] { backup_type_from_control("backup type", r.argument, exit_one); });
        EXPECT_EQ(got.status, 1) << (r.argument ? r.argument : "(none)");
        EXPECT_EQ(got.err, r.expected);
    }
}

TEST(backup_type_from_control, argument_then_version_control_then_existing)
{
    struct row {
        const char *argument;
        const char *control;
        backup_type expected;
    };
    const row rows[] = {
        {nullptr, "nu", numbered_backups},
        {nullptr, "never", simple_backups},
        {nullptr, "", numbered_existing_backups},
        {nullptr, nullptr, numbered_existing_backups},
        {"", "t", numbered_backups}, // an empty argument counts as none
        {"off", "t", no_backups},    // the argument wins
        {"s", "n", simple_backups},  // an argument keeps a bad VERSION_CONTROL from being read
        {"existing", nullptr, numbered_existing_backups},
    };
    for (const row &r : rows) {
        scoped_env env("VERSION_CONTROL", r.control);
        // These rows must all return: a refusal would call exit_one here and end the whole test
        // program.
        EXPECT_EQ(backup_type_from_control("backup type", r.argument, exit_one), r.expected)
            << (r.argument ? r.argument : "(none)") << " / " << (r.control ? r.control : "(unset)");
    }
}

} // namespace
