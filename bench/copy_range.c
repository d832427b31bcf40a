// SPDX-License-Identifier: MIT
/* Baseline for the copy benchmarks: copies SRC to a new DST with copy_file_range and
 * gives it mode 0755. With --extents only the data extents of a sparse SRC are copied
 * (SEEK_DATA/SEEK_HOLE) and the size is set with ftruncate. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int copy_span(int in, int out, off_t from, off_t to)
{
    off_t in_off = from, out_off = from;
    while (in_off < to) {
        ssize_t n = copy_file_range(in, &in_off, out, &out_off, (size_t)(to - in_off), 0);
        if (n <= 0)
            return n < 0 ? -1 : 0;
    }
    return 0;
}

int main(int argc, char **argv)
{
    int extents = argc == 4 && strcmp(argv[3], "--extents") == 0;
    if (argc != 3 && !extents) {
        fprintf(stderr, "usage: copy_range SRC DST [--extents]\n");
        return 2;
    }
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600);
    struct stat st;
    if (in < 0 || out < 0 || fstat(in, &st) != 0) {
        perror("open");
        return 1;
    }
    if (!extents) {
        if (copy_span(in, out, 0, st.st_size) != 0) {
            perror("copy_file_range");
            return 1;
        }
    } else {
        off_t data = 0;
        while ((data = lseek(in, data, SEEK_DATA)) >= 0) {
            off_t hole = lseek(in, data, SEEK_HOLE);
            if (hole < 0 || copy_span(in, out, data, hole) != 0) {
                perror("copy extent");
                return 1;
            }
            data = hole;
        }
        if (ftruncate(out, st.st_size) != 0) {
            perror("ftruncate");
            return 1;
        }
    }
    if (fchmod(out, 0755) != 0 || close(out) != 0 || close(in) != 0) {
        perror("finish");
        return 1;
    }
    return 0;
}
