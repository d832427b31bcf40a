// SPDX-License-Identifier: MIT
// Fuzz target: quote_into_buffer in every named style, in the C locale, a UTF-8 locale
// and a GB18030 locale (built with localedef when the run starts). The returned length
// is the length of the result; a buffer of any smaller size gets the same length back, a
// prefix of the same result and no byte written past its end; styles that escape never
// let a control character or, in a multibyte locale, an invalid sequence through; and the
// two shell-escape styles decode, read the way a shell reads one word, back to exactly
// the bytes that were quoted.
#include "fuzz_check.hpp"
#include "quote.hpp"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <uchar.h> // not <cuchar>, which not every C++ library ships
#include <vector>

using fuzz_support::byte_reader;
using fuzz_support::shown;

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace
{

constexpr unsigned char guard = 0xa5;
constexpr size_t guard_bytes = 16;

enum which_locale { LOCALE_C, LOCALE_UTF8, LOCALE_GB18030 };

locale_t locales[3];

// zh_CN.GB18030 from the directory BASALT_FUZZ_LOCPATH names, when it is there (the
// fuzz runner builds it once for all processes); else built with localedef into a
// scratch directory, so the machine needs no generated locale.
locale_t load_gb18030()
{
    // The C library keeps the search path it parses from LOCPATH for good: that is no
    // leak of the code under test.
    auto load_from = [](const char *dir) {
        if (__lsan_disable != nullptr)
            __lsan_disable();
        setenv("LOCPATH", dir, 1);
        locale_t loaded = newlocale(LC_ALL_MASK, "zh_CN.GB18030", nullptr);
        unsetenv("LOCPATH");
        if (__lsan_enable != nullptr)
            __lsan_enable();
        return loaded;
    };
    const char *prepared = getenv("BASALT_FUZZ_LOCPATH");
    if (prepared != nullptr)
        if (locale_t loaded = load_from(prepared))
            return loaded;
    char dir[] = "/tmp/fuzz_quote.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return nullptr;
    const std::string command =
        std::string("/usr/bin/localedef -i zh_CN -f GB18030 '") + dir + "/zh_CN.GB18030' >/dev/null 2>&1";
    locale_t loaded = system(command.c_str()) == 0 ? load_from(dir) : nullptr;
    const std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str()) != 0)
        dprintf(2, "fuzz_quote: could not remove %s\n", dir);
    return loaded;
}

// The three locales, loaded before the first input. Where GB18030 cannot be had its
// inputs run in UTF-8 instead, except under CI, where that is a failure.
void load_locales()
{
    locales[LOCALE_C] = newlocale(LC_ALL_MASK, "C", nullptr);
    locales[LOCALE_UTF8] = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    FUZZ_CHECK(locales[LOCALE_C] != nullptr && locales[LOCALE_UTF8] != nullptr, "locale C or C.UTF-8 missing");
    locales[LOCALE_GB18030] = load_gb18030();
    FUZZ_CHECK(locales[LOCALE_GB18030] != nullptr || getenv("CI") == nullptr,
               "zh_CN.GB18030 could not be built with localedef");
    if (locales[LOCALE_GB18030] == nullptr)
        locales[LOCALE_GB18030] = locales[LOCALE_UTF8];
}

// Each input runs in the locale it asks for, through uselocale (cheap to switch).
void use_locale(which_locale which)
{
    uselocale(locales[which]);
}

// The bytes a shell acts on outside quotes: those the quoting must never leave bare.
bool shell_special(unsigned char c)
{
    return c < 32 || c == 127 || strchr(" !\"$&'()*;<=>?[\\^`|", c) != nullptr;
}

/// Reads quoted as a shell reads one word: bare bytes, '...' parts, backslash escapes,
/// "..." parts (which here must hold nothing a shell expands) and $'...' parts with the
/// escapes \a \b \t \n \v \f \r \\ \' \" and up to three octal digits. False when it is
/// not one well-formed word: an unclosed part, an unknown escape, a bare byte a shell
/// would act on, or "#" or "~" at the start.
bool shell_decode(const std::string &quoted, std::string *out)
{
    out->clear();
    if (!quoted.empty() && (quoted[0] == '#' || quoted[0] == '~'))
        return false;
    size_t i = 0;
    const size_t n = quoted.size();
    while (i < n) {
        const char c = quoted[i];
        if (c == '\'') {
            const size_t close = quoted.find('\'', i + 1);
            if (close == std::string::npos)
                return false;
            out->append(quoted, i + 1, close - i - 1);
            i = close + 1;
        } else if (c == '"') {
            const size_t close = quoted.find('"', i + 1);
            if (close == std::string::npos)
                return false;
            const std::string inside = quoted.substr(i + 1, close - i - 1);
            if (inside.find_first_of("$`\\") != std::string::npos)
                return false;
            *out += inside;
            i = close + 1;
        } else if (c == '\\') {
            if (i + 1 >= n)
                return false;
            *out += quoted[i + 1];
            i += 2;
        } else if (c == '$' && i + 1 < n && quoted[i + 1] == '\'') {
            for (i += 2;;) {
                if (i >= n)
                    return false;
                const char d = quoted[i];
                if (d == '\'') {
                    ++i;
                    break;
                }
                if (d != '\\') {
                    *out += d;
                    ++i;
                    continue;
                }
                if (i + 1 >= n)
                    return false;
                const char e = quoted[i + 1];
                i += 2;
                const char *escapes = "a\ab\bt\tn\nv\vf\fr\r\\\\''\"\"";
                const char *found = e != '\0' ? strchr(escapes, e) : nullptr;
                if (found != nullptr && (found - escapes) % 2 == 0) {
                    *out += found[1];
                } else if (e >= '0' && e <= '7') {
                    unsigned value = static_cast<unsigned>(e - '0');
                    for (int k = 0; k < 2 && i < n && quoted[i] >= '0' && quoted[i] <= '7'; ++k, ++i)
                        value = value * 8 + static_cast<unsigned>(quoted[i] - '0');
                    *out += static_cast<char>(value & 0xff);
                } else {
                    return false;
                }
            }
        } else {
            if (shell_special(static_cast<unsigned char>(c)))
                return false;
            *out += c;
            ++i;
        }
    }
    return true;
}

// Styles that escape every non-printable unit: all but literal, shell and shell-always,
// which pass bytes through unchanged.
bool escaping_style(int style)
{
    return style >= shell_escape_quoting_style;
}

/// True when every character of s is valid and printable in the current (multibyte)
/// locale.
bool printable_multibyte(const std::string &s)
{
    std::mbstate_t state{};
    const char *p = s.data(), *end = s.data() + s.size();
    while (p < end) {
        char32_t c;
        size_t n = mbrtoc32(&c, p, static_cast<size_t>(end - p), &state);
        if (n == 0 || n > static_cast<size_t>(end - p))
            return false;
        if (!iswprint(static_cast<wint_t>(c)))
            return false;
        p += n;
    }
    return true;
}

/// How quoting shows one byte that is no printable unit.
std::string byte_escape(unsigned char c)
{
    const char *letters = "abtnvfr";
    if (c >= 7 && c <= 13)
        return std::string("\\") + letters[c - 7];
    char octal[8];
    snprintf(octal, sizeof octal, "\\%03o", c);
    return octal;
}

/// The bytes at the end of text that begin a character the text ends before completing,
/// read the way quoting reads it (an invalid byte is skipped alone); empty when there
/// are none.
std::string incomplete_tail(const std::string &text)
{
    std::mbstate_t state{};
    size_t at = 0;
    while (at < text.size()) {
        char32_t c;
        const size_t left = text.size() - at;
        const size_t n = mbrtoc32(&c, text.data() + at, left, &state);
        if (n == static_cast<size_t>(-2))
            return text.substr(at);
        if (n == static_cast<size_t>(-1) || n == 0 || n > left) {
            state = {};
            ++at;
        } else {
            at += n;
        }
    }
    return {};
}

// One unit of a text as the quoting rules read it: a byte in the C locale, else a decoded
// character; an invalid byte is a unit of its own, and every byte from the start of a
// character the text ends inside is one too. Invisible format characters (zero-width
// spaces and joiners, direction marks and overrides, the byte-order mark) count as not
// printable, as the quoting contract says.
struct text_unit {
    size_t at;
    size_t bytes;
    bool printable;
};

std::vector<text_unit> units_of(const std::string &text, bool multibyte)
{
    std::vector<text_unit> units;
    for (size_t at = 0; at < text.size();) {
        const unsigned char first = static_cast<unsigned char>(text[at]);
        if (!multibyte) {
            units.push_back({at, 1, first >= 32 && first < 127});
            ++at;
            continue;
        }
        std::mbstate_t state{};
        char32_t c;
        const size_t n = mbrtoc32(&c, text.data() + at, text.size() - at, &state);
        if (n == static_cast<size_t>(-2)) {
            for (; at < text.size(); ++at)
                units.push_back({at, 1, false});
            break;
        }
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-3) || n == 0) {
            units.push_back({at, 1, false});
            ++at;
            continue;
        }
        const bool invisible = (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
                               || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
        units.push_back({at, n, iswprint(static_cast<wint_t>(c)) != 0 && !invisible});
        at += n;
    }
    return units;
}

/// What the two shell-escape styles must give, built from the rules alone: the text as
/// it is when nothing in it needs quoting (shell-escape only), the text in double quotes
/// when it has an apostrophe and nothing else that double quotes would not keep inert,
/// else single-quoted parts, $'...' parts for the units that are not printable and \'
/// for each apostrophe.
std::string shell_escape_reference(const std::string &text, bool always, const uint32_t *extra, bool multibyte)
{
    const std::vector<text_unit> units = units_of(text, multibyte);
    auto later_byte_special = [&](const text_unit &u) {
        for (size_t i = 1; i < u.bytes; ++i)
            if (strchr("[\\^`|", text[u.at + i]) != nullptr)
                return true;
        return false;
    };
    bool needs = text.empty(), apostrophe = false, double_fits = true;
    for (const text_unit &u : units) {
        const unsigned char c = static_cast<unsigned char>(text[u.at]);
        if (u.bytes == 1) {
            const bool extra_byte = extra != nullptr && ((extra[c / 32] >> (c % 32)) & 1) != 0;
            needs = needs || !u.printable || shell_special(c) || extra_byte || ((c == '#' || c == '~') && u.at == 0);
            apostrophe = apostrophe || (u.printable && c == '\'');
            const bool keeps = u.printable
                               && (c >= 0x80 || c == '\'' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')
                                   || (c >= 'A' && c <= 'Z') || strchr(" %+,-./:@]_", c) != nullptr);
            double_fits = double_fits && keeps;
        } else {
            needs = needs || !u.printable || later_byte_special(u);
            double_fits = double_fits && u.printable && !later_byte_special(u);
        }
    }
    if (!always && !needs)
        return text;
    if (apostrophe && double_fits)
        return '"' + text + '"';
    std::string r = "'";
    bool escape_part = false;
    for (const text_unit &u : units) {
        if (u.printable && u.bytes == 1 && text[u.at] == '\'') {
            r += "'\\''";
            escape_part = false;
        } else if (u.printable) {
            if (escape_part)
                r += "''";
            escape_part = false;
            r.append(text, u.at, u.bytes);
        } else {
            if (!escape_part)
                r += "'$'";
            escape_part = true;
            for (size_t i = 0; i < u.bytes; ++i)
                r += byte_escape(static_cast<unsigned char>(text[u.at + i]));
        }
    }
    return r + "'";
}

/// Reads a result of the mark styles back, character by character: it must be the left
/// mark, then units and escapes, then the right mark. Inside, the right mark may stand
/// only right after a backslash (its escape); a backslash starts \\, an escaped mark, one
/// of \a \b \t \n \v \f \r or three octal digits. False, with *why set, when the result
/// is not of that form; else *out is what it stands for.
bool marks_decode(const std::string &result, const std::string &left, const std::string &right, bool multibyte,
                  std::string *out, const char **why)
{
    out->clear();
    if (result.size() < left.size() + right.size() || result.compare(0, left.size(), left) != 0
        || result.compare(result.size() - right.size(), right.size(), right) != 0) {
        *why = "not between the marks";
        return false;
    }
    const std::string inside = result.substr(left.size(), result.size() - left.size() - right.size());
    const std::vector<text_unit> units = units_of(inside, multibyte);
    for (size_t k = 0; k < units.size(); ++k) {
        const text_unit &u = units[k];
        if (inside.compare(u.at, right.size(), right) == 0) {
            *why = "a closing mark inside without a backslash";
            return false;
        }
        if (u.bytes != 1 || inside[u.at] != '\\') {
            out->append(inside, u.at, u.bytes);
            continue;
        }
        const size_t next = u.at + 1;
        if (inside.compare(next, right.size(), right) == 0 && next + right.size() <= inside.size()) {
            *out += right;
            while (k + 1 < units.size() && units[k + 1].at < next + right.size())
                ++k;
            if (k + 1 < units.size() && units[k + 1].at != next + right.size()) {
                *why = "an escaped mark that ends inside a character";
                return false;
            }
            continue;
        }
        if (next >= inside.size()) {
            *why = "a backslash at the end";
            return false;
        }
        const char e = inside[next];
        const char *letter = strchr("abtnvfr", e);
        size_t used = 1;
        if (e == '\\') {
            *out += '\\';
        } else if (e != '\0' && letter != nullptr) {
            *out += static_cast<char>(7 + (letter - "abtnvfr"));
        } else if (next + 3 <= inside.size() && inside[next] >= '0' && inside[next] <= '3' && inside[next + 1] >= '0'
                   && inside[next + 1] <= '7' && inside[next + 2] >= '0' && inside[next + 2] <= '7') {
            *out +=
                static_cast<char>((inside[next] - '0') * 64 + (inside[next + 1] - '0') * 8 + (inside[next + 2] - '0'));
            used = 3;
        } else {
            *why = "an unknown escape";
            return false;
        }
        // The escape's characters are ASCII, so they are units of their own.
        while (k + 1 < units.size() && units[k + 1].at < next + used)
            ++k;
    }
    return true;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    load_locales();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in{data, size};
    const quoting_style style = static_cast<quoting_style>(in.byte() % 10);
    const uint8_t flags = in.byte();
    which_locale where = flags & 4 ? LOCALE_GB18030 : flags & 1 ? LOCALE_UTF8 : LOCALE_C;
    const bool with_extra = flags & 2;
    const size_t small_pick = in.byte() | (in.byte() << 8);
    quote_settings settings = {style, 0, {}, nullptr, nullptr};
    if (with_extra)
        for (uint32_t &word : settings.extra)
            word = static_cast<uint32_t>(in.byte()) << (in.byte() % 25);
    const std::string text = in.rest();
    use_locale(where);
    if (locales[LOCALE_GB18030] == locales[LOCALE_UTF8])
        where = where == LOCALE_GB18030 ? LOCALE_UTF8 : where; // GB18030 could not be built

    // The length alone: a zero-sized buffer is never written.
    unsigned char none[guard_bytes];
    memset(none, guard, sizeof none);
    const size_t length = quote_into_buffer(reinterpret_cast<char *>(none), 0, text.data(), text.size(), &settings);
    for (unsigned char b : none)
        FUZZ_CHECK(b == guard, "style %d: a zero-sized buffer was written", style);

    // The whole result.
    std::vector<char> full(length + 1 + guard_bytes, static_cast<char>(guard));
    const size_t again = quote_into_buffer(full.data(), length + 1, text.data(), text.size(), &settings);
    FUZZ_CHECK(again == length, "style %d: length %zu, then %zu", style, length, again);
    FUZZ_CHECK(full[length] == '\0', "style %d: no terminator", style);
    for (size_t i = length + 1; i < full.size(); ++i)
        FUZZ_CHECK(static_cast<unsigned char>(full[i]) == guard, "style %d: written past the terminator", style);
    const std::string result(full.data(), length);
    const bool text_has_nul = text.find('\0') != std::string::npos;
    if (escaping_style(style) || !text_has_nul)
        FUZZ_CHECK(strlen(full.data()) == length, "style %d text '%s': strlen %zu, length %zu", style,
                   shown(text).c_str(), strlen(full.data()), length);

    // A buffer that is too small: same length, a prefix of the result, nothing beyond.
    const size_t small = small_pick % (length + 1);
    std::vector<char> part(small + guard_bytes, static_cast<char>(guard));
    const size_t cut = quote_into_buffer(part.data(), small, text.data(), text.size(), &settings);
    FUZZ_CHECK(cut == length, "style %d: length %zu with %zu bytes of room, %zu with enough", style, cut, small,
               length);
    FUZZ_CHECK(memcmp(part.data(), full.data(), small) == 0, "style %d: a short buffer got other bytes", style);
    for (size_t i = small; i < part.size(); ++i)
        FUZZ_CHECK(static_cast<unsigned char>(part[i]) == guard, "style %d: %zu-byte buffer overrun at %zu", style,
                   small, i);

    // Up to the terminator (length SIZE_MAX) is the same as the explicit length.
    const std::string upto_nul = text.substr(0, text.find('\0'));
    std::vector<char> by_nul(upto_nul.size() * 16 + 64);
    const size_t nul_length = quote_into_buffer(by_nul.data(), by_nul.size(), upto_nul.c_str(), SIZE_MAX, &settings);
    std::vector<char> explicit_length(nul_length + 1);
    quote_into_buffer(explicit_length.data(), explicit_length.size(), upto_nul.data(), upto_nul.size(), &settings);
    FUZZ_CHECK(nul_length < by_nul.size() && strcmp(by_nul.data(), explicit_length.data()) == 0,
               "style %d: SIZE_MAX length differs", style);

    // What reaches a terminal: escaping styles show no control character, and in a
    // multibyte locale nothing that is not a valid printable character.
    if (escaping_style(style)) {
        if (where != LOCALE_C) {
            FUZZ_CHECK(printable_multibyte(result), "style %d locale %d text '%s': result '%s' is not printable", style,
                       where, shown(text).c_str(), shown(result).c_str());
        } else {
            for (unsigned char c : result)
                FUZZ_CHECK(c >= 32 && c < 127, "style %d text '%s': result '%s' has byte %u", style,
                           shown(text).c_str(), shown(result).c_str(), c);
        }
    }
    // A shell reads the shell-escape forms back as the very bytes quoted, and the form is
    // the one the rules choose: bare, double quotes, or single-quoted parts.
    if (style == shell_escape_quoting_style || style == shell_escape_always_quoting_style) {
        std::string decoded;
        FUZZ_CHECK(shell_decode(result, &decoded) && decoded == text,
                   "style %d locale %d text '%s': result '%s' decodes to '%s'", style, where, shown(text).c_str(),
                   shown(result).c_str(), shown(decoded).c_str());
        const std::string expected = shell_escape_reference(text, style == shell_escape_always_quoting_style,
                                                            with_extra ? settings.extra : nullptr, where != LOCALE_C);
        FUZZ_CHECK(result == expected, "style %d locale %d text '%s': result '%s', the rules give '%s'", style, where,
                   shown(text).c_str(), shown(result).c_str(), shown(expected).c_str());
    }
    // The mark styles: read character by character, a closing mark inside stands only
    // after a backslash, and the result reads back as the text.
    if (style == locale_quoting_style || style == clocale_quoting_style) {
        const bool c_marks = where == LOCALE_C;
        const std::string left = c_marks                ? (style == clocale_quoting_style ? "\"" : "'")
                                 : where == LOCALE_UTF8 ? "\xe2\x80\x98"
                                                        : "\xa1\xae";
        const std::string right = c_marks                ? (style == clocale_quoting_style ? "\"" : "'")
                                  : where == LOCALE_UTF8 ? "\xe2\x80\x99"
                                                         : "\xa1\xaf";
        std::string decoded;
        const char *why = "";
        FUZZ_CHECK(marks_decode(result, left, right, where != LOCALE_C, &decoded, &why) && decoded == text,
                   "style %d locale %d text '%s': result '%s' (%s) reads back as '%s'", style, where,
                   shown(text).c_str(), shown(result).c_str(), why, shown(decoded).c_str());
    }
    // Every byte of a character left incomplete at the end is escaped on its own, also
    // those that would be a printable character by themselves.
    if (where != LOCALE_C && !with_extra
        && (style == shell_escape_quoting_style || style == shell_escape_always_quoting_style
            || style == locale_quoting_style)) {
        const std::string tail = incomplete_tail(text);
        std::string escaped;
        for (unsigned char c : tail)
            escaped += byte_escape(c);
        const std::string close =
            style == locale_quoting_style ? (where == LOCALE_UTF8 ? "\xe2\x80\x99" : "\xa1\xaf") : "'";
        FUZZ_CHECK(tail.empty() || ends_with(result, escaped + close),
                   "style %d locale %d text '%s': result '%s' does not end with the escapes '%s' of its incomplete "
                   "last character",
                   style, where, shown(text).c_str(), shown(result).c_str(), shown(escaped).c_str());
    }
    // The shell styles that always quote never give an empty or unquoted result.
    if (style == shell_always_quoting_style || style == shell_escape_always_quoting_style)
        FUZZ_CHECK(length >= 2 && (result[0] == '\'' || result[0] == '"'), "style %d: result '%s' not quoted", style,
                   shown(result).c_str());
    return 0;
}
