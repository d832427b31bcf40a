// SPDX-License-Identifier: MIT
/* Baseline: the start-up every program of the package must do, written in plain C: the
 * locale from the environment, the message catalogue bound, and an at-exit routine that
 * closes the standard output and error streams. */
#include <libintl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

static void close_streams(void)
{
    if (fclose(stdout) != 0)
        _Exit(2);
    if (fclose(stderr) != 0)
        _Exit(2);
}

int main(void)
{
    setlocale(LC_ALL, "");
    bindtextdomain("basalt", "/usr/share/locale");
    textdomain("basalt");
    atexit(close_streams);
    return 0;
}
