// SPDX-License-Identifier: MIT
// Numeric user and group IDs: the full 32-bit range and nothing beyond it or beside it.
#include "id_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

TEST(id_from_number, range_bases_and_refusals)
{
    struct row {
        const char *text;
        bool accepted;
        uint32_t id; // when accepted
    };
    const row rows[] = {
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"010", true, 8},
        {"0x10", true, 16},
        {" +7", true, 7},
        {"4294967296", false, 0},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {" -0", false, 0},
        {"12x", false, 0},
        {"7 ", false, 0},
        {"", false, 0},
        {"09", false, 0},
    };
    for (const row &r : rows) {
        uint32_t id = 12345;
        EXPECT_EQ(id_from_number(r.text, &id), r.accepted) << '"' << r.text << '"';
        EXPECT_EQ(id, r.accepted ? r.id : 12345u) << '"' << r.text << '"';
    }
}

} // namespace
