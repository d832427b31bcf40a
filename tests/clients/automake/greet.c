// SPDX-License-Identifier: MIT
/* Prints the configured greeting: proof that the installed program is intact. */
#include "config.h"
#include <stdio.h>

int main(void)
{
#ifdef GREET_SHOUT
    puts("HELLO");
#else
    puts(GREET_WORD);
#endif
    return 0;
}
