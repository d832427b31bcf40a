// SPDX-License-Identifier: MIT
// Fuzz target: mode specifications. Any text either is refused or compiles to a list
// whose application, to a file or a directory and from any starting mode, stays within
// the twelve mode bits and changes no bit outside the mask it reports.
#include "fuzz_check.hpp"
#include "modespec.hpp"

#include <cstring>

using fuzz_support::byte_reader;
using fuzz_support::shown;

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

    const mode_t starts[] = {0, 0755, 0644, 07777, 02755, 0170000 | 0700, chosen_mode};
    const mode_t umasks[] = {0, 022, 077, chosen_umask};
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
                // Without out_mask the mode is the same.
                FUZZ_CHECK(apply_mode_spec(start, directory, mask_in, list, nullptr) == result,
                           "text '%s': result depends on out_mask", shown(text).c_str());
            }
    free(list);
    return 0;
}
