// SPDX-License-Identifier: MIT
// A user or group ID written as a number, for install's --owner and --group when the
// name is not in the user or group database. Kept apart from the front end so that the
// number rule can be exercised on its own.
#pragma once

#include <cstdint>

/// Reads text as an ID: xstrtoumax in base 0 (0x hexadecimal, a leading 0 octal, else
/// decimal; leading white space and '+' allowed, nothing after the digits) with a value
/// of at most 4294967295, which is stored in *id. False, with *id untouched, otherwise.
bool id_from_number(const char *text, uint32_t *id);
