// SPDX-License-Identifier: MIT
/* Start-up timing: runs one or more commands N times each, round-robin so that every
 * command sees the same machine conditions (each leading a round in turn), and reports
 * per command the total and the median wall time of one run (start to reaped).
 *
 *   spawn_loop N PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
 *
 * Prints one line per command: "median_us total_s PROGRAM". Each run is started with
 * posix_spawn (a vfork-style clone in the C library), inherits the environment and the
 * standard streams, and must exit with 0 or 1; anything else stops the loop. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

struct command {
    char **argv;
    double *times; /* seconds per run */
    double total;
};

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s N PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n", argv[0]);
        return 2;
    }
    long runs = strtol(argv[1], NULL, 10);
    if (runs < 1) {
        fprintf(stderr, "%s: N must be a positive number\n", argv[0]);
        return 2;
    }
    struct command commands[16];
    int count = 0;
    for (int i = 2; i < argc && count < 16;) {
        commands[count].argv = &argv[i];
        commands[count].times = calloc((size_t)runs, sizeof(double));
        commands[count].total = 0;
        if (commands[count].times == NULL) {
            perror("calloc");
            return 2;
        }
        while (i < argc && strcmp(argv[i], "--") != 0)
            ++i;
        if (i < argc)
            argv[i++] = NULL; /* ends this command's argument vector */
        if (commands[count].argv[0] == NULL) {
            fprintf(stderr, "%s: empty command\n", argv[0]);
            return 2;
        }
        ++count;
    }
    for (long r = 0; r < runs; ++r) {
        for (int k = 0; k < count; ++k) {
            int c = (int)((r + k) % count); /* each command leads in turn */
            pid_t pid;
            int status;
            double start = now();
            int err = posix_spawn(&pid, commands[c].argv[0], NULL, NULL, commands[c].argv, environ);
            if (err != 0) {
                fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], commands[c].argv[0], strerror(err));
                return 2;
            }
            if (waitpid(pid, &status, 0) != pid) {
                perror("waitpid");
                return 2;
            }
            double elapsed = now() - start;
            if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
                fprintf(stderr, "%s: %s ended with status 0x%x\n", argv[0], commands[c].argv[0], status);
                return 2;
            }
            commands[c].times[r] = elapsed;
            commands[c].total += elapsed;
        }
    }
    for (int c = 0; c < count; ++c) {
        qsort(commands[c].times, (size_t)runs, sizeof(double), by_value);
        double median = runs % 2 ? commands[c].times[runs / 2]
                                 : (commands[c].times[runs / 2 - 1] + commands[c].times[runs / 2]) / 2;
        printf("%.2f %.3f %s\n", median * 1e6, commands[c].total, commands[c].argv[0]);
        free(commands[c].times);
    }
    return 0;
}
