// SPDX-License-Identifier: MIT
// File-name helpers.
#include "filename.hpp"

#include "alloc.hpp"

#include <cstring>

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
            last = p;
            after_slash = false;
        }
    }
    return last;
}

size_t component_length(const char *component)
{
    size_t n = strlen(component);
    while (n > 1 && component[n - 1] == '/')
        --n;
    return n;
}

char *join_file_name(const char *dir, const char *name, size_t *name_start)
{
    const char *last = final_component(dir);
    size_t dir_len = static_cast<size_t>(last - dir);
    const char *separator = "";
    if (*last != '\0') {
        // dir has a last component: drop its trailing slashes and add exactly one.
        dir_len += component_length(last);
        if (name[0] != '/')
            separator = "/";
    } else {
        dir_len = strlen(dir);
        if (name[0] == '/')
            separator = ".";
    }
    size_t sep_len = strlen(separator);
    size_t name_len = strlen(name);
    char *result = static_cast<char *>(alloc_or_die(dir_len + sep_len + name_len + 1));
    memcpy(result, dir, dir_len);
    memcpy(result + dir_len, separator, sep_len);
    memcpy(result + dir_len + sep_len, name, name_len + 1);
    if (name_start != nullptr)
        *name_start = dir_len + sep_len;
    return result;
}
