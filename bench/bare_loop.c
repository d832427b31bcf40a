// SPDX-License-Identifier: MIT
/* Baseline for installing many files in one process: for each SRC, open it, create
 * DIR/<name> with mode 0600 exclusively, copy its bytes with copy_file_range (with --rw:
 * read and write through one buffer), fchmod 0755, close both.
 *
 *   bare_loop [--rw] DIR SRC... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buf[131072];

static int copy_data(int in, int out, int rw)
{
    ssize_t n;
    if (!rw) {
        while ((n = copy_file_range(in, NULL, out, NULL, 1 << 30, 0)) > 0)
            ;
        return n < 0 ? -1 : 0;
    }
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n)
            return -1;
    return n < 0 ? -1 : 0;
}

int main(int argc, char **argv)
{
    int rw = argc > 1 && strcmp(argv[1], "--rw") == 0;
    int first = 1 + rw;
    if (argc < first + 2) {
        fprintf(stderr, "usage: bare_loop [--rw] DIR SRC...\n");
        return 2;
    }
    int dir = open(argv[first], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        perror(argv[first]);
        return 1;
    }
    for (int i = first + 1; i < argc; ++i) {
        const char *base = strrchr(argv[i], '/');
        base = base ? base + 1 : argv[i];
        int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        int out = openat(dir, base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (in < 0 || out < 0 || copy_data(in, out, rw) != 0 || fchmod(out, 0755) != 0 || close(out) != 0
            || close(in) != 0) {
            perror(argv[i]);
            return 1;
        }
    }
    return 0;
}
