// SPDX-License-Identifier: MIT
// Fuzz target: quote_into_buffer in every named style, in the C locale and in a UTF-8
// locale. The returned length is the length of the result; a buffer of any smaller size
// gets the same length back, a prefix of the same result and no byte written past its
// end; styles that escape never let a control character or, in UTF-8, an invalid
// sequence through.
#include "fuzz_check.hpp"
#include "quote.hpp"

#include <clocale>
#include <cstring>
#include <cuchar>
#include <cwctype>
#include <vector>

using fuzz_support::byte_reader;
using fuzz_support::shown;

namespace
{

constexpr unsigned char guard = 0xa5;
constexpr size_t guard_bytes = 16;

// Switching locales is slow; only switch when the input asks for the other one.
void use_locale(bool utf8)
{
    static int current = -1;
    if (current == static_cast<int>(utf8))
        return;
    const char *name = utf8 ? "C.UTF-8" : "C";
    FUZZ_CHECK(setlocale(LC_ALL, name) != nullptr, "locale %s is missing", name);
    current = utf8;
}

// Styles that escape every non-printable unit: all but literal, shell and shell-always,
// which pass bytes through unchanged.
bool escaping_style(int style)
{
    return style >= shell_escape_quoting_style;
}

/// True when every character of s is valid and printable in the current (UTF-8) locale.
bool printable_utf8(const std::string &s)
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in{data, size};
    const quoting_style style = static_cast<quoting_style>(in.byte() % 10);
    const uint8_t flags = in.byte();
    const bool utf8 = flags & 1;
    const bool with_extra = flags & 2;
    const size_t small_pick = in.byte() | (in.byte() << 8);
    uint32_t extra[8] = {};
    if (with_extra)
        for (uint32_t &word : extra)
            word = static_cast<uint32_t>(in.byte()) << (in.byte() % 25);
    const std::string text = in.rest();
    use_locale(utf8);

    // The length alone: a zero-sized buffer is never written.
    unsigned char none[guard_bytes];
    memset(none, guard, sizeof none);
    const size_t length = quote_into_buffer(reinterpret_cast<char *>(none), 0, text.data(), text.size(), style, 0,
                                            with_extra ? extra : nullptr, nullptr, nullptr);
    for (unsigned char b : none)
        FUZZ_CHECK(b == guard, "style %d: a zero-sized buffer was written", style);

    // The whole result.
    std::vector<char> full(length + 1 + guard_bytes, static_cast<char>(guard));
    const size_t again = quote_into_buffer(full.data(), length + 1, text.data(), text.size(), style, 0,
                                           with_extra ? extra : nullptr, nullptr, nullptr);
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
    const size_t cut = quote_into_buffer(part.data(), small, text.data(), text.size(), style, 0,
                                         with_extra ? extra : nullptr, nullptr, nullptr);
    FUZZ_CHECK(cut == length, "style %d: length %zu with %zu bytes of room, %zu with enough", style, cut, small,
               length);
    FUZZ_CHECK(memcmp(part.data(), full.data(), small) == 0, "style %d: a short buffer got other bytes", style);
    for (size_t i = small; i < part.size(); ++i)
        FUZZ_CHECK(static_cast<unsigned char>(part[i]) == guard, "style %d: %zu-byte buffer overrun at %zu", style,
                   small, i);

    // Up to the terminator (length SIZE_MAX) is the same as the explicit length.
    const std::string upto_nul = text.substr(0, text.find('\0'));
    std::vector<char> by_nul(upto_nul.size() * 16 + 64);
    const size_t nul_length = quote_into_buffer(by_nul.data(), by_nul.size(), upto_nul.c_str(), SIZE_MAX, style, 0,
                                                with_extra ? extra : nullptr, nullptr, nullptr);
    std::vector<char> explicit_length(nul_length + 1);
    quote_into_buffer(explicit_length.data(), explicit_length.size(), upto_nul.data(), upto_nul.size(), style, 0,
                      with_extra ? extra : nullptr, nullptr, nullptr);
    FUZZ_CHECK(nul_length < by_nul.size() && strcmp(by_nul.data(), explicit_length.data()) == 0,
               "style %d: SIZE_MAX length differs", style);

    // What reaches a terminal: escaping styles show no control character, and in UTF-8
    // nothing that is not a valid printable character.
    if (escaping_style(style)) {
        if (utf8) {
            FUZZ_CHECK(printable_utf8(result), "style %d text '%s': result '%s' is not printable UTF-8", style,
                       shown(text).c_str(), shown(result).c_str());
        } else {
            for (unsigned char c : result)
                FUZZ_CHECK(c >= 32 && c < 127, "style %d text '%s': result '%s' has byte %u", style,
                           shown(text).c_str(), shown(result).c_str(), c);
        }
    }
    // The shell styles that always quote never give an empty or unquoted result.
    if (style == shell_always_quoting_style || style == shell_escape_always_quoting_style)
        FUZZ_CHECK(length >= 2 && (result[0] == '\'' || result[0] == '"'), "style %d: result '%s' not quoted", style,
                   shown(result).c_str());
    return 0;
}
