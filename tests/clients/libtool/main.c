// SPDX-License-Identifier: MIT
/* Prints the library's greeting: proof that the installed library and program load. */
#include "greet.h"
#include <stdio.h>

int main(void)
{
    puts(greeting());
    return 0;
}
