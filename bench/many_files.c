// SPDX-License-Identifier: MIT
/* Baseline for installing many small files: for each SRC, open it, create DIR/<name>,
 * copy its bytes, fchmod 0755, close both. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The copies are created relative to one descriptor of DIR, so its path is resolved only once,
// while each source path is looked up from the working directory. One static buffer serves every
// file in turn, and the first failure ends the run with 1, leaving earlier copies in place.
int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: many_files DIR SRC...\n");
        return 2;
    }
    int dir = open(argv[1], O_PATH | O_DIRECTORY);
    if (dir < 0) {
        perror(argv[1]);
        return 1;
    }
    static char buf[65536];
    for (int i = 2; i < argc; ++i) {
        const char *base = strrchr(argv[i], '/');
        // "src/a.txt" gives "a.txt"; a name without a slash is used whole.
        base = base ? base + 1 : argv[i];
        int in = open(argv[i], O_RDONLY);
        int out = openat(dir, base, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) {
            perror(argv[i]);
            return 1;
        }
        ssize_t n;
        while ((n = read(in, buf, sizeof buf)) > 0)
            if (write(out, buf, (size_t)n) != n) {
                perror("write");
                return 1;
            }
        if (n < 0 || fchmod(out, 0755) != 0 || close(out) != 0 || close(in) != 0) {
            perror(argv[i]);
            return 1;
        }
    }
    return 0;
}
