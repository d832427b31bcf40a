// SPDX-License-Identifier: MIT
/* Prints a greeting: proof that the staged program is intact. */
#include <stdio.h>

int main(void)
{
    puts("hello from greet");
    return 0;
}
