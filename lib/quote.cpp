// SPDX-License-Identifier: MIT
// Quoting of texts for messages. The text is walked unit by unit (a byte in single-byte
// locales, a decoded character otherwise); what a unit turns into depends on the style.
// Results go to numbered slots, slot 0 backed by a static buffer so that the common
// case, one short name per message, never touches the allocator.
#include "quote.hpp"

#include "alloc.hpp"
#include "frame.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <langinfo.h>
#include <strings.h>
// The C header rather than <cuchar>: mbrtoc32 is the C library's either way, and not
// every C++ library ships the wrapper.
#include <uchar.h>

const char *const quoting_style_names[10] = {
    "literal", "shell",   "shell-always", "shell-escape", "shell-escape-always",
    "c",       "c-maybe", "escape",       "locale",       "clocale",
};

namespace
{

// Writes into a caller's buffer of `size` bytes while counting the full length, so
// that a caller whose buffer was too small learns how much it needs.
struct sink {
    char *buffer;
    size_t size;
    size_t length;

    void put(char c)
    {
        if (length < size)
            buffer[length] = c;
        ++length;
    }
    void put(const char *s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            put(s[i]);
    }
    void put(const char *s) { put(s, strlen(s)); }
};

// The C library counts these format characters as printable, yet they show nothing:
// two names differing only in a zero-width space would look the same in a message, and
// the direction overrides can reorder the rest of the line. They are escaped instead.
bool invisible_format_character(char32_t c)
{
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064)
           || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// One unit of the text: a character of the locale, or a lone byte that is not one.
struct unit {
    size_t bytes;
    bool printable;
};

// Walks the text unit by unit. In a multi-byte locale an invalid sequence gives up one
// byte as a non-printable unit and decoding starts afresh at the next byte. A sequence
// cut off by the end of the text is non-printable byte by byte to the end: its later
// bytes may look like characters of their own (a digit after a GB18030 lead byte), yet
// they belong to the broken one. Every style escapes those bytes alike, an apostrophe,
// a backslash or a closing mark among them too, so no style gives them its own rule.
struct unit_reader {
    const char *pos;
    const char *end;
    bool multibyte;
    bool broken_tail; // the rest of the text is an incomplete character
    mbstate_t state;

    unit_reader(const char *text, size_t length)
        : pos(text), end(text + length), multibyte(MB_CUR_MAX > 1), broken_tail(false), state()
    {
    }

    bool done() const { return pos >= end; }

    unit peek()
    {
        const unsigned char first = static_cast<unsigned char>(*pos);
        if (!multibyte)
            return {1, isprint(first) != 0};
        if (broken_tail)
            return {1, false};
        char32_t c;
        mbstate_t probe = state;
        size_t n = mbrtoc32(&c, pos, static_cast<size_t>(end - pos), &probe);
        if (n == static_cast<size_t>(-2))
            broken_tail = true;
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == static_cast<size_t>(-3)) {
            state = mbstate_t();
            return {1, false};
        }
        if (n == 0) // an embedded NUL of a text with an explicit length
            n = 1;
        state = probe;
        return {n, iswprint(static_cast<wint_t>(c)) != 0 && !invisible_format_character(c)};
    }
};

bool is_ascii_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void put_escapes(sink &out, const char *bytes, size_t n)
{
    static const char letters[] = "abtnvfr"; // the escapes of bytes 7 to 13
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out.put('\\');
        if (c >= '\a' && c <= '\r') {
            out.put(letters[c - '\a']);
        } else {
            out.put(static_cast<char>('0' + (c >> 6)));
            out.put(static_cast<char>('0' + ((c >> 3) & 7)));
            out.put(static_cast<char>('0' + (c & 7)));
        }
    }
}

// Bytes that a shell gives a meaning to wherever they stand.
bool shell_special(unsigned char c)
{
    return c != '\0' && strchr(" !\"$&'()*;<=>?[\\^`|", c) != nullptr;
}

// A byte that a shell reading bytes would act on even when it is the second or later
// byte of a character (possible in encodings such as GB18030 or BIG5).
bool special_as_later_byte(unsigned char c)
{
    return c != '\0' && strchr("[\\^`|", c) != nullptr;
}

bool has_special_later_byte(const char *bytes, size_t n)
{
    for (size_t i = 1; i < n; ++i)
        if (special_as_later_byte(static_cast<unsigned char>(bytes[i])))
            return true;
    return false;
}

bool is_extra(const uint32_t *extra, unsigned char c)
{
    return extra != nullptr && ((extra[c / 32] >> (c % 32)) & 1) != 0;
}

// What the shell styles need to know about the whole text before writing it.
struct shell_survey {
    bool needs_quoting;
    bool double_quotes_fit; // there is an apostrophe and nothing a double-quoted part would change
};

shell_survey survey_for_shell(const char *text, size_t length, const uint32_t *extra)
{
    shell_survey s = {length == 0, true};
    bool apostrophe = false;
    unit_reader r(text, length);
    while (!r.done()) {
        const char *at = r.pos;
        const unit u = r.peek();
        const unsigned char c = static_cast<unsigned char>(*at);
        bool quote = !u.printable;
        bool plain_in_double_quotes = u.printable;
        if (u.bytes == 1) {
            quote = quote || shell_special(c) || is_extra(extra, c) || ((c == '#' || c == '~') && at == text);
            if (c == '\'')
                apostrophe = true;
            else if (c < 0x80)
                plain_in_double_quotes = u.printable && (is_ascii_alnum(c) || strchr(" %+,-./:@]_", c) != nullptr);
        } else if (u.printable && has_special_later_byte(at, u.bytes)) {
            // Such a byte inside double quotes could start a command substitution or
            // an escape in a byte-oriented shell; only single quotes keep it inert.
            quote = true;
            plain_in_double_quotes = false;
        }
        s.needs_quoting = s.needs_quoting || quote;
        s.double_quotes_fit = s.double_quotes_fit && plain_in_double_quotes;
        r.pos += u.bytes;
    }
    s.double_quotes_fit = s.double_quotes_fit && apostrophe;
    return s;
}

// Single quotes around printable runs, $'...' parts around escapes, '\'' for each
// apostrophe. With escapes off (the plain shell styles) every byte stays as it is.
void put_single_quoted(sink &out, const char *text, size_t length, bool escapes)
{
    bool in_escape_part = false;
    out.put('\'');
    unit_reader r(text, length);
    while (!r.done()) {
        const char *at = r.pos;
        const unit u = r.peek();
        if (u.printable && u.bytes == 1 && *at == '\'') {
            out.put("'\\''");
            in_escape_part = false;
        } else if (u.printable || !escapes) {
            if (in_escape_part) {
                out.put("''");
                in_escape_part = false;
            }
            out.put(at, u.bytes);
        } else {
            if (!in_escape_part) {
                out.put("'$'");
                in_escape_part = true;
            }
            put_escapes(out, at, u.bytes);
        }
        r.pos += u.bytes;
    }
    out.put('\'');
}

void quote_for_shell(sink &out, const char *text, size_t length, const quote_settings &settings)
{
    const quoting_style style = settings.style;
    const bool always = style == shell_always_quoting_style || style == shell_escape_always_quoting_style;
    const bool escapes = style == shell_escape_quoting_style || style == shell_escape_always_quoting_style;
    const shell_survey s = survey_for_shell(text, length, settings.extra);
    if (!always && !s.needs_quoting) {
        out.put(text, length);
    } else if (escapes && s.double_quotes_fit) {
        out.put('"');
        out.put(text, length);
        out.put('"');
    } else {
        put_single_quoted(out, text, length, escapes);
    }
}

struct mark_pair {
    const char *left;
    const char *right;
};

// Between marks, with the right mark and backslashes escaped and non-printable units
// written as escapes.
void quote_with_marks(sink &out, const char *text, size_t length, mark_pair marks)
{
    const char *right = marks.right;
    const size_t right_length = strlen(right);
    out.put(marks.left);
    unit_reader r(text, length);
    while (!r.done()) {
        const char *at = r.pos;
        if (!r.broken_tail && right_length != 0 && static_cast<size_t>(r.end - at) >= right_length
            && memcmp(at, right, right_length) == 0) {
            out.put('\\');
            out.put(right, right_length);
            r.pos += right_length;
            r.state = mbstate_t();
            continue;
        }
        const unit u = r.peek();
        if (u.printable && u.bytes == 1 && *at == '\\')
            out.put("\\\\");
        else if (u.printable)
            out.put(at, u.bytes);
        else
            put_escapes(out, at, u.bytes);
        r.pos += u.bytes;
    }
    out.put(right);
}

// The C-string styles: backslash escapes, double quotes around for "c".
bool needs_c_escapes(const char *text, size_t length)
{
    unit_reader r(text, length);
    while (!r.done()) {
        const char *at = r.pos;
        const unit u = r.peek();
        if (!u.printable || (u.bytes == 1 && (*at == '"' || *at == '\\')))
            return true;
        r.pos += u.bytes;
    }
    return false;
}

void quote_c_like(sink &out, const char *text, size_t length, bool quotes)
{
    if (quotes)
        out.put('"');
    unit_reader r(text, length);
    while (!r.done()) {
        const char *at = r.pos;
        const unit u = r.peek();
        if (u.printable && u.bytes == 1 && (*at == '\\' || (quotes && *at == '"'))) {
            out.put('\\');
            out.put(*at);
        } else if (u.printable) {
            out.put(at, u.bytes);
        } else {
            put_escapes(out, at, u.bytes);
        }
        r.pos += u.bytes;
    }
    if (quotes)
        out.put('"');
}

} // namespace

const char *quote_mark(const char *msgid, quoting_style style)
{
    need_locale();
    const char *translation = gettext(msgid);
    if (translation != msgid)
        return translation;
    const bool left = msgid[0] == '`';
    const char *charset = nl_langinfo(CODESET);
    if (charset == nullptr)
        charset = "";
    if (strncasecmp(charset, "utf", 3) == 0 && strcmp(charset + 3, "-8") == 0)
        return left ? "\xe2\x80\x98" : "\xe2\x80\x99";
    if (strncasecmp(charset, "gb", 2) == 0 && strcmp(charset + 2, "18030") == 0)
        return left ? "\xa1\xae" : "\xa1\xaf";
    return style == clocale_quoting_style ? "\"" : "'";
}

size_t quote_into_buffer(char *buffer, size_t size, const char *text, size_t length, const quote_settings *settings)
{
    need_locale(); // what is printable, and the marks, depend on the locale
    if (length == SIZE_MAX)
        length = strlen(text);
    sink out = {buffer, size, 0};
    switch (settings->style) {
    case literal_quoting_style:
        out.put(text, length);
        break;
    case shell_quoting_style:
    case shell_always_quoting_style:
    case shell_escape_quoting_style:
    case shell_escape_always_quoting_style:
        quote_for_shell(out, text, length, *settings);
        break;
    case c_quoting_style:
        quote_c_like(out, text, length, true);
        break;
    case c_maybe_quoting_style:
        quote_c_like(out, text, length, needs_c_escapes(text, length));
        break;
    case escape_quoting_style:
        quote_c_like(out, text, length, false);
        break;
    case locale_quoting_style:
    case clocale_quoting_style: {
        // TRANSLATORS: the opening quotation mark around words in messages (German: „).
        const char *left = quote_mark(N_("`"), settings->style);
        // TRANSLATORS: the closing quotation mark around words in messages (German: “).
        const char *right = quote_mark(N_("'"), settings->style);
        quote_with_marks(out, text, length, {left, right});
        break;
    }
    case custom_quoting_style:
        if (settings->left_mark == nullptr || settings->right_mark == nullptr)
            abort();
        quote_with_marks(out, text, length, {settings->left_mark, settings->right_mark});
        break;
    default:
        abort();
    }
    if (out.length < size)
        buffer[out.length] = '\0';
    return out.length;
}

namespace
{

struct result_slot {
    size_t size;
    char *buffer;
};

// The numbered result slots of the run: slot 0 starts in a static buffer of its own, so
// that the common single-name message allocates nothing; a higher slot grows the table.
struct slot_table {
    char slot0_buffer[256];
    result_slot slot0;
    result_slot *slots; // &slot0 while there is only that one
    int count;
};

slot_table quoting_slots = {
    {}, {sizeof quoting_slots.slot0_buffer, quoting_slots.slot0_buffer}, &quoting_slots.slot0, 1};

void make_slot(int slot)
{
    slot_table &t = quoting_slots;
    ptrdiff_t count = t.count;
    const bool built_in = t.slots == &t.slot0;
    auto *table = static_cast<result_slot *>(
        grow_or_die(built_in ? nullptr : t.slots, &count, slot + 1 - count, INT_MAX, sizeof(result_slot)));
    if (built_in)
        table[0] = t.slot0;
    for (ptrdiff_t i = t.count; i < count; ++i)
        table[i] = {0, nullptr};
    t.slots = table;
    t.count = static_cast<int>(count);
}

} // namespace

char *quote_in_slot(int slot, const char *text, size_t length, const quote_settings *settings)
{
    const int saved_errno = errno;
    if (slot < 0 || slot == INT_MAX)
        abort();
    if (slot >= quoting_slots.count)
        make_slot(slot);
    result_slot &s = quoting_slots.slots[slot];
    size_t needed = quote_into_buffer(s.buffer, s.size, text, length, settings);
    if (needed >= s.size) {
        if (s.buffer != quoting_slots.slot0_buffer)
            free(s.buffer);
        s.size = needed + 1;
        s.buffer = static_cast<char *>(alloc_or_die(s.size));
        quote_into_buffer(s.buffer, s.size, text, length, settings);
    }
    errno = saved_errno;
    return s.buffer;
}

char *quote_name_in_slot(int slot, quoting_style style, const char *text)
{
    if (style == custom_quoting_style)
        abort();
    const quote_settings settings = {style, 0, {}, nullptr, nullptr};
    return quote_in_slot(slot, text, SIZE_MAX, &settings);
}

char *quote_file_name(const char *text)
{
    return quote_name_in_slot(0, shell_escape_always_quoting_style, text);
}

char *quote_file_name_n(int slot, const char *text)
{
    return quote_name_in_slot(slot, shell_escape_always_quoting_style, text);
}

char *quote_file_name_colon(const char *text)
{
    static const quote_settings colon_settings = {
        shell_escape_quoting_style, 0, {0, 1u << (':' % 32), 0, 0, 0, 0, 0, 0}, nullptr, nullptr};
    return quote_in_slot(0, text, SIZE_MAX, &colon_settings);
}

char *quote_word(const char *text)
{
    return quote_name_in_slot(0, locale_quoting_style, text);
}

char *quote_word_n(int slot, const char *text)
{
    return quote_name_in_slot(slot, locale_quoting_style, text);
}
