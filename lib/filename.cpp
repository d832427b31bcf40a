// SPDX-License-Identifier: MIT
// File-name helpers.
#include "filename.hpp"

#include "alloc.hpp"
#include "frame.hpp"
#include "inode.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

// Cuts file names as text at their slashes and builds joined names and entry comparisons on those
// cuts. final_component finds where the last component starts, and the length helpers decide where
// trailing slashes stop counting. join_file_name and directory_part copy the pieces into new
// strings the caller owns. Only same_directory_entry consults the file system, and only once the
// last components match as text.
const char *final_component(const char *name)
{
    const char *p = name;
    while (*p == '/')
        ++p;
    const char *last = p;
    bool after_slash = false;
    for (; *p != '\0'; ++p) {
        if (*p == '/') {
            after_slash = true;
        } else if (after_slash) {
            // A component starts only at a non-slash after a slash, so trailing slashes never move
            // last: "a/b/" stays at "b/".
            last = p;
            after_slash = false;
        }
    }
    return last;
}

size_t length_without_trailing_slashes(const char *name, size_t length)
{
    while (length > 1 && name[length - 1] == '/')
        --length;
    return length;
}

size_t component_length(const char *component)
{
    return length_without_trailing_slashes(component, strlen(component));
}

char *join_file_name(const char *dir, const char *name, size_t *name_start)
{
    const char *last = final_component(dir);
    size_t dir_len = static_cast<size_t>(last - dir);
    const char *separator = "";
    if (*last != '\0') {
        // dir has a last component: drop its trailing slashes and add exactly one.
        dir_len += component_length(last);
        // A name with its own leading slash supplies the separator: "a//" and "/b" give "a/b".
        if (name[0] != '/')
            separator = "/";
    } else {
        // Without a component, "/" and "b" give "/b", while "/" and "/b" give "/./b".
        dir_len = strlen(dir);
        if (name[0] == '/')
            separator = ".";
    }
    size_t sep_len = strlen(separator);
    size_t name_len = strlen(name);
    char *result = static_cast<char *>(alloc_or_die(dir_len + sep_len + name_len + 1));
    memcpy(result, dir, dir_len);
    memcpy(result + dir_len, separator, sep_len);
    // The extra byte copies name's terminator, which ends the whole result.
    memcpy(result + dir_len + sep_len, name, name_len + 1);
    if (name_start != nullptr)
        *name_start = dir_len + sep_len;
    return result;
}

// The directory part of name, newly allocated: everything in front of its final
// component, without trailing slashes but keeping a leading one; "." when nothing is left.
static char *directory_part(const char *name)
{
    // For "a//b" the offset 3 trims to 1, giving "a"; for "/b" the offset 1 stays, giving "/".
    size_t n = length_without_trailing_slashes(name, static_cast<size_t>(final_component(name) - name));
    if (n == 0)
        return strdup_or_die(".");
    char *s = static_cast<char *>(alloc_or_die(n + 1));
    memcpy(s, name, n);
    s[n] = '\0';
    return s;
}

bool same_directory_entry(int dir_fd_a, const char *name_a, int dir_fd_b, const char *name_b)
{
    const char *last_a = final_component(name_a);
    const char *last_b = final_component(name_b);
    size_t length_a = component_length(last_a);
    // Comparing lengths first keeps memcmp within both components.
    if (length_a != component_length(last_b) || memcmp(last_a, last_b, length_a) != 0)
        return false;

    owned_string dir_a(directory_part(name_a));
    owned_string dir_b(directory_part(name_b));
    struct stat status_a, status_b;
    if (fstatat(dir_fd_a, dir_a.get(), &status_a, AT_SYMLINK_NOFOLLOW) != 0)
        diagnose(1, errno, "%s", dir_a.get());
    if (fstatat(dir_fd_b, dir_b.get(), &status_b, AT_SYMLINK_NOFOLLOW) != 0)
        diagnose(1, errno, "%s", dir_b.get());
    // diagnose does not return for status 1, so both statuses are filled in here.
    return same_inode(status_a, status_b);
}
