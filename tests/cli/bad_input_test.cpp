// SPDX-License-Identifier: MIT
// Bad input for both programs: names longer than a component or a path may be, names
// with newlines, control bytes and invalid UTF-8 in the messages that show them, the
// longest argument the kernel passes, 100,000 arguments, mode texts of 100,000 clauses
// and owner numbers of 30 digits. Each gets its own diagnostic and status, and what was
// installed before stays as it was. A single argument cannot exceed 131071 bytes
// through exec, so a 1,000,000-byte word and a 100,000-clause mode text are given to
// test's evaluator and to the mode compiler in this process instead.
#define BASALT_TEST_EVALUATOR_ONLY
#include "../../src/test.cpp"

#include "install_file_support.hpp"
#include "modespec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// The longest single argument execve accepts (MAX_ARG_STRLEN less the terminator).
constexpr size_t longest_argument = 32 * 4096 - 1;

// One run of either program and its whole outcome. The standard error must match err exactly, so
// an empty err also demands that the program stays silent.
struct bad_input {
    const char *what;
    bool install; // else test
    std::vector<std::string> args;
    // Value of LC_ALL for the run. It decides which bytes count as printable and which quotation
    // marks surround modes and integers.
    const char *locale;
    int status;
    std::string err;
};

/// A scratch directory with a source and an installed file that no bad run may touch.
struct installed_tree {
    scratch_dir dir;
    installed_tree()
    {
        write_file(dir / "src", "source\n");
        make_dir(dir / "D");
        // Mode 0755 is part of the fixture: expect_untouched compares the permission bits as well
        // as the contents, so a run that only resets the mode is caught too.
        write_file(dir / "D/installed", "installed before\n", 0755);
        make_dir(dir / "n\nl");
        write_file(dir / "n\nl/src", "another source\n");
    }
    // Uses EXPECT checks, so one damaged file does not hide damage to the next. The mask 07777
    // drops the file type bits from st_mode and keeps the permissions with setuid, setgid and
    // sticky.
    void expect_untouched() const
    {
        EXPECT_EQ(read_file(dir / "D/installed"), "installed before\n");
        EXPECT_EQ(status_of(dir / "D/installed").st_mode & 07777, 0755u);
        EXPECT_EQ(read_file(dir / "src"), "source\n");
    }
};

// Runs each row as a separate process and compares exit status, signal and standard error;
// standard output is not compared.
void run_rows(const std::vector<bad_input> &rows)
{
    for (const bad_input &row : rows) {
        SCOPED_TRACE(row.what);
        // A new tree for each row. Several rows name the same destination, D/new, so a shared tree
        // would let one row's result change the next.
        installed_tree tree;
        run_options o;
        o.program = row.install ? install_program() : test_program();
        o.args = row.args;
        // Rows use relative names such as src and D/new, which resolve only because the program
        // starts inside the scratch directory.
        o.cwd = tree.dir.path();
        o.set_env("LC_ALL", row.locale);
        const run_result r = run(o);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.signal, 0);
        // A failed EXPECT_EQ prints both texts in full, and some of these messages carry an
        // argument of 131071 bytes. Longer texts are compared as a plain condition, and a failure
        // shows only the sizes and the first 300 bytes.
        if (r.err.size() < 2000 && row.err.size() < 2000)
            EXPECT_EQ(r.err, row.err);
        else
            EXPECT_TRUE(r.err == row.err) << "stderr of " << r.err.size() << " bytes differs from the expected "
                                          << row.err.size() << " bytes; it starts " << r.err.substr(0, 300);
        tree.expect_untouched();
    }
}

// Builds components of 200 bytes, under NAME_MAX, so that only the total length can be refused.
// With a PATH_MAX of 4096, twenty components give 4020 bytes, the loop adds one more for 4221, and
// the suffix makes 4224.
std::string path_longer_than_path_max()
{
    std::string p;
    while (p.size() <= PATH_MAX)
        p += std::string(200, 'p') + "/";
    return p + "end";
}

} // namespace

TEST(bad_input, names_too_long_for_the_system)
{
    // One byte over the limit, the shortest component that must be refused.
    const std::string component(NAME_MAX + 1, 'n');
    const std::string path = path_longer_than_path_max();
    const std::string too_long = ": File name too long\n";
    // For test, a name too long to look up is simply a false file condition: status 1 and no
    // message, not the status 2 of a usage error. Comparing the same path with = treats it as text
    // and succeeds. For install, the wording depends on which operation met the long name first.
    run_rows({
        {"test: a component longer than NAME_MAX", false, {"-e", component}, "C", 1, ""},
        {"test: a path longer than PATH_MAX", false, {"-d", path, "-o", "-f", "D/" + component}, "C", 1, ""},
        {"test: the long name compared", false, {path, "=", path}, "C", 0, ""},
        {"install: a source component too long",
         true,
         {"-t", "D", component},
         "C",
         1,
         "install: cannot stat '" + component + "'" + too_long},
        {"install: a destination component too long",
         true,
         {"src", "D/" + component},
         "C",
         1,
         "install: cannot stat 'D/" + component + "'" + too_long},
        {"install: a source path too long",
         true,
         {"-t", "D", path},
         "C",
         1,
         "install: cannot stat '" + path + "'" + too_long},
        {"install: a destination path too long",
         true,
         {"src", path},
         "C",
         1,
         "install: cannot stat '" + path + "'" + too_long},
        {"install: a target directory too long",
         true,
         {"-t", path, "src"},
         "C",
         1,
         "install: failed to access '" + path + "'" + too_long},
        {"install: a directory component too long",
         true,
         {"-d", "D/" + component},
         "C",
         1,
         "install: cannot change permissions of 'D/" + component + "'" + too_long},
    });
}

TEST(bad_input, names_with_unprintable_bytes_in_messages)
{
    // Two quoting styles are pinned here. File names and users use shell quoting: the quoted part
    // closes, the byte appears as $'\001', and quoting opens again, which leaves an empty '' in
    // front when the first byte is unprintable. Modes and test's words keep escapes inside a
    // single pair of quotes, plain in the C locale and curly in UTF-8, where a curly closing quote
    // within the word gets a backslash.
    run_rows({
        {"install: a newline",
         true,
         {"-t", "D", "a\nb"},
         "C",
         1,
         "install: cannot stat 'a'$'\\n''b': No such file or directory\n"},
        {"install: control bytes",
         true,
         {"-t", "D", "\x01x\x7f"},
         "C",
         1,
         "install: cannot stat ''$'\\001''x'$'\\177': No such file or directory\n"},
        {"install: invalid UTF-8",
         true,
         {"-t", "D", "\xffz\xc3"},
         "C.UTF-8",
         1,
         "install: cannot stat ''$'\\377''z'$'\\303': No such file or directory\n"},
        {"install: valid UTF-8 in a UTF-8 locale",
         true,
         {"-t", "D", "caf\xc3\xa9"},
         "C.UTF-8",
         1,
         "install: cannot stat 'caf\xc3\xa9': No such file or directory\n"},
        {"install: the same bytes in the C locale",
         true,
         {"-t", "D", "caf\xc3\xa9"},
         "C",
         1,
         "install: cannot stat 'caf'$'\\303\\251': No such file or directory\n"},
        {"install: two names in one message",
         true,
         {"-t", "D", "src", "n\nl/src"},
         "C",
         1,
         "install: will not overwrite just-created 'D/src' with 'n'$'\\n''l/src'\n"},
        {"install: a mode with a newline",
         true,
         {"-m", "u+\n", "src", "D/new"},
         "C",
         1,
         "install: invalid mode 'u+\\n'\n"},
        {"install: a mode with invalid UTF-8",
         true,
         {"-m", "\xff", "src", "D/new"},
         "C.UTF-8",
         1,
         "install: invalid mode \xe2\x80\x98\\377\xe2\x80\x99\n"},
        {"install: an owner with a tab",
         true,
         {"-o", "ro\tot", "src", "D/new"},
         "C",
         1,
         "install: invalid user 'ro'$'\\t''ot'\n"},
        {"test: a newline in an integer", false, {"x\ny", "-eq", "1"}, "C", 2, "test: invalid integer 'x\\ny'\n"},
        {"test: a control byte", false, {"-\x01", "x"}, "C", 2, "test: '-\\001': unary operator expected\n"},
        {"test: invalid UTF-8",
         false,
         {"1", "-eq", "\xff\xfe"},
         "C.UTF-8",
         2,
         "test: invalid integer \xe2\x80\x98\\377\\376\xe2\x80\x99\n"},
        {"test: the right quotation mark inside a word",
         false,
         {"\xe2\x80\x99", "-lt", "1"},
         "C.UTF-8",
         2,
         "test: invalid integer \xe2\x80\x98\\\xe2\x80\x99\xe2\x80\x99\n"},
    });
}

TEST(bad_input, the_longest_argument_the_kernel_passes)
{
    const std::string word(longest_argument, 'w');
    std::string other = word;
    // The words differ only in their final byte, so a comparison that stopped early would call
    // them equal and fail the != row.
    other.back() = 'v';
    const std::string digits(longest_argument, '9');
    // The digit strings are 131071 and 131070 nines, far beyond a machine integer, so -gt holds
    // only if numbers are compared at full length. The long source name fails on its length before
    // its existence matters.
    run_rows({
        {"test: its length", false, {"-l", word, "-eq", std::to_string(longest_argument)}, "C", 0, ""},
        {"test: two long words that differ at the end", false, {word, "!=", other}, "C", 0, ""},
        {"test: a long number", false, {digits, "-gt", digits.substr(1)}, "C", 0, ""},
        {"test: a long invalid integer", false, {word, "-eq", "1"}, "C", 2, "test: invalid integer '" + word + "'\n"},
        {"install: a long missing source",
         true,
         {"-t", "D", word},
         "C",
         1,
         "install: cannot stat '" + word + "': File name too long\n"},
        {"install: a long invalid mode",
         true,
         {"-m", word, "src", "D/new"},
         "C",
         1,
         "install: invalid mode '" + word + "'\n"},
    });
}

TEST(bad_input, a_million_byte_word_in_the_evaluator)
{
    // In this process: test's evaluator as the program runs it, on words no exec passes.
    std::string word(1000000, 'x'), same = word, longer = word + "y";
    std::string number(1000000, '7'), smaller = number;
    // Both numbers have a million digits and differ in the last one, 7 against 6. The negated pair
    // reverses the order, so -lt is true there.
    smaller[999999] = '6';
    std::string length_text = "1000000";
    std::vector<std::vector<std::string>> cases = {
        {word, "=", same},
        {word, "=", longer},
        {number, "-gt", smaller},
        {"-" + number, "-lt", "-" + smaller},
        {"-l", word, "-eq", length_text},
    };
    // Exit statuses in the order of cases: 0 for true, 1 for false. Only the second case is false,
    // because its right side has one extra byte.
    const int expected[] = {0, 1, 0, 0, 0};
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> words = cases[i];
        words.insert(words.begin(), "test");
        // The pointers refer to the strings in words, so they are collected after the insertion at
        // the front, which may move those strings. Changing words later would leave argv dangling.
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        // The terminating null is not counted in the argument count, which comes from words.
        argv.push_back(nullptr);
        EXPECT_EQ(evaluate_expression(static_cast<int>(words.size()), argv.data()), expected[i]) << "case " << i;
    }
    // An invalid million-byte integer ends the program with its whole text quoted.
    std::vector<std::string> invalid = {"test", "1", "-eq", word};
    std::vector<char *> argv;
    for (std::string &w : invalid)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The evaluator exits on this input, so it runs in a child process, which also confines the
    // changes to the locale and program name. The C locale gives plain quotes, and the name
    // supplies the expected prefix in place of this test binary's own.
    EXPECT_EXIT(
        {
            setlocale(LC_ALL, "C");
            program_invocation_short_name = const_cast<char *>("test");
            evaluate_expression(4, argv.data());
        },
        testing::ExitedWithCode(2), testing::StrEq("test: invalid integer '" + word + "'\n"));
}

TEST(bad_input, a_hundred_thousand_arguments)
{
    // test: long chains, and parentheses nested 50,000 deep, which the grammar does not
    // allow (parentheses nest only as far as its fixed forms reach).
    std::vector<std::string> chain{"x"}, groups{"(", "x", ")"};
    while (chain.size() < 99999)
        chain.insert(chain.end(), {"-a", "x"});
    while (groups.size() < 100000)
        groups.insert(groups.end(), {"-o", "(", "!", "x", ")"});
    std::vector<std::string> chain_false = chain;
    // Only the last operand changes, so status 1 shows that evaluation reaches the end of the
    // chain.
    chain_false.back() = "";
    std::vector<std::string> nested(50000, "(");
    nested.push_back("x");
    nested.insert(nested.end(), 50000, ")");
    run_rows({
        {"test: 99,999 words", false, chain, "C", 0, ""},
        {"test: the last of 99,999 words false", false, chain_false, "C", 1, ""},
        {"test: 100,003 words in groups", false, groups, "C", 0, ""},
        {"test: 100,001 words nested", false, nested, "C", 2, "test: '(': binary operator expected\n"},
    });

    // install: 100,000 operands, one in a thousand an existing file.
    installed_tree tree;
    std::vector<std::string> args{"-t", "D"};
    std::string expected_err;
    for (int i = 0; i < 100000; ++i) {
        // The names run from m00000 to m99999: six characters and a terminator, within the 16
        // bytes. Longer names would also raise the total size of the arguments, which the kernel
        // limits separately.
        char name[16];
        snprintf(name, sizeof name, "m%05d", i);
        // Each of the 100 existing files holds its own name, so the check after the run can tell a
        // right copy from a mixed-up one. The other names add their message in operand order,
        // which is the order install must report them.
        if (i % 1000 == 0)
            write_file(tree.dir / name, name);
        else
            expected_err += std::string("install: cannot stat '") + name + "': No such file or directory\n";
        args.push_back(name);
    }
    run_options o = install_options(tree.dir.path(), args);
    o.timeout_seconds = 280;
    const run_result r = run(o);
    // One failed operand is enough for status 1, even though the existing files are still copied.
    EXPECT_EQ(r.status, 1);
    // The expected text is 99,900 messages of 57 bytes, about 5.7 MB, so only the sizes are shown
    // on failure.
    EXPECT_TRUE(r.err == expected_err) << "stderr of " << r.err.size() << " bytes, expected " << expected_err.size();
    for (int i = 0; i < 100000; i += 1000) {
        char name[16];
        snprintf(name, sizeof name, "m%05d", i);
        EXPECT_EQ(read_file(tree.dir / ("D/" + std::string(name))), name);
    }
    tree.expect_untouched();
}

TEST(bad_input, mode_texts_of_many_clauses)
{
    // Through the program: as many clauses as one argument holds.
    std::string clauses;
    // Reserves room for the next two-byte clause and the five bytes of u=rwx. The loop ends at
    // 131064 bytes, so the valid text has 131069 and the invalid one 131070, both within the
    // limit. A bare + names no permission and changes nothing.
    while (clauses.size() + 2 + 5 < longest_argument)
        clauses += "+,";
    const std::string valid = clauses + "u=rwx";
    const std::string invalid = clauses + "u=rwx,";
    struct row {
        const char *what;
        std::string mode;
        int status;
        std::string err;
    };
    for (const row &r : {row{"valid", valid, 0, ""},
                         row{"a trailing comma", invalid, 1, "install: invalid mode '" + invalid + "'\n"}}) {
        SCOPED_TRACE(r.what);
        installed_tree tree;
        const run_result res = install(tree.dir.path(), {"-m", r.mode, "src", "D/new"});
        EXPECT_EQ(res.status, r.status);
        EXPECT_TRUE(res.err == r.err) << res.err.substr(0, 300);
        // Group and others stay empty in 0700 because the mode is built up from zero and only
        // u=rwx adds bits. A refused mode must leave no destination file behind.
        if (r.status == 0)
            EXPECT_EQ(status_of(tree.dir / "D/new").st_mode & 07777, 0700u);
        else
            EXPECT_FALSE(exists(tree.dir / "D/new"));
        tree.expect_untouched();
    }

    // In this process: 100,000 clauses.
    std::string many;
    // Even steps add u+r and odd ones g+w, 50,000 of each, and the closing o=x has no comma after
    // it.
    for (int i = 0; i < 100000; ++i)
        many += i % 2 ? "g+w," : "u+r,";
    many += "o=x";
    mode_step *list = compile_mode_spec(many.c_str());
    ASSERT_NE(list, nullptr);
    mode_t mask = 0;
    // Repeating a clause adds nothing new, so from mode 0 the result is 0400, 0020 and 0001
    // together.
    EXPECT_EQ(apply_mode_spec(0, false, 0, list, &mask), 0421u);
    // The mask holds the bits the clauses decide, not just those they set: o=x sets one bit for
    // others but settles all three, hence 7 in the last digit where the mode has 1.
    EXPECT_EQ(mask, 01427u); // u+r, g+w, and the other class with the sticky bit from o=x
    // The compiled list is released with a single free, and the caller owns it.
    free(list);
    // An empty clause is refused both at the end and in the middle, after 100,001 good ones. The
    // result is null, so there is nothing to free.
    EXPECT_EQ(compile_mode_spec((many + ",").c_str()), nullptr);
    EXPECT_EQ(compile_mode_spec((many + ",,u+r").c_str()), nullptr);
}

TEST(bad_input, owner_and_group_numbers_of_thirty_digits)
{
    const std::string thirty = "123456789012345678901234567890";
    // Thirty decimal digits exceed 64 bits, as do thirty hexadecimal ones, so install must refuse
    // them and not wrap round to some other id. The row aimed at D/installed relies on
    // expect_untouched to show that the refusal comes before the file is replaced. For test, -t is
    // just false with such a number, and -lt compares 30 digits with 31.
    run_rows({
        {"install: a 30-digit owner",
         true,
         {"-o", thirty, "src", "D/new"},
         "C",
         1,
         "install: invalid user '" + thirty + "'\n"},
        {"install: a 30-digit group",
         true,
         {"-g", thirty, "src", "D/new"},
         "C",
         1,
         "install: invalid group '" + thirty + "'\n"},
        {"install: a 30-digit hexadecimal owner",
         true,
         {"-o", "0x" + thirty, "-d", "D/newdir"},
         "C",
         1,
         "install: invalid user '0x" + thirty + "'\n"},
        {"install: 30 digits onto an installed file",
         true,
         {"-g", thirty, "src", "D/installed"},
         "C",
         1,
         "install: invalid group '" + thirty + "'\n"},
        {"test: -t with 30 digits", false, {"-t", thirty}, "C", 1, ""},
        {"test: 30-digit numbers compared", false, {thirty, "-lt", thirty + "0"}, "C", 0, ""},
    });
}
