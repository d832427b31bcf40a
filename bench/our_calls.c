// SPDX-License-Identifier: MIT
/* The floor for install's one-process cases: a C program making exactly the system calls
 * that install makes per file of "install -t DIR SRC..." (and once per run where install
 * asks once), without its other work. Per file: the source's status, the destination
 * examined (absent) and examined afresh just before it is made, the source opened and its
 * status, the destination created with mode 0600 exclusively and its status, the data
 * copied with copy_file_range to end of file (an empty source is read once more, since a
 * file that reports no size may still have bytes; where the kernel copy is refused across
 * the two file systems, reads and writes, and the refusal is remembered), a second
 * descriptor of the copy kept for the finishing steps, both first descriptors closed, the
 * final mode set through the kept one and that closed. Once per run: the kernel release
 * (uname), one clone attempt, and whether DIR has a default ACL.
 *
 *   our_calls DIR SRC... */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

static char buf[131072];

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: our_calls DIR SRC...\n");
        return 2;
    }
    int dir = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        perror(argv[1]);
        return 1;
    }
    int asked_once = 0, kernel_copy_refused = 0;
    for (int i = 2; i < argc; ++i) {
        const char *base = strrchr(argv[i], '/');
        base = base ? base + 1 : argv[i];
        struct stat source, probe, in_status, out_status;
        if (stat(argv[i], &source) != 0 || fstatat(dir, base, &probe, AT_SYMLINK_NOFOLLOW) == 0
            || fstatat(dir, base, &probe, AT_SYMLINK_NOFOLLOW) == 0) {
            perror(argv[i]);
            return 1;
        }
        int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (in < 0 || fstat(in, &in_status) != 0) {
            perror(argv[i]);
            return 1;
        }
        int out = openat(dir, base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            perror(base);
            return 1;
        }
        if (!asked_once)
            (void)ioctl(out, FICLONE, in);
        if (fstat(out, &out_status) != 0) {
            perror(base);
            return 1;
        }
        if (!asked_once) {
            struct utsname name;
            char proc_name[32];
            uname(&name);
            snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", dir);
            (void)getxattr(proc_name, "system.posix_acl_default", buf, 132);
            (void)stat(proc_name, &probe);
            asked_once = 1;
        }
        ssize_t n = 0, total = 0;
        if (!kernel_copy_refused) {
            while ((n = copy_file_range(in, NULL, out, NULL, 0x7FFFFFFFC0000000, 0)) > 0)
                total += n;
            if (n < 0 && errno == EXDEV && total == 0)
                kernel_copy_refused = 1;
        }
        if (kernel_copy_refused || (n == 0 && total == 0)) {
            while ((n = read(in, buf, sizeof buf)) > 0)
                if (write(out, buf, (size_t)n) != n)
                    n = -1;
        }
        int kept = n < 0 ? -1 : fcntl(out, F_DUPFD_CLOEXEC, 3);
        if (kept < 0 || close(out) != 0 || close(in) != 0 || fchmod(kept, 0755) != 0 || close(kept) != 0) {
            perror(base);
            return 1;
        }
    }
    return 0;
}
