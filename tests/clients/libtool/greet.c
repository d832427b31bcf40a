// SPDX-License-Identifier: MIT
/* The library: one function, so that the program below needs the installed copy. */
#include "greet.h"

const char *greeting(void)
{
    return "hello from libgreet";
}
