// SPDX-License-Identifier: MIT
/* Floor for "test -f FILE" as find -exec runs it: exactly the calls test makes, that is a
 * stat of the operand and, at exit, closing standard output and standard error (which
 * every program of the package does to report a failed write).
 *
 *   test_f_calls -f FILE */
#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    struct stat st;
    int status = argc == 3 && stat(argv[2], &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
    if (fclose(stdout) != 0 || fclose(stderr) != 0)
        status = 2;
    return status;
}
