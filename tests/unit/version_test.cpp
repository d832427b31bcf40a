// SPDX-License-Identifier: MIT
// The shared help footer, the version block and its author line, the usage hint, and
// the choice of an author's spelling.
#include "version.hpp"

#include "frame.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <libintl.h>
#include <string>
#include <unistd.h>

namespace
{

// Runs fn with descriptor fd (1 or 2, behind stream) sent to a temporary file and
// returns what it wrote.
template <typename F> std::string capture(FILE *stream, int fd, F fn)
{
    // Text already buffered in stream belongs to the real descriptor, so it is pushed out before
    // the switch; otherwise it would land in the captured text.
    fflush(stream);
    FILE *file = tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return "";
    }
    // The duplicate keeps the original target open while fd points at the temporary file, and is
    // what fd is restored from afterwards.
    const int saved = dup(fd);
    dup2(fileno(file), fd);
    fn();
    // This flush must come before fd is restored: text still in the buffer would go to the
    // original target and be absent from the result.
    fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string text = basalt_test::read_stream(file);
    fclose(file);
    return text;
}

// Returns the version block as a string, written through a memory stream. All twelve elements of
// names are read whatever the number of authors, so the array must have at least twelve, with null
// after the last name.
std::string version_text(const char *program, const char *const *names)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&data, &size);
    // Passed as a full list: the routine must stop at the null pointer or after ten.
    print_version_text(stream, program, PACKAGE_NAME, "1.0", names[0], names[1], names[2], names[3], names[4], names[5],
                       names[6], names[7], names[8], names[9], names[10], names[11]);
    // Closing the stream makes data and size final, so both are read only after it. The buffer
    // comes from malloc and outlives the stream, hence the free once the string holds a copy.
    fclose(stream);
    std::string text(data, size);
    free(data);
    return text;
}

// The locale is state of the whole process. Resetting it after each case keeps a locale chosen by
// one row from changing the messages of the next test.
class frame_texts : public testing::Test
{
  protected:
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(frame_texts, version_block_leads_with_name_copyright_and_licence)
{
    const char *none[12] = {};
    const std::string text = version_text("install", none);
    const std::string head = "install (Quill basalt) 1.0\nCopyright (C) 2026 the Quill basalt developers\n";
    // Fatal on mismatch, because the substr below throws when the text is shorter than head.
    ASSERT_EQ(text.substr(0, head.size()), head);
    // The licence by name with the address of its text, the freedoms, the absence of
    // warranty, then the empty line; no authors, no author line.
    EXPECT_EQ(text.substr(head.size()), "License: MIT, text at <https://quill-basalt.example.org/license>.\n"
                                        "This is free software: you are free to change and redistribute it.\n"
                                        "There is NO WARRANTY, to the extent permitted by law.\n"
                                        "\n");

    // With a null program the first line has the package name without parentheses; from the first
    // newline on, the block must equal the one with a program name.
    const std::string bare = version_text(nullptr, none);
    EXPECT_EQ(bare.substr(0, bare.find('\n') + 1), "Quill basalt 1.0\n");
    EXPECT_EQ(bare.substr(bare.find('\n')), text.substr(text.find('\n')));
}

TEST_F(frame_texts, author_line_by_number_of_names)
{
    const char *none[12] = {};
    // The block without authors serves as the prefix for each row, which pins the author line to
    // the very end, after the empty line.
    const std::string block = version_text("install", none);
    struct row {
        int count;
        const char *line;
    };
    const row rows[] = {
        {0, ""},
        {1, "Written by A.\n"},
        {2, "Written by A and B.\n"},
        {3, "Written by A, B, and C.\n"},
        {4, "Written by A, B, C,\nand D.\n"},
        {5, "Written by A, B, C,\nD, and E.\n"},
        {6, "Written by A, B, C,\nD, E, and F.\n"},
        {7, "Written by A, B, C,\nD, E, F, and G.\n"},
        {8, "Written by A, B, C,\nD, E, F, G,\nand H.\n"},
        {9, "Written by A, B, C,\nD, E, F, G,\nH, and I.\n"},
        {10, "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n"},
        {11, "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n"},
    };
    static const char *const all[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
    for (const row &r : rows) {
        // Cleared for each row, so the names stop at a null. Even with eleven names, the twelfth
        // element stays null.
        const char *names[12] = {};
        for (int i = 0; i < r.count; ++i)
            names[i] = all[i];
        EXPECT_EQ(version_text("install", names), block + r.line) << r.count << " names";
    }
}

TEST_F(frame_texts, help_footer_by_message_locale_and_program)
{
    const std::string online = "\nQuill basalt online help: <https://quill-basalt.example.org/>\n";
    struct row {
        const char *messages_locale;
        const char *program;
        bool translation_line;
        const char *tail; // the last two lines
    };
    // The translation line is absent for en_US but present for C and de_DE. The program "[" keeps
    // its own name in the web address, while the info node is that of test.
    const row rows[] = {
        {"en_US.UTF-8", "install", false,
         "Full documentation <https://quill-basalt.example.org/install>\n"
         "or available locally via: info '(basalt) install invocation'\n"},
        {"C", "install", true,
         "Full documentation <https://quill-basalt.example.org/install>\n"
         "or available locally via: info '(basalt) install invocation'\n"},
        {"de_DE.UTF-8", "install", true,
         "Full documentation <https://quill-basalt.example.org/install>\n"
         "or available locally via: info '(basalt) install invocation'\n"},
        {"en_US.UTF-8", "test", false,
         "Full documentation <https://quill-basalt.example.org/test>\n"
         "or available locally via: info '(basalt) test invocation'\n"},
        {"en_US.UTF-8", "[", false,
         "Full documentation <https://quill-basalt.example.org/[>\n"
         "or available locally via: info '(basalt) test invocation'\n"},
    };
    for (const row &r : rows) {
        ASSERT_NE(setlocale(LC_MESSAGES, r.messages_locale), nullptr) << r.messages_locale;
        const std::string text = capture(stdout, STDOUT_FILENO, [&] { print_help_footer(r.program); });
        const std::string where = std::string(r.messages_locale) + " " + r.program;
        // The size checks are fatal because the subtraction further down is unsigned and would
        // wrap if the text were shorter than the tail.
        ASSERT_GE(text.size(), online.size()) << where;
        EXPECT_EQ(text.substr(0, online.size()), online) << where;
        const std::string rest = text.substr(online.size());
        const std::string tail = r.tail;
        ASSERT_GE(rest.size(), tail.size()) << where;
        EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail) << where;
        const std::string middle = rest.substr(0, rest.size() - tail.size());
        if (r.translation_line) {
            EXPECT_EQ(middle, "Report any translation bugs to <https://quill-basalt.example.org/translations/>\n")
                << where;
        } else {
            EXPECT_EQ(middle, "") << where;
        }
        // The opening holds two newlines and the tail two, making four; the translation line adds
        // the fifth.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), r.translation_line ? 5 : 4) << where;
    }
}

TEST_F(frame_texts, try_help_names_the_program_as_invoked)
{
    // The name is stored for print_try_help to use, and the full path appears in the hint,
    // directories included.
    set_invocation_name("/usr/local/bin/install");
    EXPECT_EQ(capture(stderr, STDERR_FILENO, [] { print_try_help(); }),
              "Try '/usr/local/bin/install --help' for more information.\n");
}

TEST_F(frame_texts, proper_name_by_catalogue_and_character_set)
{
    REQUIRE_CATALOGUES();
    basalt_test::scratch_dir dir;
    basalt_test::compile_catalog(dir.path(), "de", "msgid \"Jorg Baum\"\nmsgstr \"J\xc3\xb6rg B.\"\n");
    // Copied into a string, since the returned pointer may not stay valid once the domain is
    // changed.
    const std::string saved_domain = textdomain(nullptr);
    bindtextdomain("basalt", dir.path().c_str());
    textdomain("basalt");
    struct row {
        const char *locale;
        const char *plain, *utf8, *expected;
    };
    // The C locale gets the plain spelling and a UTF-8 locale without a translation the accented
    // one. Under de_DE the catalogue's "B." form replaces both, while Ann Lee, who has no entry,
    // comes back unchanged.
    const row rows[] = {
        {"C", "Jorg Baum", "J\xc3\xb6rg Baum", "Jorg Baum"},
        {"en_US.UTF-8", "Jorg Baum", "J\xc3\xb6rg Baum", "J\xc3\xb6rg Baum"},
        {"de_DE.UTF-8", "Jorg Baum", "J\xc3\xb6rg Baum", "J\xc3\xb6rg B."},
        {"de_DE.UTF-8", "Ann Lee", "Ann Lee", "Ann Lee"},
    };
    for (const row &r : rows) {
        setlocale(LC_ALL, "C");
        // setlocale returns null and changes nothing when the locale is not installed; stopping
        // here avoids comparing the row's spelling under the C locale just set.
        ASSERT_NE(setlocale(LC_ALL, r.locale), nullptr) << r.locale;
        EXPECT_STREQ(proper_name_for_locale(r.plain, r.utf8), r.expected) << r.locale << " " << r.plain;
    }
    // The message domain is also shared by the whole process, so the earlier one is put back for
    // later tests.
    textdomain(saved_domain.c_str());
}

} // namespace
