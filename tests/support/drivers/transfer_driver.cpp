// SPDX-License-Identifier: MIT
// A test driver that calls the transfer modules directly, so that tests can run them in
// a child process under the fault shim (LD_PRELOAD only reaches a new program). Each
// command prints "result=R errno=NAME" for the routine it calls (copy prints nothing of
// its own: the routine's messages and --debug line are the output) and exits 0 when the
// routine succeeded, 1 otherwise.
//
//   transfer_driver copy [-p] [-v] [--debug] [--maybe-existing] [--no-reflink] SOURCE DEST
//       copy_regular_file with install's copy options; DEST is the full name and is used
//       as it stands (AT_FDCWD); --maybe-existing passes the destination as possibly
//       existing.
//   transfer_driver set-times FILE ATIME_S ATIME_NS MTIME_S MTIME_NS [NAME [REPEAT]]
//       set_times_at on FILE opened read-only, with NAME relative to the working
//       directory (or no name when NAME is "-"), REPEAT times.
//   transfer_driver read-retry COUNT | write-retry COUNT
//       one read_retry from /dev/null / write_retry to /dev/null of COUNT bytes from a
//       reserved (untouched) mapping.
//   transfer_driver set-mode NAME MODE [fd]
//       set_mode_reporting by name, or by a read-only descriptor with "fd".
//   transfer_driver lchmod NAME MODE
#include "acl_mode.hpp"
#include "copy_options.hpp"
#include "copy_regular.hpp"
#include "fdio.hpp"
#include "frame.hpp"
#include "timestamps.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static int report(long result)
{
    printf("result=%ld errno=%s\n", result, result < 0 ? strerrorname_np(errno) : "0");
    return result < 0 ? 1 : 0;
}

static int usage()
{
    fputs("usage: transfer_driver copy|set-times|read-retry|write-retry|set-mode|lchmod ...\n", stderr);
    return 2;
}

static int copy_command(int argc, char **argv)
{
    copy_options options;
    copy_options_for_install(&options);
    bool is_new = true;
    int i = 0;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string_view arg = argv[i];
        if (arg == "-p")
            options.keep_times = true;
        else if (arg == "-v")
            options.verbose_output = true;
        else if (arg == "--debug")
            options.verbose_output = options.debug_report = true;
        else if (arg == "--maybe-existing")
            is_new = false;
        else if (arg == "--no-reflink")
            options.reflink_mode = REFLINK_NEVER;
        else
            return usage();
    }
    if (argc - i != 2)
        return usage();
    struct stat source;
    if (stat(argv[i], &source) != 0) {
        perror(argv[i]);
        return 2;
    }
    regular_copy copy(argv[i], {argv[i + 1], AT_FDCWD, argv[i + 1]}, &source, is_new);
    return copy_regular_file(&copy, &options) ? 0 : 1;
}

static int set_times_command(int argc, char **argv)
{
    if (argc < 5)
        return usage();
    int fd = open(argv[0], O_RDONLY);
    if (fd < 0) {
        perror(argv[0]);
        return 2;
    }
    const struct timespec times[2] = {{atol(argv[1]), atol(argv[2])}, {atol(argv[3]), atol(argv[4])}};
    const char *name = argc > 5 && strcmp(argv[5], "-") != 0 ? argv[5] : nullptr;
    int repeat = argc > 6 ? atoi(argv[6]) : 1;
    int status = 0;
    for (int i = 0; i < repeat; i++)
        status |= report(set_times_at(fd, AT_FDCWD, name, times, 0));
    close(fd);
    return status;
}

static int retry_command(bool write_it, int argc, char **argv)
{
    if (argc != 1)
        return usage();
    size_t count = strtoull(argv[0], nullptr, 0);
    // Address space only: /dev/null neither reads into nor looks at the bytes.
    void *area = mmap(nullptr, count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    int fd = open("/dev/null", write_it ? O_WRONLY : O_RDONLY);
    if (area == MAP_FAILED || fd < 0) {
        perror("transfer_driver");
        return 2;
    }
    int status = report(write_it ? write_retry(fd, area, count) : read_retry(fd, area, count));
    close(fd);
    munmap(area, count);
    return status;
}

static int set_mode_command(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    mode_t mode = static_cast<mode_t>(strtoul(argv[1], nullptr, 8));
    int fd = -1;
    if (argc > 2 && strcmp(argv[2], "fd") == 0 && (fd = open(argv[0], O_RDONLY)) < 0) {
        perror(argv[0]);
        return 2;
    }
    int status = report(set_mode_reporting(argv[0], fd, mode));
    if (fd >= 0)
        close(fd);
    return status;
}

int main(int argc, char **argv)
{
    start_program(argv[0], 1, close_output_at_exit);
    if (argc < 2)
        return usage();
    std::string_view command = argv[1];
    int rest = argc - 2;
    char **args = argv + 2;
    if (command == "copy")
        return copy_command(rest, args);
    if (command == "set-times")
        return set_times_command(rest, args);
    if (command == "read-retry" || command == "write-retry")
        return retry_command(command == "write-retry", rest, args);
    if (command == "set-mode")
        return set_mode_command(rest, args);
    if (command == "lchmod" && rest == 2)
        return report(lchmod(args[0], static_cast<mode_t>(strtoul(args[1], nullptr, 8))));
    return usage();
}
