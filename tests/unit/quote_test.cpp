// SPDX-License-Identifier: MIT
// Quoting: the styles the programs use, in the C and a UTF-8 locale, the result slots,
// and the quotation marks from a catalogue.
#include "quote.hpp"

#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>

namespace
{

// Every case sets the locale it needs; the process goes back to C afterwards.
class quoting : public testing::Test
{
  protected:
    // FAIL returns from this helper only, so the calling test goes on. setlocale changes nothing
    // when it returns null, so the checks after such a message ran in whichever locale was set
    // before.
    void use_locale(const char *name)
    {
        if (setlocale(LC_ALL, name) == nullptr)
            FAIL() << "locale " << name << " is not available";
    }
    // Runs even when an ASSERT has left the test body early, so a failed case cannot pass its
    // locale on to the next one.
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

// Returns a copy, because the next call reuses slot 0 and overwrites the text there. The length is
// passed on explicitly, so a NUL inside the text is quoted like other bytes: a, NUL, b gives
// 'a'$'\000''b'.
std::string quote(quoting_style style, const std::string &text)
{
    const quote_settings settings = {style, 0, {}, nullptr, nullptr};
    return quote_in_slot(0, text.data(), text.size(), &settings);
}

// Both texts are std::string, as a NUL byte may be part of the input. The locale counts only where
// the loop over the table reads it; the GB18030 table leaves it empty and sets its locale once.
struct style_case {
    const char *locale;
    quoting_style style;
    std::string text;
    std::string expected;
};

// U+2018 and U+2019, the marks of "locale" quoting in a UTF-8 locale.
#define LQ "\xe2\x80\x98"
// A macro and not a constant, so that it joins with neighbouring string literals: LQ "x" RQ is one
// literal of seven bytes, three for each mark and one for x.
#define RQ "\xe2\x80\x99"

TEST_F(quoting, styles_by_locale)
{
    // Two rules explain most shell rows. A text with a single quote goes into double quotes if
    // nothing in it stays active there, so it's becomes "it's"; the $ in it's$ would, so that one
    // is split as 'it'\''s$'. A control or invalid byte closes the quotes and goes into a $'...'
    // part: a, newline, b gives 'a' then $'\n' then 'b'. A text that starts with such a byte
    // therefore begins with an empty ''. Octal escapes have three digits, so a digit that follows
    // is not taken into them.
    const style_case cases[] = {
        // File names: the single-quote form and its $'...' parts.
        {"C", shell_escape_always_quoting_style, "abc", "'abc'"},
        {"C", shell_escape_always_quoting_style, "", "''"},
        {"C", shell_escape_always_quoting_style, "a b", "'a b'"},
        {"C", shell_escape_always_quoting_style, "it's", "\"it's\""},
        {"C", shell_escape_always_quoting_style, "it's a file 2", "\"it's a file 2\""},
        {"C", shell_escape_always_quoting_style, "'%+,-./:@]_", "\"'%+,-./:@]_\""},
        {"C", shell_escape_always_quoting_style, "it's$", "'it'\\''s$'"},
        {"C", shell_escape_always_quoting_style, "it's\"", "'it'\\''s\"'"},
        {"C", shell_escape_always_quoting_style, "\n", "''$'\\n'"},
        {"C", shell_escape_always_quoting_style, "a\nb", "'a'$'\\n''b'"},
        {"C", shell_escape_always_quoting_style, "a\n\nb", "'a'$'\\n\\n''b'"},
        {"C", shell_escape_always_quoting_style, "a'\n", "'a'\\'''$'\\n'"},
        {"C", shell_escape_always_quoting_style, "a\n'b", "'a'$'\\n'\\''b'"},
        {"C", shell_escape_always_quoting_style, "'\t'", "''\\'''$'\\t'\\'''"},
        {"C", shell_escape_always_quoting_style, std::string("\a\b\f\r\v\x01\x7f\xff", 8),
         "''$'\\a\\b\\f\\r\\v\\001\\177\\377'"},
        {"C", shell_escape_always_quoting_style, std::string("a\0b", 3), "'a'$'\\000''b'"},
        {"C", shell_escape_always_quoting_style, "\xc3\xa9", "''$'\\303\\251'"},
        {"C", shell_escape_always_quoting_style, "#a~", "'#a~'"},
        // Only what a shell would act on makes "shell-escape" quote.
        {"C", shell_escape_quoting_style, "abc", "abc"},
        {"C", shell_escape_quoting_style, "", "''"},
        {"C", shell_escape_quoting_style, "-a", "-a"},
        {"C", shell_escape_quoting_style, "a:b", "a:b"},
        {"C", shell_escape_quoting_style, "a#", "a#"},
        {"C", shell_escape_quoting_style, "#a", "'#a'"},
        {"C", shell_escape_quoting_style, "a~", "a~"},
        {"C", shell_escape_quoting_style, "~a", "'~a'"},
        {"C", shell_escape_quoting_style, "%+,-./:@]_{}", "%+,-./:@]_{}"},
        {"C", shell_escape_quoting_style, "a*", "'a*'"},
        {"C", shell_escape_quoting_style, "a[", "'a['"},
        {"C", shell_escape_quoting_style, "a=b", "'a=b'"},
        {"C", shell_escape_quoting_style, "it's", "\"it's\""},
        {"C", shell_escape_quoting_style, "a\\b", "'a\\b'"},
        {"C", shell_escape_quoting_style, "a\tb", "'a'$'\\t''b'"},
        {"C", shell_escape_quoting_style, "\xc3\xa9", "''$'\\303\\251'"},
        // Words: the locale's marks, backslash escapes.
        {"C", locale_quoting_style, "a'b", "'a\\'b'"},
        {"C", locale_quoting_style, "it's", "'it\\'s'"},
        {"C", locale_quoting_style, "ab\n", "'ab\\n'"},
        {"C", locale_quoting_style, "\\", "'\\\\'"},
        {"C", locale_quoting_style, "\t", "'\\t'"},
        {"C", locale_quoting_style, "", "''"},
        {"C", locale_quoting_style, "`a\"b`", "'`a\"b`'"},
        {"C", locale_quoting_style, "\x01\x7f\xff", "'\\001\\177\\377'"},
        {"C", locale_quoting_style, "\xe2\x80\x99", "'\\342\\200\\231'"},
        {"C", clocale_quoting_style, "a\"b", "\"a\\\"b\""},
        // In a UTF-8 locale: characters are units, invalid bytes are escaped one by one.
        {"en_US.UTF-8", shell_escape_always_quoting_style, "\xc3\xa9", "'\xc3\xa9'"},
        {"en_US.UTF-8", shell_escape_quoting_style, "\xc3\xa9", "\xc3\xa9"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "it\xc3\xa9's", "\"it\xc3\xa9's\""},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "a\xff\xc3\xa9\x80z", "'a'$'\\377''\xc3\xa9'$'\\200''z'"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "\xe2\x80\x8b", "''$'\\342\\200\\213'"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "a\xe2\x80", "'a'$'\\342\\200'"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "\xc3(", "''$'\\303''('"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "\xed\xa0\x80", "''$'\\355\\240\\200'"},
        {"en_US.UTF-8", shell_escape_quoting_style, "\xe2\x80\x8b", "''$'\\342\\200\\213'"},
        // Characters the C library does not count as printable, and invisible ones.
        {"en_US.UTF-8", shell_escape_always_quoting_style, "a\xe2\x80\xa8", "'a'$'\\342\\200\\250'"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "\xc2\x85", "''$'\\302\\205'"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "a\xe2\x80\xaez", "'a'$'\\342\\200\\256''z'"},
        {"en_US.UTF-8", shell_escape_always_quoting_style, "\xef\xbb\xbf", "''$'\\357\\273\\277'"},
        {"en_US.UTF-8", shell_escape_quoting_style, "e\xcc\x81", "e\xcc\x81"},
        {"en_US.UTF-8", locale_quoting_style, "a'b", LQ "a'b" RQ},
        {"en_US.UTF-8", locale_quoting_style, "it's", LQ "it's" RQ},
        {"en_US.UTF-8", locale_quoting_style, "x" RQ "y" LQ, LQ "x\\" RQ "y" LQ RQ},
        {"en_US.UTF-8", locale_quoting_style, "", LQ RQ},
        {"en_US.UTF-8", locale_quoting_style, "\xc3\xa9\xff\\", LQ "\xc3\xa9\\377\\\\" RQ},
        {"en_US.UTF-8", locale_quoting_style, "\xe2\x80\x8b", LQ "\\342\\200\\213" RQ},
        // The styles no program uses, so that their names do not lie.
        {"C", literal_quoting_style, "a b\n", "a b\n"},
        {"C", shell_always_quoting_style, "a\nb", "'a\nb'"},
        {"C", shell_quoting_style, "ab", "ab"},
        {"C", c_quoting_style, "a\"b\\\n", "\"a\\\"b\\\\\\n\""},
        {"C", c_maybe_quoting_style, "ab", "ab"},
        {"C", c_maybe_quoting_style, "a\tb", "\"a\\tb\""},
        {"C", escape_quoting_style, "a \"\\\n", "a \"\\\\\\n"},
    };
    for (const style_case &c : cases) {
        // Set again for each row, since neighbouring rows may need different locales and quote
        // takes the character set from the process.
        use_locale(c.locale);
        // The style also serves as index into the table of names, so that table must keep the
        // order of the enumeration. PrintToString makes unprintable bytes readable in a failure
        // message.
        EXPECT_EQ(quote(c.style, c.text), c.expected)
            << quoting_style_names[c.style] << " in " << c.locale << " of " << testing::PrintToString(c.text);
    }
}

TEST_F(quoting, entry_points_choose_their_style)
{
    // File names get quotes even when a shell would not need them, unlike the colon variant below,
    // which leaves abc bare.
    EXPECT_STREQ(quote_file_name("a b"), "'a b'");
    EXPECT_STREQ(quote_file_name_n(3, "abc"), "'abc'");
    EXPECT_STREQ(quote_file_name_colon("abc"), "abc");
    EXPECT_STREQ(quote_file_name_colon(""), "''");
    // The colon is what triggers the quotes here: plain shell-escape style leaves a:b as it is.
    // This suits messages that put a colon after the name.
    EXPECT_STREQ(quote_file_name_colon("a:b"), "'a:b'");
    EXPECT_STREQ(quote_file_name_colon("it's:x"), "\"it's:x\"");
    // Words are meant for reading and not for a shell, so the inner mark gets a backslash, which a
    // shell would not accept inside single quotes.
    EXPECT_STREQ(quote_word("a'b"), "'a\\'b'");
    EXPECT_STREQ(quote_word_n(2, "x y"), "'x y'");
    EXPECT_STREQ(quote_name_in_slot(1, c_quoting_style, "q"), "\"q\"");
    // Samples from the table of names: an entry added to the table or the enumeration alone would
    // shift one of them.
    EXPECT_STREQ(quoting_style_names[shell_escape_always_quoting_style], "shell-escape-always");
    EXPECT_STREQ(quoting_style_names[clocale_quoting_style], "clocale");
}

TEST_F(quoting, two_slots_hold_two_results)
{
    // All three pointers are taken before any text is read, so a call that disturbed another
    // slot's result would show below.
    const char *first = quote_file_name_n(0, "one two");
    const char *second = quote_file_name_n(1, "three");
    // A slot far beyond the table moves the table; the results already handed out stay.
    const char *far = quote_word_n(40, "far");
    EXPECT_STREQ(first, "'one two'");
    EXPECT_STREQ(second, "'three'");
    EXPECT_STREQ(far, "'far'");
    // Compares addresses, while EXPECT_STREQ compares text. Slot 0 is reused in place because
    // 'again' is shorter than 'one two', so the pointer held in first now shows the new text. A
    // caller must be done with a result before it uses the same slot again.
    EXPECT_EQ(quote_file_name_n(0, "again"), first);
    EXPECT_STREQ(first, "'again'");
    EXPECT_STREQ(second, "'three'");
}

TEST_F(quoting, slot_grows_for_a_long_result_and_keeps_its_buffer)
{
    const char *short_result = quote_file_name("a");
    EXPECT_EQ(quote_file_name("b"), short_result) << "a short result must reuse the slot's buffer";

    // With the two quotes the result has 300 characters and needs 301 bytes with its NUL, enough
    // to make the slot grow. The short pointer is not used after this, as growing may replace the
    // buffer.
    const std::string long_text(298, 'x');
    const char *long_result = quote_file_name(long_text.c_str());
    EXPECT_EQ(strlen(long_result), 300u);
    EXPECT_EQ(std::string(long_result), "'" + long_text + "'");

    // The grown buffer serves later results, short or just as long.
    EXPECT_EQ(quote_file_name("c"), long_result);
    // Reads the old pointer on purpose: the short text has overwritten the long one in the same
    // buffer.
    EXPECT_STREQ(long_result, "'c'");
    // The buffer keeps its size after a short result, so the same long text fits again without
    // another move.
    EXPECT_EQ(quote_file_name(long_text.c_str()), long_result);

    // Each newline becomes a backslash and an n, so the result has 2 + 2 * 5000 = 10002
    // characters. It is about twice the input, so a buffer sized from the input length alone would
    // be too small.
    const std::string longer(5000, '\n');
    const char *escaped = quote_word_n(7, longer.c_str());
    EXPECT_EQ(strlen(escaped), 2 + 2 * longer.size());
    EXPECT_EQ(std::string(escaped, 3), "'\\n");
}

TEST_F(quoting, errno_survives_quoting)
{
    // The byte 0xff is never valid in UTF-8, so all 1000 bytes take the path for undecodable
    // input, where a conversion function may set errno. The result also outgrows a small buffer,
    // which brings memory allocation into the check.
    use_locale("en_US.UTF-8");
    const std::string long_text(1000, '\xff');
    errno = ENOENT;
    quote_word(long_text.c_str());
    EXPECT_EQ(errno, ENOENT);
    // A different value from the one above, so that a leftover ENOENT cannot pass. Slot 60 also
    // makes the table of slots reach further than the lower slots do.
    errno = EACCES;
    quote_file_name_n(60, "x\ny");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(quoting, small_buffer_gets_the_full_length_and_no_overrun)
{
    const char text[] = "a\nb";
    const std::string expected = "'a'$'\\n''b'";
    char buffer[16];
    struct row {
        size_t size;
    };
    const quote_settings settings = {shell_escape_always_quoting_style, 0, {}, nullptr, nullptr};
    for (const row r : {row{0}, row{1}, row{5}, row{11}, row{12}}) {
        memset(buffer, '#', sizeof buffer);
        size_t n = quote_into_buffer(buffer, r.size, text, SIZE_MAX, &settings);
        EXPECT_EQ(n, expected.size()) << "size " << r.size;
        EXPECT_EQ(std::string(buffer, std::min(r.size, expected.size())), expected.substr(0, r.size))
            << "size " << r.size;
        for (size_t i = r.size; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], '#') << "byte " << i << " written with size " << r.size;
        if (r.size > expected.size()) {
            EXPECT_EQ(buffer[expected.size()], '\0');
        }
    }
}

TEST_F(quoting, misuse_aborts)
{
    // EXPECT_DEATH runs each statement in a child process, so the abort does not end the test
    // program. The empty pattern accepts whatever is printed; only the death counts.
    const quote_settings settings = {shell_quoting_style, 0, {}, nullptr, nullptr};
    EXPECT_DEATH(quote_in_slot(-1, "a", 1, &settings), "");
    // A table reaching this slot would need INT_MAX + 1 entries, a count that an int cannot hold.
    EXPECT_DEATH(quote_in_slot(INT_MAX, "a", 1, &settings), "");
    // The custom style needs marks from its caller, and this entry point has no parameter for
    // them.
    EXPECT_DEATH(quote_name_in_slot(0, custom_quoting_style, "a"), "");
}

// GB18030: its own encoding of the marks, characters whose second byte is an ASCII
// byte that a shell would act on, and characters cut off by the end of the text. The
// locale is the system's (scripts/bootstrap generates it) or, where it is missing, built
// for this case into a scratch directory.
TEST_F(quoting, gb18030_marks_and_later_bytes)
{
    basalt_test::scratch_dir dir;
    if (setlocale(LC_ALL, "zh_CN.GB18030") == nullptr) {
        const basalt_test::run_result made =
            basalt_test::run("/usr/bin/localedef", {"-i", "zh_CN", "-f", "GB18030", dir / "zh_CN.GB18030"});
        ASSERT_EQ(made.status, 0) << "localedef: " << made.err;
        setenv("LOCPATH", dir.path().c_str(), 1);
        const bool loaded = setlocale(LC_ALL, "zh_CN.GB18030") != nullptr;
        if (!loaded)
            unsetenv("LOCPATH");
        ASSERT_TRUE(loaded) << "zh_CN.GB18030 from " << dir.path();
    }

    const style_case cases[] = {
        {"", locale_quoting_style, "a",
         "\xa1\xae"
         "a\xa1\xaf"},
        {"", locale_quoting_style, "a\xa1\xaf",
         "\xa1\xae"
         "a\\\xa1\xaf\xa1\xaf"},
        // The backslash inside the character is no backslash unit.
        {"", locale_quoting_style, "\x81\x5c", "\xa1\xae\x81\x5c\xa1\xaf"},
        {"", locale_quoting_style, "\x81", "\xa1\xae\\201\xa1\xaf"},
        {"", shell_escape_quoting_style, "\x81\x41", "\x81\x41"},
        {"", shell_escape_quoting_style, "\x81\x5c", "'\x81\x5c'"},
        {"", shell_escape_quoting_style, "a\x81\x60", "'a\x81\x60'"},
        {"", shell_escape_quoting_style, "\x81\x5b\x81\x5e\x81\x7c", "'\x81\x5b\x81\x5e\x81\x7c'"},
        {"", shell_escape_always_quoting_style, "it's\x81\x41", "\"it's\x81\x41\""},
        // Inside double quotes a byte-reading shell would take this grave accent as the
        // start of a command; single quotes keep it literal.
        {"", shell_escape_always_quoting_style, "it's\x81\x60", "'it'\\''s\x81\x60'"},
        {"", shell_escape_always_quoting_style, "\x81\n", "''$'\\201\\n'"},
        // A character cut off by the end of the text: each of its bytes is escaped,
        // the digit that could pass for a character of its own too.
        {"", locale_quoting_style, "\x81\x30", "\xa1\xae\\201\\060\xa1\xaf"},
        {"", locale_quoting_style,
         "a\x81\x30"
         "\x81",
         "\xa1\xae"
         "a\\201\\060\\201\xa1\xaf"},
        {"", shell_escape_always_quoting_style, "\x81\x30", "''$'\\201\\060'"},
        {"", shell_escape_quoting_style, "x\x81\x30", "'x'$'\\201\\060'"},
        // Complete, the four bytes are one printable character (U+00A5).
        {"", shell_escape_quoting_style, "\x81\x30\x84\x36", "\x81\x30\x84\x36"},
        {"", shell_escape_quoting_style, "\x81\x30\x84", "''$'\\201\\060\\204'"},
        // Every byte of a cut-off character is escaped in every style, also one that
        // would otherwise get the apostrophe's or the backslash's own rule.
        {"", shell_escape_quoting_style, "\x87\x30\x27", "''$'\\207\\060\\047'"},
        {"", locale_quoting_style, "\x87\x30\x27", "\xa1\xae\\207\\060\\047\xa1\xaf"},
        {"", shell_escape_quoting_style, "\xdd\x35\x5c", "''$'\\335\\065\\134'"},
        {"", locale_quoting_style, "\xdd\x35\x5c", "\xa1\xae\\335\\065\\134\xa1\xaf"},
        {"", c_quoting_style, "\xdd\x35\x5c", "\"\\335\\065\\134\""},
    };
    for (const style_case &c : cases)
        EXPECT_EQ(quote(c.style, c.text), c.expected)
            << quoting_style_names[c.style] << " of " << testing::PrintToString(c.text);
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

// A catalogue that translates the two mark ids wins over the character set.
TEST_F(quoting, catalogue_marks_win)
{
    REQUIRE_CATALOGUES();
    basalt_test::scratch_dir dir;
    // Translates the opening mark id, a grave accent, to U+00AB and the closing one, an
    // apostrophe, to U+00BB.
    basalt_test::compile_catalog(dir.path(), "de",
                                 "msgid \"`\"\nmsgstr \"\xc2\xab\"\n\nmsgid \"'\"\nmsgstr \"\xc2\xbb\"\n");
    // A null argument only asks for the current domain. The name is copied because the textdomain
    // call below may release the string that was returned.
    const std::string saved_domain = textdomain(nullptr);
    bindtextdomain("basalt", dir.path().c_str());
    textdomain("basalt");

    struct row {
        const char *locale;
        const char *language; // LANGUAGE, or null to leave it unset
        const char *text;
        const char *expected;
    };
    // Only the closing mark is escaped inside a text: U+00BB in the second row gets a backslash,
    // while the apostrophe in the first row stays plain. LANGUAGE outranks the locale's own
    // language, so en_US with "de" gets the German marks, but gettext ignores it in the C locale.
    // Some literals are split because a hex escape would otherwise swallow a following a or b.
    const row rows[] = {
        {"de_DE.UTF-8", nullptr, "a'b",
         "\xc2\xab"
         "a'b\xc2\xbb"},
        {"de_DE.UTF-8", nullptr,
         "a\xc2\xbb"
         "b",
         "\xc2\xab"
         "a\\\xc2\xbb"
         "b\xc2\xbb"},
        // Without a translation the character set decides again.
        {"en_US.UTF-8", nullptr, "x", LQ "x" RQ},
        {"en_US.UTF-8", "de", "x",
         "\xc2\xab"
         "x\xc2\xbb"},
        {"C", "de", "x", "'x'"},
    };
    for (const row &r : rows) {
        // A row without a language must remove the variable, or the value from an earlier row or
        // from the user's environment would choose the catalogue.
        if (r.language != nullptr)
            setenv("LANGUAGE", r.language, 1);
        else
            unsetenv("LANGUAGE");
        setlocale(LC_ALL, "C"); // a real change of locale, so that gettext looks again
        use_locale(r.locale);
        EXPECT_STREQ(quote_word(r.text), r.expected) << r.locale << " LANGUAGE=" << (r.language ? r.language : "");
        EXPECT_STREQ(quote_file_name("a b"), "'a b'") << "file names never use the marks";
    }
    // Environment and text domain belong to the whole process and TearDown does not reset them, so
    // later cases would otherwise get the marks of this catalogue.
    unsetenv("LANGUAGE");
    textdomain(saved_domain.c_str());
}

} // namespace
