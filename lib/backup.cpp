// SPDX-License-Identifier: MIT
// Backup names and the rename to them. A numbered backup name is the file's name, ".~",
// a number without leading zeros and "~"; the next one is found by scanning the
// directory, comparing digit strings rather than converting them, so no number is too
// long. The rename never replaces an existing numbered backup: a name that appears
// between the scan and the rename makes the scan run again.
#include "backup.hpp"

#include "alloc.hpp"
#include "fdio.hpp"
#include "filename.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

const char *simple_backup_suffix = "~";

void (*backup_rename_hook)(int dir_fd, const char *candidate) = nullptr;

void set_simple_backup_suffix(const char *argument)
{
    const char *candidate = argument != nullptr ? argument : getenv("SIMPLE_BACKUP_SUFFIX");
    // A suffix with a slash inside would put the backup into another directory.
    if (candidate != nullptr && *candidate != '\0' && final_component(candidate) == candidate)
        simple_backup_suffix = candidate;
    else
        simple_backup_suffix = "~";
}

namespace
{

enum scan_result { BACKUP_IS_SAME_LENGTH, BACKUP_IS_LONGER, BACKUP_IS_NEW, BACKUP_NOMEM };

// The backup name being built: the file's name up to the end of its final component
// (text[0, end)), then the suffix. The component starts at text + base.
struct name_buffer {
    owned_string text;
    size_t size;
    size_t base;
    size_t end;

    char *suffix() const { return text.get() + end; }
    char *component() const { return text.get() + base; }
};

// Runs action with the buffer naming the component's directory ("dir/." or "."),
// then puts the two bytes it borrowed back.
template <typename Action> auto with_directory_name(const name_buffer &name, Action action)
{
    char saved[2];
    memcpy(saved, name.component(), 2);
    memcpy(name.component(), ".", 2);
    auto result = action(name.text.get());
    memcpy(name.component(), saved, 2);
    return result;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Leaves in the suffix one above the highest numbered backup of the component among the
// names next_name gives (null after the last), starting from the digits the suffix
// already holds.
template <typename NextName> scan_result scan_backup_names(NextName next_name, name_buffer &name)
{
    scan_result result = BACKUP_IS_NEW;
    size_t best_length = 1; // digits of the candidate
    size_t component_length = name.end - name.base;
    while (const char *entry_name = next_name()) {
        // The component, ".~", at least one digit and "~".
        if (strlen(entry_name) < component_length + 4
            || memcmp(entry_name, name.component(), component_length + 2) != 0)
            continue;
        const char *digits = entry_name + component_length + 2;
        if (!(digits[0] >= '1' && digits[0] <= '9'))
            continue; // no digits, or a leading zero
        bool all_nines = digits[0] == '9';
        size_t length = 1;
        for (; is_digit(digits[length]); ++length)
            all_nines &= digits[length] == '9';
        if (digits[length] != '~' || digits[length + 1] != '\0')
            continue;
        if (!(length > best_length || (length == best_length && memcmp(name.suffix() + 2, digits, length) <= 0)))
            continue;

        // The highest so far: the candidate becomes this number plus one, a digit longer
        // when it is all nines.
        best_length = length + all_nines;
        result = all_nines ? BACKUP_IS_LONGER : BACKUP_IS_SAME_LENGTH;
        size_t needed = name.end + 2 + best_length + 2;
        if (name.size < needed) {
            size_t grown = needed + needed / 2;
            char *p = static_cast<char *>(realloc(name.text.get(), grown));
            if (p == nullptr)
                return BACKUP_NOMEM;
            (void)name.text.release();
            name.text.reset(p);
            name.size = grown;
        }
        char *q = name.suffix();
        *q++ = '.';
        *q++ = '~';
        if (all_nines)
            *q++ = '0';
        memcpy(q, digits, length + 2); // the digits, "~" and the terminator
        char *digit = q + length;
        while (*--digit == '9')
            *digit = '0';
        ++*digit;
    }
    return result;
}

// The same for the entries of dir.
scan_result scan_numbered_backups(DIR *dir, name_buffer &name)
{
    return scan_backup_names(
        [dir]() -> const char * {
            struct dirent *entry = readdir(dir);
            return entry != nullptr ? entry->d_name : nullptr;
        },
        name);
}

// Cuts the candidate down to the directory's name limit when its component is longer
// than that, ending it in a single "~". False when it was cut. The limit is asked once
// per backup (*limit stays 0 until then).
bool fits_name_limit(name_buffer &name, DIR *dir, long *limit)
{
    size_t length = strlen(name.component());
    if (length <= 255)
        return true;
    if (*limit == 0) {
        errno = 0;
        long value = dir != nullptr
                         ? fpathconf(dirfd(dir), _PC_NAME_MAX)
                         : with_directory_name(name, [](const char *d) { return pathconf(d, _PC_NAME_MAX); });
        long computed = errno == 0 ? value - 1 : value;
        // No limit reported, or the query failed: 255 keeps the "~" inside the component.
        *limit = computed < 1 ? 255 : computed;
    }
    if (length <= static_cast<size_t>(*limit))
        return true;
    size_t component_length = name.end - name.base;
    size_t at = component_length < static_cast<size_t>(*limit) ? component_length : *limit - 1;
    name.component()[at] = '~';
    name.component()[at + 1] = '\0';
    return false;
}

} // namespace

char *rename_to_backup(int dir_fd, const char *file_name, enum backup_type type)
{
    const char *component = final_component(file_name);
    name_buffer name;
    name.base = component - file_name;
    name.end = name.base + component_length(component);
    // Room for a five-digit number in its ".~" "~" frame and the terminator, or for the
    // simple suffix.
    name.size = name.end + std::max<size_t>(9, strlen(simple_backup_suffix) + 1);
    name.text.reset(static_cast<char *>(malloc(name.size)));
    if (!name.text) {
        errno = ENOMEM;
        return nullptr;
    }
    std::unique_ptr<DIR, dir_closer> dir;
    bool scanned = false;
    long limit = 0;
    int error;
    for (;;) {
        memcpy(name.text.get(), file_name, name.end);
        bool retry_allowed = true;
        if (type == simple_backups) {
            strcpy(name.suffix(), simple_backup_suffix);
        } else {
            scan_result result = BACKUP_IS_NEW;
            if (!scanned) {
                scanned = true;
                int fd;
                dir.reset(with_directory_name(name, [&](const char *d) { return opendir_at(dir_fd, d, &fd); }));
                // A directory that cannot be read shows no numbered backups; only a
                // lack of memory makes the backup fail.
                if (!dir && errno == ENOMEM)
                    result = BACKUP_NOMEM;
                strcpy(name.suffix(), ".~1~");
                if (dir)
                    result = scan_numbered_backups(dir.get(), name);
            } else {
                // The rescan starts from the name that was taken and finds it again,
                // unless the directory does not list it (a file system that folds
                // case, for one): then it gives that same name back, and trying it
                // again would never end.
                owned_string taken(strdup_or_die(name.suffix()));
                rewinddir(dir.get());
                result = scan_numbered_backups(dir.get(), name);
                if (result != BACKUP_NOMEM && strcmp(taken.get(), name.suffix()) == 0) {
                    error = EEXIST;
                    break;
                }
            }
            if (result == BACKUP_NOMEM) {
                error = ENOMEM;
                break;
            }
            if (result == BACKUP_IS_NEW && type == numbered_existing_backups) {
                type = simple_backups; // no numbered backup yet: behave as simple
                strcpy(name.suffix(), simple_backup_suffix);
            }
            if (result != BACKUP_IS_SAME_LENGTH)
                retry_allowed = fits_name_limit(name, dir.get(), &limit);
        }

        int at = dir ? dirfd(dir.get()) : dir_fd;
        const char *from = dir ? file_name + name.base : file_name;
        const char *to = dir ? name.component() : name.text.get();
        if (backup_rename_hook != nullptr)
            backup_rename_hook(at, to);
        // A simple backup replaces an older backup of its own name; a cut name may be
        // any other file's name (or its backup's), so it never replaces anything.
        unsigned int flags = type == simple_backups && retry_allowed ? 0 : RENAME_NOREPLACE;
        if (rename_no_replace(at, from, at, to, flags) == 0)
            return name.text.release();
        error = errno;
        // Only a rescan can give a new name: a simple name stays the same, and without
        // the directory there is nothing to rescan (retrying would loop for ever).
        if (error != EEXIST || !retry_allowed || type == simple_backups || !dir)
            break;
    }
    dir.reset();
    name.text.reset();
    errno = error;
    return nullptr;
}

bool rename_to_backup(const destination &dest, enum backup_type type, backup_names *backup)
{
    owned_string relative(rename_to_backup(dest.dir_fd, dest.relative, type));
    if (!relative)
        return false;
    // dest.relative is a tail of dest.name, and the backup's relative name differs from it
    // only after the directory part they share: the same prefix of dest.name comes first.
    const size_t prefix = strlen(dest.name) - strlen(dest.relative);
    const size_t length = strlen(relative.get());
    backup->full.reset(static_cast<char *>(alloc_or_die(prefix + length + 1)));
    memcpy(backup->full.get(), dest.name, prefix);
    memcpy(backup->full.get() + prefix, relative.get(), length + 1);
    backup->relative = backup->full.get() + prefix;
    return true;
}

char *next_numbered_backup_name(const char *component, const char *const *entries, size_t count)
{
    name_buffer name;
    name.base = 0;
    name.end = strlen(component);
    name.size = name.end + 9;
    name.text.reset(static_cast<char *>(malloc(name.size)));
    if (!name.text) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(name.text.get(), component, name.end);
    strcpy(name.suffix(), ".~1~");
    size_t next = 0;
    if (scan_backup_names([&]() { return next < count ? entries[next++] : nullptr; }, name) == BACKUP_NOMEM) {
        errno = ENOMEM;
        return nullptr;
    }
    return name.text.release();
}
