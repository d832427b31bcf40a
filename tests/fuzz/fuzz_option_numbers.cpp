// SPDX-License-Identifier: MIT
// Fuzz target: the numbers of install's option values. xstrtoumax (lib/xstrtol) in every
// base with a fuzzer-chosen list of suffix letters, id_from_number (lib/id_number) for a
// numeric owner or group, and an octal mode through compile_mode_spec and
// apply_mode_spec (lib/modespec), each against a reader written here that walks the
// digits itself and never calls the C library's conversions.
#include "fuzz_check.hpp"
#include "id_number.hpp"
#include "modespec.hpp"
#include "xstrtol.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

using fuzz_support::byte_reader;
using fuzz_support::shown;

namespace
{

struct reading {
    int result;      // the strtol_error bits
    size_t end;      // offset after the digits (0 when there are none)
    uintmax_t value; // meaningful unless result is LONGINT_INVALID
};

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

/// The checked reading of an unsigned number: white space, then no '-', an optional
/// '+', a 0x prefix in base 16 (and in base 0, which it makes hexadecimal; a leading 0
/// alone makes base 0 octal), digits below the base, an overflow saturating at the
/// largest value, and after the digits nothing or one of the suffix letters.
reading reference_read(const std::string &text, int base, const std::string &suffixes)
{
    size_t i = 0;
    while (i < text.size() && strchr(" \t\n\v\f\r", text[i]) != nullptr && text[i] != '\0')
        ++i;
    if (i < text.size() && text[i] == '-')
        return {LONGINT_INVALID, 0, 0};
    if (i < text.size() && text[i] == '+')
        ++i;
    auto hex_prefix = [&](size_t at) {
        return at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')
               && digit_value(text[at + 2]) < 16;
    };
    if (base == 0) {
        if (hex_prefix(i)) {
            base = 16;
            i += 2;
        } else {
            base = i < text.size() && text[i] == '0' ? 8 : 10;
        }
    } else if (base == 16 && hex_prefix(i)) {
        i += 2;
    }
    if (base < 2)
        return {LONGINT_INVALID, 0, 0};
    const size_t first = i;
    uintmax_t value = 0;
    bool overflow = false;
    for (; i < text.size() && digit_value(text[i]) < base; ++i) {
        const auto d = static_cast<uintmax_t>(digit_value(text[i]));
        if (value > (UINTMAX_MAX - d) / static_cast<uintmax_t>(base))
            overflow = true;
        else
            value = value * static_cast<uintmax_t>(base) + d;
    }
    if (i == first)
        return {LONGINT_INVALID, 0, 0};
    reading r{overflow ? LONGINT_OVERFLOW : LONGINT_OK, i, overflow ? UINTMAX_MAX : value};
    if (i < text.size() && suffixes.find(text[i]) == std::string::npos)
        r.result |= LONGINT_INVALID_SUFFIX_CHAR;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in{data, size};
    const uint8_t pick = in.byte();
    const int base = pick % 37;
    const size_t suffix_count = (pick >> 6) & 3;
    std::string suffixes;
    for (size_t k = 0; k < suffix_count; ++k)
        if (const char c = static_cast<char>(in.byte()); c != '\0')
            suffixes += c;
    std::string text = in.rest();
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    // xstrtoumax itself.
    const reading want = reference_read(text, base, suffixes);
    const uintmax_t untouched = 0x5a5a5a5a5a5a5a5a;
    uintmax_t value = untouched;
    char *end = nullptr;
    const int got = xstrtoumax(text.c_str(), &end, base, &value, suffix_count != 0 ? suffixes.c_str() : nullptr);
    FUZZ_CHECK(got == want.result, "xstrtoumax('%s', base %d, suffixes '%s') = %d, the reference gives %d",
               shown(text).c_str(), base, shown(suffixes).c_str(), got, want.result);
    if (want.result != LONGINT_INVALID) {
        FUZZ_CHECK(value == want.value && end == text.c_str() + want.end,
                   "xstrtoumax('%s', base %d): value %ju end %td, the reference gives %ju end %zu", shown(text).c_str(),
                   base, value, end - text.c_str(), want.value, want.end);
    } else {
        FUZZ_CHECK(value == untouched, "xstrtoumax('%s', base %d): an invalid text stored %ju", shown(text).c_str(),
                   base, value);
    }
    uintmax_t again = untouched;
    FUZZ_CHECK(xstrtoumax(text.c_str(), nullptr, base, &again, suffix_count != 0 ? suffixes.c_str() : nullptr) == got
                   && again == value,
               "xstrtoumax('%s', base %d) differs without an end pointer", shown(text).c_str(), base);

    // A numeric owner or group: base 0, no suffix, at most 2^32 - 1.
    const reading as_id = reference_read(text, 0, "");
    const bool id_ok = as_id.result == LONGINT_OK && as_id.value <= UINT32_MAX;
    uint32_t id = 77;
    FUZZ_CHECK(id_from_number(text.c_str(), &id) == id_ok && id == (id_ok ? as_id.value : 77),
               "id_from_number('%s') gives %u, the reference %s %ju", shown(text).c_str(), id,
               id_ok ? "accepts" : "refuses", as_id.value);

    // An octal mode: all octal digits, worth at most 07777, is exactly that mode for a
    // file, whatever its old mode and the file-creation mask.
    bool octal = !text.empty();
    uintmax_t mode = 0;
    for (char c : text) {
        octal = octal && c >= '0' && c <= '7';
        if (octal && mode <= 07777)
            mode = mode * 8 + static_cast<uintmax_t>(c - '0');
    }
    if (octal) {
        mode_step *steps = compile_mode_spec(text.c_str());
        FUZZ_CHECK((steps != nullptr) == (mode <= 07777), "mode '%s': %s", shown(text).c_str(),
                   steps != nullptr ? "accepted" : "refused");
        if (steps != nullptr) {
            const mode_t file = apply_mode_spec(04000 | 0644, false, 022, steps, nullptr);
            FUZZ_CHECK(file == mode, "mode '%s' gives %o for a file", shown(text).c_str(), file);
        }
        free(steps);
    }
    return 0;
}
