// SPDX-License-Identifier: MIT
// Fuzz target: test's evaluator over random word lists, in this process. Words are the
// input split at NUL bytes. Whatever the words, the evaluator ends with 0, 1 or 2, says
// nothing unless it ends with 2, then says exactly one line, and evaluates the same
// words the same way twice.
#include "evaluator_harness.hpp"
#include "fuzz_check.hpp"

#include <algorithm>

using fuzz_support::shown;

namespace
{

std::string joined(const std::vector<std::string> &words)
{
    std::string r;
    for (const std::string &w : words)
        r += "[" + shown(w) + "] ";
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    evaluator_harness::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<std::string> words =
        fuzz_support::split_words(std::string(reinterpret_cast<const char *>(data), size));
    const evaluator_harness::outcome o = evaluator_harness::run(words);
    FUZZ_CHECK(o.status == 0 || o.status == 1 || o.status == 2, "status %d for %s", o.status, joined(words).c_str());
    if (o.status == 2) {
        FUZZ_CHECK(o.err.rfind("test: ", 0) == 0 && std::count(o.err.begin(), o.err.end(), '\n') == 1
                       && o.err.back() == '\n',
                   "status 2 with err '%s' for %s", shown(o.err).c_str(), joined(words).c_str());
    } else {
        FUZZ_CHECK(o.err.empty(), "status %d with err '%s' for %s", o.status, shown(o.err).c_str(),
                   joined(words).c_str());
    }
    // No words: false. A single word: true exactly when it is not empty.
    if (words.empty())
        FUZZ_CHECK(o.status == 1, "no words gave %d", o.status);
    if (words.size() == 1)
        FUZZ_CHECK(o.status == (words[0].empty() ? 1 : 0), "one word %s gave %d", joined(words).c_str(), o.status);
    // "!" in front of a valid expression of up to three words flips it (the fixed forms).
    if (!words.empty() && words.size() <= 3 && o.status != 2) {
        std::vector<std::string> negated{"!"};
        negated.insert(negated.end(), words.begin(), words.end());
        const evaluator_harness::outcome n = evaluator_harness::run(negated);
        FUZZ_CHECK(n.status == 1 - o.status, "%s gave %d, negated %d", joined(words).c_str(), o.status, n.status);
    }
    const evaluator_harness::outcome again = evaluator_harness::run(words);
    FUZZ_CHECK(again.status == o.status && again.err == o.err, "%s: %d then %d", joined(words).c_str(), o.status,
               again.status);
    return 0;
}
