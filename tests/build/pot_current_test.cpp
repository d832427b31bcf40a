// SPDX-License-Identifier: MIT
// The committed catalogue template, po/basalt.pot, holds exactly the messages the sources
// mark for translation today, and every translation in po/ covers that template. The
// template is regenerated into a scratch file with the very command of the build's pot
// target; the comparison is by message (context, id and plural id), so the header, the
// creation date and the source references may differ freely.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace basalt_test;

namespace
{

// One catalogue entry as parse_po collects it. translations holds one string for each msgstr line
// in file order, so a plain message has one and a message with plural forms has one per form. An
// empty vector means no msgstr was read, which the coverage test tells apart from an msgstr that
// is present but empty.
struct po_message {
    std::string context, id, plural;
    std::vector<std::string> translations;
    bool fuzzy = false;
};

// The text of one quoted PO string, escapes resolved.
std::string unquote(const std::string &quoted)
{
    std::string out;
    // Taking the outermost quotes lets callers pass the whole line, keyword included: msgstr[0]
    // "a" gives a. With no quote, or a single one, find and rfind leave end <= begin and the
    // result is empty.
    size_t begin = quoted.find('"'), end = quoted.rfind('"');
    if (begin == std::string::npos || end <= begin)
        return out;
    for (size_t i = begin + 1; i < end; ++i) {
        // A backslash directly before the closing quote has no partner inside the string, so it is
        // copied as it stands instead of reading the quote as its escape.
        if (quoted[i] != '\\' || i + 1 == end) {
            out += quoted[i];
            continue;
        }
        switch (char c = quoted[++i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        // This covers \" and \\, which stand for the second character itself.
        default:
            out += c;
            break;
        }
    }
    return out;
}

bool starts_with(const std::string &line, const char *prefix)
{
    // Searching backwards from position 0 can match at the start alone, so the rest of the line is
    // not scanned.
    return line.rfind(prefix, 0) == 0;
}

// The messages of a PO or POT text, the header entry (empty id) included; obsolete
// entries ("#~") are left out.
std::vector<po_message> parse_po(const std::string &text)
{
    std::vector<po_message> messages;
    po_message current;
    bool open = false, translated = false, next_fuzzy = false;
    // Points at the string inside current that a following bare quoted line extends. It must be
    // reset whenever current is replaced and set again after each push_back, which may move the
    // translations.
    std::string *field = nullptr;
    auto finish = [&] {
        if (open)
            messages.push_back(current);
        current = po_message{};
        open = translated = false;
        field = nullptr;
    };
    auto begin = [&] {
        // A msgctxt or msgid after an msgstr starts a new message. After a msgctxt alone the
        // message is still untranslated, so the msgid joins it and context and id end up in one
        // entry.
        if (open && translated)
            finish();
        if (!open) {
            // The flag comment comes before its message, so it waits in next_fuzzy and is cleared
            // here; otherwise it would mark the following message too.
            current.fuzzy = next_fuzzy;
            next_fuzzy = false;
            open = true;
        }
    };
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (starts_with(line, "#")) {
            // A comment after an msgstr belongs to the next message, so the finished one is stored
            // before the flags are read. Obsolete entries also start with "#" and so add no text.
            if (open && translated)
                finish();
            if (starts_with(line, "#,") && line.find("fuzzy") != std::string::npos)
                next_fuzzy = true;
            field = nullptr;
        } else if (starts_with(line, "msgctxt ")) {
            begin();
            current.context = unquote(line);
            field = &current.context;
        } else if (starts_with(line, "msgid_plural ")) {
            current.plural = unquote(line);
            field = &current.plural;
        } else if (starts_with(line, "msgid ")) {
            begin();
            current.id = unquote(line);
            // An id split over lines, such as "" then "two " then "lines\n", is joined through
            // this pointer.
            field = &current.id;
        } else if (starts_with(line, "msgstr")) {
            current.translations.push_back(unquote(line));
            field = &current.translations.back();
            translated = true;
        } else if (starts_with(line, "\"") && field != nullptr) {
            *field += unquote(line);
        }
    }
    // The last message has no successor to close it, so it is stored here.
    finish();
    return messages;
}

// What identifies a message to the catalogue tools.
std::string key_of(const po_message &m)
{
    // Context ctx, id one and plural many give ctx, \x04, one, NUL, many. The NUL is added as a
    // char because a C string would end at it. Without a context the key starts with \x04, which
    // shown() relies on to drop the separator.
    return m.context + '\x04' + m.id + (m.plural.empty() ? "" : '\0' + m.plural);
}

// A key as a reader knows it: the context (when there is one) before a "|".
std::string shown(const std::string &key)
{
    std::string out;
    for (char c : key.substr(key[0] == '\x04' ? 1 : 0))
        out += c == '\n' ? std::string("\\n") : c == '\x04' ? std::string("|") : std::string(1, c);
    return "\"" + out + "\"";
}

std::map<std::string, po_message> messages_of(const std::string &path)
{
    std::map<std::string, po_message> by_key;
    // The header entry has an empty id and is skipped, so its differences don't count. If a key
    // occurs twice, the later message replaces the earlier.
    for (const po_message &m : parse_po(read_file(path)))
        if (!m.id.empty())
            by_key[key_of(m)] = m;
    return by_key;
}

const char *const regenerate_hint = "regenerate with: ninja -C build update-po (then translate what is new)";

} // namespace

TEST(catalogue_template, parser_reads_continuations_contexts_plurals_and_flags)
{
    // The doubled backslashes put the two characters \n into the PO text, which unquote must turn
    // into a newline. The second message has an empty first id line yet isn't taken for the
    // header, and the third has no flag line, which shows that fuzzy doesn't carry over.
    const std::string text = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                             "#: a.cpp:1\n#, fuzzy, c-format\nmsgid \"\"\n\"two \"\n\"lines\\n\"\nmsgstr \"x\"\n\n"
                             "msgctxt \"ctx\"\nmsgid \"one\"\nmsgid_plural \"many\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n"
                             "#~ msgid \"gone\"\n#~ msgstr \"weg\"\n";
    std::vector<po_message> m = parse_po(text);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].id, "");
    EXPECT_EQ(m[1].id, "two lines\n");
    EXPECT_TRUE(m[1].fuzzy);
    EXPECT_EQ(m[1].translations, std::vector<std::string>{"x"});
    EXPECT_EQ(m[2].context, "ctx");
    EXPECT_EQ(m[2].plural, "many");
    EXPECT_FALSE(m[2].fuzzy);
    EXPECT_EQ(m[2].translations, (std::vector<std::string>{"a", "b"}));
}

TEST(catalogue_template, committed_template_holds_exactly_the_marked_messages)
{
    REQUIRE_TOOLS("/usr/bin/cmake", "/usr/bin/xgettext");
    scratch_dir dir;
    // cmake needs the -D definitions before -P for the script to see them.
    run_result r =
        package_test::run_tool("",
                               {"/usr/bin/cmake", "-DSOURCE_DIR=" + source_dir(), "-DOUTPUT=" + dir / "basalt.pot",
                                "-P", source_dir() + "/cmake/basalt_pot.cmake"},
                               {"PATH=/usr/bin:/bin", "LC_ALL=C"});
    ASSERT_TOOL_OK(r);
    const auto fresh = messages_of(dir / "basalt.pot");
    const auto committed = messages_of(source_dir() + "/po/basalt.pot");
    // Two empty maps would pass both loops below without comparing anything.
    ASSERT_FALSE(fresh.empty());
    // The two loops check both directions. A reworded message is reported twice: its new text as
    // lacking, its old text as left over.
    for (const auto &[key, m] : fresh)
        EXPECT_TRUE(committed.count(key)) << "po/basalt.pot lacks " << shown(key) << "; " << regenerate_hint;
    for (const auto &[key, m] : committed)
        EXPECT_TRUE(fresh.count(key)) << "po/basalt.pot still has " << shown(key)
                                      << ", which no source marks any more; " << regenerate_hint;
}

TEST(catalogue_template, every_translation_covers_the_template)
{
    const auto wanted = messages_of(source_dir() + "/po/basalt.pot");
    ASSERT_FALSE(wanted.empty());
    std::vector<std::string> translations;
    for (const std::string &lang : package_test::translated_languages())
        translations.push_back(source_dir() + "/po/" + lang + ".po");
    // Without this, a po/ directory with no .po file would let the loop below pass unrun.
    ASSERT_FALSE(translations.empty()) << "no translations in po/";
    for (const std::string &path : translations) {
        const std::string text = read_file(path);
        EXPECT_NE(text.find("charset=UTF-8"), std::string::npos) << path << " is not declared UTF-8";
        const auto have = messages_of(path);
        for (const auto &[key, m] : wanted) {
            auto found = have.find(key);
            if (found == have.end()) {
                ADD_FAILURE() << path << " lacks " << shown(key) << "; " << regenerate_hint;
                continue;
            }
            // The GNU tools leave fuzzy entries out of a compiled catalogue by default, so such a
            // message would appear untranslated.
            EXPECT_FALSE(found->second.fuzzy) << path << ": fuzzy translation of " << shown(key);
            EXPECT_FALSE(found->second.translations.empty()) << path << ": no translation of " << shown(key);
            // Each plural form counts: a filled msgstr[0] beside an empty msgstr[1] still fails.
            for (const std::string &t : found->second.translations)
                EXPECT_FALSE(t.empty()) << path << ": empty translation of " << shown(key);
        }
        for (const auto &[key, m] : have)
            EXPECT_TRUE(wanted.count(key)) << path << " translates " << shown(key) << ", which the template lacks";
    }
}
