// SPDX-License-Identifier: MIT
// Fuzz target: numbered backup names. The names in a destination's directory come from
// outside: whatever they are (huge numbers, leading zeros, names that are prefixes of
// each other, bytes above 127, names at the length limit), the next backup name is one
// above the highest numbered backup of the file, worked out here by a reference that
// parses each name on its own and adds one to a digit string. Small lists also go
// through rename_to_backup on a real directory.
#include "backup.hpp"
#include "fuzz_check.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fuzz_support::byte_reader;
using fuzz_support::shown;

namespace
{

constexpr size_t name_max = 255;

/// The digits of entry when it is a numbered backup of component, else empty.
std::string backup_number(const std::string &component, const std::string &entry)
{
    const std::string head = component + ".~";
    if (entry.size() < head.size() + 2 || entry.compare(0, head.size(), head) != 0 || entry.back() != '~')
        return {};
    const std::string digits = entry.substr(head.size(), entry.size() - head.size() - 1);
    if (digits[0] < '1' || digits[0] > '9')
        return {};
    for (char c : digits)
        if (c < '0' || c > '9')
            return {};
    return digits;
}

/// digits plus one.
std::string plus_one(std::string digits)
{
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9')
        digits[--i] = '0';
    if (i == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i - 1];
    return digits;
}

std::string reference_next(const std::string &component, const std::vector<std::string> &entries)
{
    std::string best;
    for (const std::string &e : entries) {
        const std::string d = backup_number(component, e);
        if (d.size() > best.size() || (d.size() == best.size() && d > best))
            best = d;
    }
    return component + ".~" + (best.empty() ? std::string("1") : plus_one(best)) + "~";
}

// One temporary directory for the whole run, emptied after each input.
int scratch_directory()
{
    static int fd = -1;
    if (fd < 0) {
        char path[] = "/tmp/fuzz_backup.XXXXXX";
        FUZZ_CHECK(mkdtemp(path) != nullptr, "mkdtemp: %s", strerror(errno));
        fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        FUZZ_CHECK(fd >= 0, "open %s: %s", path, strerror(errno));
    }
    return fd;
}

bool creatable(const std::string &name)
{
    return !name.empty() && name.size() <= name_max && name != "." && name != ".."
           && name.find('/') == std::string::npos;
}

// The same entries in a real directory, with the file itself: rename_to_backup must
// move the file to the reference name.
void check_real_directory(const std::string &component, const std::vector<std::string> &entries,
                          const std::string &expected)
{
    const int dir = scratch_directory();
    std::vector<std::string> made;
    for (const std::string &e : entries)
        if (creatable(e) && e != component) {
            int fd = openat(dir, e.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            FUZZ_CHECK(fd >= 0, "create '%s': %s", shown(e).c_str(), strerror(errno));
            close(fd);
            made.push_back(e);
        }
    int fd = openat(dir, component.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "create '%s': %s", shown(component).c_str(), strerror(errno));
    close(fd);
    char *backup = rename_to_backup(dir, component.c_str(), numbered_backups);
    const int error = errno;
    FUZZ_CHECK(backup != nullptr && expected == backup, "'%s' backed up as '%s' (%s), expected '%s'",
               shown(component).c_str(), backup != nullptr ? shown(backup).c_str() : "(none)",
               backup != nullptr ? "" : strerror(error), shown(expected).c_str());
    struct stat st;
    FUZZ_CHECK(fstatat(dir, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT,
               "'%s' still there after its backup", shown(component).c_str());
    FUZZ_CHECK(unlinkat(dir, backup, 0) == 0, "unlink backup: %s", strerror(errno));
    free(backup);
    for (const std::string &e : made)
        unlinkat(dir, e.c_str(), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in{data, size};
    // The first byte chooses a padding of the file name towards the length limit; the
    // rest is words split at NUL: the file name, then the entries. An entry's first
    // byte says how it is built: 0 as given, 1 as the file name, ".~", the word and "~",
    // 2 the same without the final "~", 3 a prefix of the file name followed by the word,
    // anything else as the file name followed by the word.
    const uint8_t padding = in.byte();
    std::vector<std::string> words = fuzz_support::split_words(in.rest());
    if (words.empty())
        return 0;
    std::string component = words[0];
    for (char &c : component)
        if (c == '/')
            c = '_';
    if (component.empty())
        component = "f";
    if (padding >= 128)
        component.resize(std::min<size_t>(name_max, component.size() + (padding - 128) * 2), 'p');
    component.resize(std::min(component.size(), name_max));

    std::vector<std::string> entries;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &w = words[i];
        const std::string body = w.empty() ? w : w.substr(1);
        const uint8_t how = w.empty() ? 0 : static_cast<uint8_t>(w[0]);
        std::string e;
        switch (how % 5) {
        case 0:
            e = body;
            break;
        case 1:
            e = component + ".~" + body + "~";
            break;
        case 2:
            e = component + ".~" + body;
            break;
        case 3:
            e = component.substr(0, (how / 5) % (component.size() + 1)) + body;
            break;
        default:
            e = component + body;
            break;
        }
        e.resize(std::min(e.size(), name_max)); // a directory holds no longer name
        entries.push_back(e);
    }

    const std::string expected = reference_next(component, entries);
    std::vector<const char *> pointers;
    for (const std::string &e : entries)
        pointers.push_back(e.c_str());
    char *got = next_numbered_backup_name(component.c_str(), pointers.data(), pointers.size());
    FUZZ_CHECK(got != nullptr, "no name: %s", strerror(errno));
    FUZZ_CHECK(expected == got, "'%s' among %zu entries: '%s', expected '%s'", shown(component).c_str(), entries.size(),
               shown(got).c_str(), shown(expected).c_str());
    free(got);

    // A real directory, for lists small enough to create quickly and names that fit.
    bool all_creatable = creatable(component);
    for (const std::string &e : entries)
        all_creatable = all_creatable && (creatable(e) || e == "." || e == "..");
    if (entries.size() <= 16 && all_creatable && expected.size() <= name_max)
        check_real_directory(component, entries, expected);
    return 0;
}
