// SPDX-License-Identifier: MIT
/* Baseline for one install process per file (as make runs it): the start-up every
 * program of the package owes (locale, catalogue binding, an at-exit routine closing the
 * standard streams), then SRC copied into the directory DIR: the directory opened, the
 * copy created with mode 0600 exclusively, its bytes copied with copy_file_range (with
 * --clone: shared with one FICLONE), fchmod 0644, both closed.
 *
 *   copy_one [--clone] SRC DIR */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libintl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static void close_streams(void)
{
    if (fclose(stdout) != 0 || fclose(stderr) != 0)
        _Exit(2);
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    bindtextdomain("basalt", "/usr/share/locale");
    textdomain("basalt");
    atexit(close_streams);
    int clone = argc > 1 && strcmp(argv[1], "--clone") == 0;
    argc -= clone;
    argv += clone;
    if (argc != 3) {
        fprintf(stderr, "usage: copy_one [--clone] SRC DIR\n");
        return 2;
    }
    const char *base = strrchr(argv[1], '/');
    base = base ? base + 1 : argv[1];
    int dir = open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC);
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    int out = dir < 0 ? -1 : openat(dir, base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) {
        perror(argv[1]);
        return 1;
    }
    ssize_t n = 0;
    if (clone)
        n = ioctl(out, FICLONE, in);
    else
        while ((n = copy_file_range(in, NULL, out, NULL, 1 << 30, 0)) > 0)
            ;
    if (n < 0 || fchmod(out, 0644) != 0 || close(out) != 0 || close(in) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
