// SPDX-License-Identifier: MIT
// Fuzz target: the long-option scanner over random argument vectors, with install's short
// options and long-option table. The scan is compared with a plain reference scanner
// written here (one pass over the words, no permutation): the same option codes with the
// same arguments in the same order, and afterwards exactly the words that are no option
// and no option argument, in their original order, from the first-operand index on.
// Every error return prints exactly one line (none when messages are off).
#include "fuzz_check.hpp"
#include "scan_option.hpp"
// install's own option table, so the scanner is fuzzed with exactly what install passes.
#include "../../src/install_options.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using fuzz_support::shown;

namespace
{


// Runs one argument vector through two scanners and compares what they report. The first input
// byte picks the mode and the rest becomes the words after "install". reference_scan works out the
// expected events and operands without moving a word; then scan_option_with_state is called on a
// copy of the vector until it returns -1, with standard error captured. Both scans see pointers
// into the same strings, so results are compared by address. The mode reaches the real scanner
// through the prefix of the short options or through POSIXLY_CORRECT, which is cleared again after
// the scan.
enum class run_mode { permute, posixly_correct, stop_prefix, in_order_prefix, silent };

// The defaulted comparison compares argument by address, not by text, so an equal string taken
// from another word counts as a mismatch.
struct event {
    int code;
    const char *argument;
    bool operator==(const event &) const = default;
};

struct scan_outcome {
    std::vector<event> events;
    std::vector<const char *> operands;
};

/// Whether letter is one of install's short options, and whether it takes an argument.
bool short_option(char letter, bool *takes_argument)
{
    // strchr would find the terminator for '\0', and ':' in the option string marks an argument
    // instead of naming an option.
    if (letter == ':' || letter == ';' || letter == '\0')
        return false;
    const char *at = strchr(install_short_options, letter);
    if (at == nullptr)
        return false;
    *takes_argument = at[1] == ':';
    return true;
}

/// The scanner as a reader would describe it, over the words in their original order.
scan_outcome reference_scan(const std::vector<char *> &words, run_mode mode)
{
    scan_outcome r;
    const bool stop_at_operand = mode == run_mode::posixly_correct || mode == run_mode::stop_prefix;
    // Only a missing argument changes its code in silent mode; an unknown or ambiguous option
    // stays '?'.
    const int missing = mode == run_mode::silent ? ':' : '?';
    const size_t count = words.size();
    size_t i = 1;
    while (i < count) {
        char *w = words[i];
        // "--" itself is dropped, and every word after it is an operand in all modes, even one
        // that starts with '-'.
        if (strcmp(w, "--") == 0) {
            r.operands.insert(r.operands.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            return r;
        }
        // A lone "-" is an operand, and so is an empty word.
        if (w[0] != '-' || w[1] == '\0') {
            if (stop_at_operand) {
                r.operands.insert(r.operands.end(), words.begin() + static_cast<long>(i), words.end());
                return r;
            }
            // In this mode an operand is reported in its place as code 1 with the word as
            // argument, so only words after "--" end up in operands.
            if (mode == run_mode::in_order_prefix)
                r.events.push_back({1, w});
            else
                r.operands.push_back(w);
            ++i;
            continue;
        }
        if (w[1] == '-') {
            char *name = w + 2;
            char *equals = strchr(name, '=');
            const size_t name_length = equals ? static_cast<size_t>(equals - name) : strlen(name);
            const long_option *match = nullptr;
            int candidates = 0;
            // An exact name wins at once. Without this pass, a name that is also the start of a
            // longer one would be counted as ambiguous.
            for (const long_option *o = install_long_options; o->name; ++o)
                if (strlen(o->name) == name_length && strncmp(o->name, name, name_length) == 0) {
                    match = o;
                    candidates = 1;
                    break;
                }
            if (match == nullptr)
                for (const long_option *o = install_long_options; o->name; ++o)
                    if (strncmp(o->name, name, name_length) == 0) {
                        match = match ? match : o;
                        ++candidates; // every entry of install's table has its own value
                    }
            // Step past the option before looking for its argument, so that words[i] below is the
            // following word.
            ++i;
            // Zero candidates means unknown and more than one means ambiguous. Either way the
            // following word is not consumed.
            if (candidates != 1) {
                r.events.push_back({'?', nullptr});
                continue;
            }
            if (equals != nullptr) {
                // A value attached to an option that takes none is an error. Otherwise "--name="
                // yields an empty string, not null.
                if (match->argument_kind == OPTION_NO_ARGUMENT)
                    r.events.push_back({'?', nullptr});
                else
                    r.events.push_back({match->value, equals + 1});
            } else if (match->argument_kind == OPTION_REQUIRED_ARGUMENT) {
                // The next word is taken whatever it looks like, even "--" or another option.
                if (i < count)
                    r.events.push_back({match->value, words[i++]});
                else
                    r.events.push_back({missing, nullptr});
            } else {
                // An optional argument can only be attached with '=', so here the next word is
                // left alone.
                r.events.push_back({match->value, nullptr});
            }
            continue;
        }
        // A cluster of short options.
        size_t next = i + 1;
        // next stays the word after the cluster unless an option takes that word as its argument.
        // If a is a flag and b needs an argument, "-ab5" gives a, then b with "5", while "-ab"
        // gives b the following word.
        for (char *c = w + 1; *c != '\0'; ++c) {
            bool takes_argument = false;
            if (!short_option(*c, &takes_argument)) {
                // An unknown letter costs only itself; the scan goes on with the next letter of
                // the same word.
                r.events.push_back({'?', nullptr});
                continue;
            }
            if (!takes_argument) {
                r.events.push_back({*c, nullptr});
                continue;
            }
            if (c[1] != '\0')
                r.events.push_back({*c, c + 1});
            else if (next < count)
                r.events.push_back({*c, words[next++]});
            else
                r.events.push_back({missing, nullptr});
            // The rest of the word, if there was any, has been used as the argument and must not
            // be read as letters.
            break;
        }
        i = next;
    }
    return r;
}

// permute and posixly_correct share the empty prefix; the environment variable tells them apart.
const char *prefix_of(run_mode mode)
{
    switch (mode) {
    case run_mode::stop_prefix:
        return "+";
    case run_mode::in_order_prefix:
        return "-";
    case run_mode::silent:
        return ":";
    default:
        return "";
    }
}

std::string described(const std::vector<char *> &words)
{
    std::string r;
    for (size_t i = 1; i < words.size(); ++i)
        r += "[" + shown(words[i]) + "] ";
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const run_mode mode = static_cast<run_mode>(data[0] % 5);
    std::vector<std::string> storage{"install"};
    for (std::string &w : fuzz_support::split_words(std::string(reinterpret_cast<const char *>(data) + 1, size - 1)))
        storage.push_back(std::move(w));
    std::vector<char *> words;
    // Pointers are taken only once storage has stopped growing, because a reallocation can move
    // the characters of short strings.
    for (std::string &w : storage)
        words.push_back(w.data());
    const std::vector<char *> original = words;
    const scan_outcome expected = reference_scan(original, mode);

    if (mode == run_mode::posixly_correct)
        setenv("POSIXLY_CORRECT", "", 1);
    else
        unsetenv("POSIXLY_CORRECT");
    const std::string short_options = std::string(prefix_of(mode)) + install_short_options;

    char *captured = nullptr;
    size_t captured_size = 0;
    FILE *memory = open_memstream(&captured, &captured_size);
    FUZZ_CHECK(memory != nullptr, "open_memstream");
    FILE *saved_stderr = stderr;
    stderr = memory;

    // The scanner may reorder this copy, while original keeps the typed order for the checks and
    // reports.
    std::vector<char *> argv = words;
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    option_scan_state state{};
    state.next_index = 1;
    state.report_errors = 1;
    state.bad_option = '?';
    scan_outcome got;
    int code;
    size_t calls = 0;
    while (
        (code = scan_option_with_state(argc, argv.data(), short_options.c_str(), install_long_options, nullptr, &state))
        != -1) {
        got.events.push_back({code, state.argument});
        // Each event uses up at least one letter or one word, so a correct scan gives at most size
        // events; the 64 is slack.
        FUZZ_CHECK(++calls <= size + 64, "the scan does not end for %s", described(original).c_str());
    }
    // Restore stderr before closing the stream it points to. The buffer and its size are
    // dependable only after fclose, so the text is copied after that.
    stderr = saved_stderr;
    fclose(memory);
    const std::string err(captured, captured_size);
    free(captured);
    unsetenv("POSIXLY_CORRECT");

    // An index equal to argc means there are no operands.
    FUZZ_CHECK(state.next_index >= 1 && state.next_index <= argc, "first operand index %d of %d", state.next_index,
               argc);
    for (int i = state.next_index; i < argc; ++i)
        got.operands.push_back(argv[static_cast<size_t>(i)]);
    FUZZ_CHECK(argv[static_cast<size_t>(argc)] == nullptr && argv[0] == original[0], "argv[0] or the end moved");

    // The vector is only reordered.
    std::vector<char *> before = original, after(argv.begin(), argv.end() - 1);
    // Sorting by address compares the two vectors as sets of words, and a lost or doubled word
    // shows even when two words have the same text.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    FUZZ_CHECK(before == after, "the words changed, not only their order: %s", described(original).c_str());

    // The sizes must agree before the loop below may index both lists.
    FUZZ_CHECK(got.events.size() == expected.events.size(), "mode %d, %s: %zu options, expected %zu",
               static_cast<int>(mode), described(original).c_str(), got.events.size(), expected.events.size());
    for (size_t i = 0; i < got.events.size(); ++i)
        FUZZ_CHECK(got.events[i] == expected.events[i],
                   "mode %d, %s: option %zu is %d with '%s', expected %d with '%s'", static_cast<int>(mode),
                   described(original).c_str(), i, got.events[i].code,
                   got.events[i].argument ? shown(got.events[i].argument).c_str() : "(none)", expected.events[i].code,
                   expected.events[i].argument ? shown(expected.events[i].argument).c_str() : "(none)");
    FUZZ_CHECK(got.operands == expected.operands, "mode %d, %s: %zu operands from index %d, expected %zu",
               static_cast<int>(mode), described(original).c_str(), got.operands.size(), state.next_index,
               expected.operands.size());

    // One message line per error, none when messages are off. The messages show the
    // typed words as they are, so a word with a newline makes lines uncountable.
    const bool countable =
        std::none_of(original.begin(), original.end(), [](const char *w) { return strchr(w, '\n') != nullptr; });
    // Errors are counted from the returned codes; code 1, an operand reported in order, is not
    // among them.
    const size_t errors = static_cast<size_t>(std::count_if(
        got.events.begin(), got.events.end(), [](const event &e) { return e.code == '?' || e.code == ':'; }));
    const size_t lines = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
    if (mode == run_mode::silent)
        FUZZ_CHECK(err.empty(), "silent scan printed '%s'", shown(err).c_str());
    else if (countable)
        FUZZ_CHECK(lines == errors && (err.empty() || err.back() == '\n'), "%s: %zu errors, %zu message lines: '%s'",
                   described(original).c_str(), errors, lines, shown(err).c_str());
    return 0;
}
