// SPDX-License-Identifier: MIT
// What every fuzz target shares: a check that reports the broken property on the real
// standard error (descriptor 2, which no harness redirects) and aborts, so that both
// libFuzzer and the corpus replay see a crash and keep the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#define FUZZ_CHECK(condition, ...)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            dprintf(2, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                                   \
            dprintf(2, __VA_ARGS__);                                                                                   \
            dprintf(2, "\n");                                                                                          \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

namespace fuzz_support
{

/// Reads the fuzzer's bytes front to back; past the end every read gives 0.
struct byte_reader {
    const uint8_t *data;
    size_t size;

    uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    /// The rest of the input.
    std::string rest()
    {
        std::string r(reinterpret_cast<const char *>(data), size);
        data += size;
        size = 0;
        return r;
    }
};

/// Splits text at NUL bytes into words (an empty text gives no word at all).
inline std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    if (text.empty())
        return words;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return words;
        start = end + 1;
    }
}

/// Writes all n bytes at p to fd at offset at; false when a write fails or writes nothing.
inline bool write_at(int fd, const char *p, size_t n, off_t at)
{
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

/// A printable rendering of bytes for failure reports.
inline std::string shown(const std::string &bytes)
{
    std::string r;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            r += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            r += esc;
        }
    }
    return r;
}

} // namespace fuzz_support
