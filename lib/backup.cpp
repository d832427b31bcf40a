// SPDX-License-Identifier: MIT
// Backup names and the rename to them. A numbered backup name is the file's name, ".~",
// a number without leading zeros and "~"; the next one is found by scanning the
// directory, comparing digit strings rather than converting them, so no number is too
// long. The rename never replaces an existing numbered backup: a name that appears
// between the scan and the rename makes the scan run again.
#include "backup.hpp"

#include "alloc.hpp"
#include "filename.hpp"
#include "frame.hpp"
#include "quote.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_renameat2
#if defined(__x86_64__)
#define SYS_renameat2 316
#endif
#endif

const char *simple_backup_suffix = "~";

const char *const backup_keywords[] = {"none", "off", "simple", "never", "existing", "nil", "numbered", "t", nullptr};
const backup_type backup_values[] = {no_backups,
                                     no_backups,
                                     simple_backups,
                                     simple_backups,
                                     numbered_existing_backups,
                                     numbered_existing_backups,
                                     numbered_backups,
                                     numbered_backups};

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

ptrdiff_t match_keyword(const char *argument, const char *const *keywords, const backup_type *values)
{
    size_t length = strlen(argument);
    ptrdiff_t found = -1;
    bool ambiguous = false;
    for (ptrdiff_t i = 0; keywords[i] != nullptr; ++i) {
        if (strncmp(keywords[i], argument, length) != 0)
            continue;
        if (strlen(keywords[i]) == length)
            return i;
        if (found == -1)
            found = i;
        else if (values[found] != values[i])
            ambiguous = true; // abbreviations of synonyms are fine
    }
    return ambiguous ? -2 : found;
}

ptrdiff_t keyword_or_die(const char *context, const char *argument, const char *const *keywords,
                         const backup_type *values, void (*failure_action)())
{
    ptrdiff_t index = match_keyword(argument, keywords, values);
    if (index >= 0)
        return index;
    diagnose(0, 0, index == -1 ? _("invalid argument %s for %s") : _("ambiguous argument %s for %s"),
             quote_name_in_slot(0, locale_quoting_style, argument), quote_word_n(1, context));
    fputs_unlocked(_("Valid arguments are:"), stderr);
    ptrdiff_t group = 0;
    for (ptrdiff_t i = 0; keywords[i] != nullptr; ++i) {
        if (i == 0 || values[i] != values[group]) {
            group = i;
            fprintf(stderr, "\n  - %s", quote_word(keywords[i]));
        } else {
            fprintf(stderr, ", %s", quote_word(keywords[i]));
        }
    }
    putc_unlocked('\n', stderr);
    failure_action();
    abort(); // the failure action must end the program
}

enum backup_type backup_type_from_control(const char *context, const char *argument, void (*failure_action)())
{
    if (argument != nullptr && *argument != '\0')
        return backup_values[keyword_or_die(context, argument, backup_keywords, backup_values, failure_action)];
    const char *control = getenv("VERSION_CONTROL");
    if (control != nullptr && *control != '\0')
        return backup_values[keyword_or_die("$VERSION_CONTROL", control, backup_keywords, backup_values,
                                            failure_action)];
    return numbered_existing_backups;
}

DIR *opendir_at(int dir_fd, const char *name, int *fd)
{
    int opened = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return nullptr;
    DIR *dir = fdopendir(opened);
    if (dir == nullptr) {
        int saved = errno;
        close(opened);
        errno = saved;
        return nullptr;
    }
    *fd = opened;
    return dir;
}

int rename_no_replace_emulated(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    if (flags != 0 && flags != RENAME_NOREPLACE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    size_t from_length = strlen(from);
    size_t to_length = strlen(to);
    bool slash = from_length != 0 && to_length != 0 && (from[from_length - 1] == '/' || to[to_length - 1] == '/');
    if (flags == RENAME_NOREPLACE && !slash) {
        // A new link is refused where any name stands, in one step, as renameat2 would
        // refuse; the old name goes once the new one is there.
        if (linkat(from_dir, from, to_dir, to, 0) == 0) {
            if (unlinkat(from_dir, from, 0) == 0)
                return 0;
            int saved = errno;
            unlinkat(to_dir, to, 0);
            errno = saved;
            return -1;
        }
        if (errno == EEXIST)
            return -1;
        // Directories cannot be linked, nor files on some file systems or of other
        // owners: for them only a check before the rename is left.
    }
    struct stat st;
    bool target_absent = false;
    if (flags == RENAME_NOREPLACE) {
        // Another process can create the target between this check and the rename;
        // nothing closes that moment for what cannot be linked.
        if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno == EOVERFLOW) {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT)
            return -1;
        target_absent = true;
    }
    if (slash) {
        // A trailing slash promises a directory; renameat alone would not hold either
        // name to that.
        struct stat source;
        if (fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (target_absent) {
            if (!S_ISDIR(source.st_mode)) {
                errno = ENOENT;
                return -1;
            }
        } else if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            if (!S_ISDIR(source.st_mode)) {
                errno = EISDIR;
                return -1;
            }
        } else if (errno != ENOENT || !S_ISDIR(source.st_mode)) {
            return -1; // errno is fstatat's, ENOENT for a missing target
        }
    }
    return renameat(from_dir, from, to_dir, to);
}

int rename_no_replace(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    if (syscall(SYS_renameat2, from_dir, from, to_dir, to, flags) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    return rename_no_replace_emulated(from_dir, from, to_dir, to, flags);
}

namespace
{

struct dir_closer {
    void operator()(DIR *dir) const { closedir(dir); }
};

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
