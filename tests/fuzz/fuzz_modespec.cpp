// SPDX-License-Identifier: MIT
// Fuzz target: mode specifications. Any text either is refused or compiles to a list
// whose application, to a file or a directory and from any starting mode, stays within
// the twelve mode bits and changes no bit outside the mask it reports. A reference
// written here reads the text on its own (clauses, who-letters, operators, permissions
// with X, copies of a class, octal numbers) and applies it as it reads: it must refuse
// the same texts and give the same mode and mask for every start and file-creation mask.
#include "fuzz_check.hpp"
#include "modespec.hpp"

#include <cstring>

using fuzz_support::byte_reader;
using fuzz_support::shown;

namespace
{

struct reference_outcome {
    bool valid;
    mode_t mode;
    mode_t mask;
};

// The state of one application of a text: the mode built so far and the bits set so far.
struct reference_state {
    mode_t mode;
    mode_t mask;
    bool directory;
    mode_t umask_value;

    // One action: op with the bits it names; who is 0 when the clause had no who-letters.
    void act(char op, mode_t who, mode_t bits, mode_t mentioned)
    {
        // A directory's set-user-ID and set-group-ID bits stay unless the action names them
        // (through its who-letters and its permissions both, or permissions alone).
        const mode_t omit = directory ? 06000 & ~mentioned : 0;
        bits &= who != 0 ? who : ~umask_value & 07777;
        bits &= ~omit;
        if (op == '=') {
            const mode_t kept = (who != 0 ? ~who & 07777 : 0) | omit;
            mask |= 07777 & ~kept;
            mode = (mode & kept) | bits;
        } else if (op == '+') {
            mask |= bits;
            mode |= bits;
        } else {
            mask |= bits;
            mode &= ~bits;
        }
    }
};

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

reference_outcome reference_apply(const std::string &text, mode_t start, bool directory, mode_t umask_value)
{
    reference_state st{static_cast<mode_t>(start & 07777), 0, directory, umask_value};
    const reference_outcome invalid{false, 0, 0};
    if (!text.empty() && is_octal(text[0])) {
        mode_t value = 0;
        for (char c : text) {
            if (!is_octal(c))
                return invalid;
            value = value * 8 + static_cast<mode_t>(c - '0');
            if (value > 07777)
                return invalid;
        }
        st.act('=', 07777, value, text.size() >= 5 ? 07777 : (value & 06000) | 01777);
        return {true, st.mode, st.mask};
    }
    size_t i = 0;
    for (;;) { // one clause
        mode_t who = 0;
        for (; i < text.size() && strchr("ugoa", text[i]) != nullptr && text[i] != '\0'; ++i)
            who |= text[i] == 'u' ? 04700 : text[i] == 'g' ? 02070 : text[i] == 'o' ? 01007 : 07777;
        bool any_action = false;
        while (i < text.size() && (text[i] == '=' || text[i] == '+' || text[i] == '-')) {
            any_action = true;
            const char op = text[i++];
            const char c = i < text.size() ? text[i] : '\0';
            if (is_octal(c)) {
                if (who != 0)
                    return invalid;
                mode_t value = 0;
                for (; i < text.size() && is_octal(text[i]); ++i) {
                    value = value * 8 + static_cast<mode_t>(text[i] - '0');
                    if (value > 07777)
                        return invalid;
                }
                if (i < text.size() && text[i] != ',')
                    return invalid;
                st.act(op, 07777, value, 07777);
            } else if (c == 'u' || c == 'g' || c == 'o') {
                ++i;
                const mode_t cls = c == 'u' ? 0700 : c == 'g' ? 070 : 07;
                const mode_t taken = st.mode & cls;
                const mode_t bits = (taken & 0444 ? 0444 : 0) | (taken & 0222 ? 0222 : 0) | (taken & 0111 ? 0111 : 0);
                st.act(op, who, bits, who != 0 ? who & cls : cls);
            } else {
                mode_t value = 0;
                bool big_x = false;
                for (; i < text.size(); ++i) {
                    const char p = text[i];
                    if (p == 'r')
                        value |= 0444;
                    else if (p == 'w')
                        value |= 0222;
                    else if (p == 'x')
                        value |= 0111;
                    else if (p == 's')
                        value |= 06000;
                    else if (p == 't')
                        value |= 01000;
                    else if (p == 'X')
                        big_x = true;
                    else
                        break;
                }
                const mode_t bits = value | (big_x && ((st.mode & 0111) != 0 || directory) ? 0111 : 0);
                st.act(op, who, bits, who != 0 ? who & value : value);
            }
        }
        if (!any_action)
            return invalid;
        if (i == text.size())
            return {true, st.mode, st.mask};
        if (text[i] != ',')
            return invalid;
        ++i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in{data, size};
    // Two bytes choose an extra starting mode and file-creation mask; the rest is the text.
    const mode_t chosen_mode = static_cast<mode_t>(in.byte() | (in.byte() << 8));
    const mode_t chosen_umask = static_cast<mode_t>(in.byte() | (in.byte() << 8)) & 07777;
    std::string text = in.rest();
    if (text.find('\0') != std::string::npos)
        text.resize(text.find('\0'));

    mode_step *list = compile_mode_spec(text.c_str());
    const bool reference_valid = reference_apply(text, 0, false, 0).valid;
    FUZZ_CHECK((list != nullptr) == reference_valid, "text '%s' accepted %d, the reference says %d",
               shown(text).c_str(), list != nullptr, reference_valid);

    // An octal text is valid exactly when it is all octal digits worth at most 07777, and
    // it then gives its own value as the mode of a file.
    if (!text.empty() && text[0] >= '0' && text[0] <= '7') {
        bool octal = true;
        unsigned long value = 0;
        for (char c : text) {
            octal = octal && c >= '0' && c <= '7';
            if (octal && value <= 07777)
                value = value * 8 + static_cast<unsigned long>(c - '0');
        }
        const bool valid = octal && value <= 07777;
        FUZZ_CHECK((list != nullptr) == valid, "octal text '%s' accepted %d", shown(text).c_str(), list != nullptr);
        if (valid)
            FUZZ_CHECK(apply_mode_spec(0, false, 0, list, nullptr) == value, "octal text '%s' gives %o",
                       shown(text).c_str(), apply_mode_spec(0, false, 0, list, nullptr));
    }
    if (list == nullptr)
        return 0;

    const mode_t starts[] = {
        0, 0755, 0644, 07777, 02755, 0170000 | 0700, 06111, chosen_mode, static_cast<mode_t>(~chosen_mode & 0177777)};
    const mode_t umasks[] = {0, 022, 077, 07777, chosen_umask, static_cast<mode_t>(~chosen_umask & 07777)};
    for (mode_t start : starts)
        for (mode_t mask_in : umasks)
            for (bool directory : {false, true}) {
                mode_t mask = 0xdeadbeef;
                const mode_t result = apply_mode_spec(start, directory, mask_in, list, &mask);
                FUZZ_CHECK((result & ~07777u) == 0, "text '%s' start %o dir %d: mode %o", shown(text).c_str(), start,
                           directory, result);
                FUZZ_CHECK((mask & ~07777u) == 0, "text '%s' start %o dir %d: mask %o", shown(text).c_str(), start,
                           directory, mask);
                // Bits the list did not determine keep their old values.
                FUZZ_CHECK((result & ~mask) == (start & 07777 & ~mask),
                           "text '%s' start %o dir %d: mode %o changes bits outside mask %o", shown(text).c_str(),
                           start, directory, result, mask);
                // The file-type bits of the starting mode play no part.
                mode_t again_mask = 0;
                const mode_t again = apply_mode_spec(start & 07777, directory, mask_in, list, &again_mask);
                FUZZ_CHECK(again == result && again_mask == mask, "text '%s' start %o: type bits changed the result",
                           shown(text).c_str(), start);
                const reference_outcome r = reference_apply(text, start, directory, mask_in);
                FUZZ_CHECK(result == r.mode && mask == r.mask,
                           "text '%s' start %o dir %d umask %o: mode %o mask %o, the reference gives %o and %o",
                           shown(text).c_str(), start, directory, mask_in, result, mask, r.mode, r.mask);
                // Without out_mask the mode is the same.
                FUZZ_CHECK(apply_mode_spec(start, directory, mask_in, list, nullptr) == result,
                           "text '%s': result depends on out_mask", shown(text).c_str());
            }
    free(list);
    return 0;
}
