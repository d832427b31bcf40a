// SPDX-License-Identifier: MIT
// Access ACLs for tests: counting a file's entries and writing one from its text form.
#pragma once

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/acl.h>

namespace basalt_test
{

/// The number of entries of the file's access ACL; -1 when it cannot be read.
inline int access_acl_entries(const std::string &path)
{
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return -1;
    int n = 0;
    acl_entry_t entry;
    for (int r = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); r == 1; r = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry))
        n++;
    acl_free(acl);
    return n;
}

/// Writes the ACL of the given type from its text form; fails the test on error.
inline void set_acl(const std::string &path, acl_type_t type, const char *text)
{
    acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl_set_file(path.c_str(), type, acl), 0) << path << ": " << strerror(errno);
    acl_free(acl);
}

/// An access ACL with a named-user entry and a mask, beyond the three basic entries.
inline const char extended_acl[] = "u::rw-,u:nobody:rwx,g::r--,m::rwx,o::---";

} // namespace basalt_test
