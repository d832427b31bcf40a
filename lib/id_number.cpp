// SPDX-License-Identifier: MIT
// Numeric user and group IDs.
#include "id_number.hpp"

#include "xstrtol.hpp"

bool id_from_number(const char *text, uint32_t *id)
{
    uintmax_t number;
    if (xstrtoumax(text, nullptr, 0, &number, "") != LONGINT_OK || number > UINT32_MAX)
        return false;
    *id = static_cast<uint32_t>(number);
    return true;
}
