// SPDX-License-Identifier: MIT
/* The fault shim: an LD_PRELOAD library, built only for tests, that makes chosen calls
 * of a program fail with a chosen errno, and can log the calls it sees. It reaches the
 * paths a healthy machine never takes (ENOSYS fall-backs, EINTR, EIO, ENOSPC in the
 * middle of a copy) without touching product code.
 *
 * Environment variables
 * ---------------------
 *
 * BASALT_FAULT=RULE[,RULE...]
 *     RULE = CALL:ERRNO[:N][:times=T][:path=TEXT][:min=BYTES]
 *
 *     CALL   one of the call names listed below.
 *     ERRNO  a symbolic name (EIO, ENOSPC, ENOSYS, EINVAL, ...) or a number; or a
 *            signal (SIGHUP, SIGINT, SIGPIPE, SIGTERM): the shim sends it to the
 *            process just before the call, which then goes ahead as usual; or HOLD:
 *            the call waits, before it reaches the system, until the test releases it
 *            (see BASALT_HOLD_DIR), then goes ahead as usual; or EOF (read, write,
 *            copy_file_range): the call returns 0 at once, as at end of file, without
 *            reaching the system.
 *     N      the first matching call to fail, counted from 1 (default 1: every matching
 *            call fails). "write:ENOSPC:3" lets two writes through and fails the rest.
 *     times  fail only T calls, starting with the N-th (default: all of them).
 *     path   only calls whose file contains TEXT: for calls taking a name, the name
 *            (made absolute from the directory descriptor of an *at call); for calls
 *            taking a descriptor, the file behind it (/proc/self/fd).
 *     min    only requests of at least BYTES bytes (read, write, copy_file_range).
 *     Only calls that pass a rule's filters are counted for N and times.
 *
 *     Examples:
 *         BASALT_FAULT=ioctl:ENOSPC                  every FICLONE fails with ENOSPC
 *         BASALT_FAULT=lseek_data:EINVAL             SEEK_DATA unsupported
 *         BASALT_FAULT=write:EIO:2:path=/dest        the second write to ".../dest..." on
 *         BASALT_FAULT=futimens:ENOSYS,futimesat:ENOSYS
 *         BASALT_FAULT=write:EINVAL:min=2146435073   big writes refused
 *         BASALT_FAULT=ioctl:SIGTERM:path=/dest      SIGTERM as the copy to ".../dest..." starts
 *
 * BASALT_HOLD_DIR=DIR
 *     Where a HOLD rule's call is held: DIR holds two fifos made by the test, "held"
 *     (which the test keeps open for reading) and "release". The first call that a HOLD
 *     rule selects (one per run, whatever the rules) opens "release" for reading, writes
 *     its call name into "held", and waits for a byte on "release": a window that lasts
 *     exactly as long as the test wants it to, however loaded the machine is. A hold
 *     that nobody watches, or that is not released within 120 s, aborts the program.
 *
 * BASALT_FAULT_EINTR=CALL[,CALL...]
 *     The first call of each listed kind fails once with EINTR (shorthand for the rule
 *     CALL:EINTR:1:times=1).
 *
 * BASALT_FAKE_RELEASE=TEXT
 *     uname reports TEXT as the kernel release.
 *
 * BASALT_APPEAR=TEXT
 *     A file holding "appeared" is made, once, under the first name containing TEXT
 *     that the program looks at or is about to make: right after an fstatat of it
 *     returns, or right before a linkat, renameat or renameat2 onto it reaches the
 *     system (a call failed by a rule does not count). This is another process
 *     creating the name at the worst moment for a check-then-act.
 *
 * BASALT_LOCALE_AT_START (set to anything)
 *     The locale is set up from the environment before the program's main runs, as a
 *     program that sets it up first thing would have it: the reference that a program
 *     setting it up on first need is compared with.
 *
 * BASALT_FAULT_LOG=PATH
 *     Appends one line per intercepted call to PATH, after the call, for example
 *         mkdirat AT_FDCWD /tmp/x/a 0700 = 0
 *         fchown 4</tmp/x/a> 0 0 = 0
 *         fchmod 4</tmp/x/a> 0755 = -1 EPERM
 *     Descriptors are shown with the file behind them in angle brackets, modes in
 *     octal, and the result with the errno name on failure. By default every call kind
 *     below is logged except read, write, close and fstat (too frequent to be useful);
 *     BASALT_FAULT_LOG_CALLS=CALL[,CALL...] names the kinds to log instead.
 *
 * Call names
 * ----------
 *     ioctl (FICLONE requests only; others pass untouched), copy_file_range, futimens,
 *     utimensat, futimesat, renameat2 (the function and syscall(SYS_renameat2, ...)),
 *     renameat, acl_set_fd, acl_set_file, read, write, fork, open (open, open64,
 *     __open_2, __open64_2), openat (openat, openat64, __openat_2, __openat64_2), lseek
 *     (SEEK_DATA and SEEK_HOLE only; lseek_data and lseek_hole select one of them),
 *     fchown, fchownat, chown, lchown, fchmod, fchmodat, fchmodat2
 *     (syscall(SYS_fchmodat2, ...)), chmod, mkdir, mkdirat, readlinkat, uname, close,
 *     ftruncate, fstat, fstatat, linkat, unlinkat, lremovexattr, posix_spawn
 *     (posix_spawn and posix_spawnp; the errno is their result).
 *     A call name covers every name the C library gives that call: its large-file
 *     variant (lseek64, ftruncate64, fstat64...) and, on a 32-bit C library, its
 *     variant with 64-bit times (__fstat64_time64, __ioctl_time64, __futimens64...).
 *
 * A failed call does not reach the system: the shim returns -1 with the errno at once.
 * The shim keeps no heap state and is meant for single-threaded programs.
 */
/* The shim is built without the large-file and 64-bit-time settings of the programs it
 * is preloaded into: it defines each call under every name that a program may link to
 * (on a 32-bit C library, fstat is __fstat64_time64 in a program built with 64-bit
 * offsets and times, lseek is lseek64, ioctl __ioctl_time64), each name with its own
 * types and passed on to its own next definition. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

/* The names a 32-bit C library gives its calls with 64-bit times, and their structures
 * of times (the C library's own, declared only for programs built with 64-bit times). */
#if defined __TIMESIZE && __TIMESIZE == 32
#define SHIM_TIME64_NAMES 1
int __ioctl_time64(int fd, unsigned long request, ...);
int __fstat64_time64(int fd, void *status);
int __fstatat64_time64(int dir_fd, const char *name, void *status, int flags);
struct wide_timespec {
    long long tv_sec;
#if __BYTE_ORDER == __BIG_ENDIAN
    int : 32;
    long tv_nsec;
#else
    long tv_nsec;
    int : 32;
#endif
};
struct wide_timeval {
    long long tv_sec;
    long long tv_usec;
};
int __futimens64(int fd, const struct wide_timespec times[2]);
int __utimensat64(int dir_fd, const char *path, const struct wide_timespec times[2], int flags);
int __futimesat64(int dir_fd, const char *path, const struct wide_timeval times[2]);
#else
#define SHIM_TIME64_NAMES 0
#endif

/* ---- errno names ---- */

struct errno_name {
    const char *name;
    int value;
};

static const struct errno_name errno_names[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EINTR", EINTR},
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"E2BIG", E2BIG},
    {"ENOEXEC", ENOEXEC},
    {"EBADF", EBADF},
    {"ECHILD", ECHILD},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},
    {"EEXIST", EEXIST},
    {"EXDEV", EXDEV},
    {"ENODEV", ENODEV},
    {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},
    {"ENFILE", ENFILE},
    {"EMFILE", EMFILE},
    {"ENOTTY", ENOTTY},
    {"ETXTBSY", ETXTBSY},
    {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC},
    {"ESPIPE", ESPIPE},
    {"EROFS", EROFS},
    {"EMLINK", EMLINK},
    {"EPIPE", EPIPE},
    {"ERANGE", ERANGE},
    {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOSYS", ENOSYS},
    {"ELOOP", ELOOP},
    {"ENOTEMPTY", ENOTEMPTY},
    {"EOVERFLOW", EOVERFLOW},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOTSUP", ENOTSUP},
    {"EDQUOT", EDQUOT},
    {"ESTALE", ESTALE},
    {"ENODATA", ENODATA},
};

static int errno_from_text(const char *text, size_t length)
{
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; i++)
        if (strlen(errno_names[i].name) == length && strncmp(errno_names[i].name, text, length) == 0)
            return errno_names[i].value;
    int value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

static int signal_from_text(const char *text, size_t length)
{
    static const struct errno_name signals[] = {
        {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGPIPE", SIGPIPE}, {"SIGTERM", SIGTERM}};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; i++)
        if (strlen(signals[i].name) == length && strncmp(signals[i].name, text, length) == 0)
            return signals[i].value;
    return 0;
}

static const char *errno_text(int value)
{
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; i++)
        if (errno_names[i].value == value)
            return errno_names[i].name;
    return "E?";
}

/* ---- rules ---- */

#define MAX_RULES 32
/* The error of a rule whose call returns 0 instead of failing. */
#define FAULT_EOF (-1)
#define MAX_TEXT 256

struct rule {
    char call[24];
    int error;
    int signal;                   /* instead of an error: sent before the call */
    int hold;                     /* instead of an error: the call is held (HOLD) */
    unsigned long first;          /* first matching call to fail, from 1 */
    unsigned long times;          /* 0: no limit */
    unsigned long long min_bytes; /* 0: any size */
    char path[MAX_TEXT];          /* empty: any file */
    unsigned long seen;           /* matching calls so far */
};

static struct rule rules[MAX_RULES];
static int rule_count;
static const char *log_path;
static const char *log_calls; /* NULL: the default set */
static const char *fake_release;
static const char *appear_text;
static int appeared;
static const char *hold_dir;
static int hold_done;
static int initialised;

static void shim_abort(const char *what)
{
    static const char prefix[] = "fault shim: ";
    syscall(SYS_write, 2, prefix, sizeof prefix - 1);
    syscall(SYS_write, 2, what, strlen(what));
    syscall(SYS_write, 2, "\n", 1);
    abort();
}

static void copy_field(char *to, size_t size, const char *from, size_t length)
{
    if (length >= size)
        shim_abort("field too long in BASALT_FAULT");
    memcpy(to, from, length);
    to[length] = '\0';
}

/* The decimal number in exactly length bytes of text (fields are not NUL-terminated). */
static unsigned long long number_from_text(const char *text, size_t length)
{
    unsigned long long value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            shim_abort("not a number in BASALT_FAULT");
        value = value * 10 + (unsigned long long)(text[i] - '0');
    }
    return value;
}

/* Parses one RULE of BASALT_FAULT (text, length bytes). */
static void parse_rule(const char *text, size_t length)
{
    if (length == 0)
        return;
    if (rule_count == MAX_RULES)
        shim_abort("too many rules");
    struct rule *r = &rules[rule_count++];
    memset(r, 0, sizeof *r);
    r->first = 1;
    int field = 0;
    const char *end = text + length;
    while (text < end) {
        const char *colon = memchr(text, ':', (size_t)(end - text));
        size_t n = colon ? (size_t)(colon - text) : (size_t)(end - text);
        if (field == 0) {
            copy_field(r->call, sizeof r->call, text, n);
        } else if (field == 1 && n == 4 && strncmp(text, "HOLD", 4) == 0) {
            r->hold = 1;
        } else if (field == 1 && n > 3 && strncmp(text, "SIG", 3) == 0) {
            r->signal = signal_from_text(text, n);
            if (r->signal == 0)
                shim_abort("unknown signal in BASALT_FAULT");
        } else if (field == 1 && n == 3 && strncmp(text, "EOF", 3) == 0) {
            r->error = FAULT_EOF;
        } else if (field == 1) {
            r->error = errno_from_text(text, n);
            if (r->error == 0)
                shim_abort("unknown errno in BASALT_FAULT");
        } else if (n > 6 && strncmp(text, "times=", 6) == 0) {
            r->times = (unsigned long)number_from_text(text + 6, n - 6);
        } else if (n > 5 && strncmp(text, "path=", 5) == 0) {
            copy_field(r->path, sizeof r->path, text + 5, n - 5);
        } else if (n > 4 && strncmp(text, "min=", 4) == 0) {
            r->min_bytes = number_from_text(text + 4, n - 4);
        } else if (n > 0 && text[0] >= '0' && text[0] <= '9') {
            r->first = (unsigned long)number_from_text(text, n);
        } else {
            shim_abort("unknown field in BASALT_FAULT");
        }
        field++;
        text += n + (colon ? 1 : 0);
    }
    if (field < 2)
        shim_abort("a rule needs CALL:ERRNO");
}

static void parse_list(const char *list, void (*each)(const char *, size_t))
{
    if (list == NULL)
        return;
    while (*list) {
        const char *comma = strchr(list, ',');
        size_t n = comma ? (size_t)(comma - list) : strlen(list);
        each(list, n);
        list += n + (comma ? 1 : 0);
    }
}

static void add_eintr_rule(const char *call, size_t length)
{
    if (length == 0)
        return;
    char text[64];
    if (length + 10 > sizeof text)
        shim_abort("call name too long in BASALT_FAULT_EINTR");
    memcpy(text, call, length);
    memcpy(text + length, ":EINTR:1", 8);
    parse_rule(text, length + 8);
    rules[rule_count - 1].times = 1;
}

static void init(void)
{
    if (initialised)
        return;
    initialised = 1;
    parse_list(getenv("BASALT_FAULT"), parse_rule);
    parse_list(getenv("BASALT_FAULT_EINTR"), add_eintr_rule);
    log_path = getenv("BASALT_FAULT_LOG");
    log_calls = getenv("BASALT_FAULT_LOG_CALLS");
    fake_release = getenv("BASALT_FAKE_RELEASE");
    appear_text = getenv("BASALT_APPEAR");
    hold_dir = getenv("BASALT_HOLD_DIR");
}

__attribute__((constructor)) static void locale_at_start(void)
{
    if (getenv("BASALT_LOCALE_AT_START") != NULL)
        setlocale(LC_ALL, "");
}

/* ---- the next definitions of the intercepted calls ---- */

static void *next_symbol(const char *name)
{
    void *p = dlsym(RTLD_NEXT, name);
    if (p == NULL)
        shim_abort(name);
    return p;
}

/* Declares real_NAME, the definition of NAME after this library, looked up once. Every
 * interceptor has the prototype of the call it stands in for, so its own type serves. */
#define NEXT(name)                                                                                                     \
    static __typeof__(&name) real_##name;                                                                              \
    if (real_##name == NULL)                                                                                           \
    real_##name = (__typeof__(&name))next_symbol(#name)

/* The file a descriptor refers to, or "" (result in a static buffer per slot). */
static const char *fd_path(int fd, int slot)
{
    static char buffers[2][MAX_TEXT];
    char link[64];
    char *out = buffers[slot];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = syscall(SYS_readlink, link, out, MAX_TEXT - 1);
    out[n > 0 ? n : 0] = '\0';
    return out;
}

/* The name an *at call reaches: absolute names as they are, relative ones behind the
 * directory descriptor's file. */
static const char *at_path(int dir_fd, const char *name, int slot)
{
    static char buffers[2][2 * MAX_TEXT];
    if (name == NULL)
        return "";
    if (name[0] == '/' || dir_fd == AT_FDCWD)
        return name;
    snprintf(buffers[slot], sizeof buffers[slot], "%s/%s", fd_path(dir_fd, slot), name);
    return buffers[slot];
}

/* A call's file for the path filter: given as a name, or as a descriptor (name NULL). */
struct target {
    const char *name;
    int fd;
    int dir_fd;
};

static const char *target_path(const struct target *t)
{
    if (t->name != NULL)
        return at_path(t->dir_fd, t->name, 0);
    if (t->fd >= 0)
        return fd_path(t->fd, 0);
    return "";
}

/* The fifo NAME in BASALT_HOLD_DIR, opened with flags (no file is ever created). */
static int open_hold_fifo(const char *name, int flags)
{
    char path[2 * MAX_TEXT];
    if (hold_dir == NULL)
        shim_abort("a HOLD rule needs BASALT_HOLD_DIR");
    snprintf(path, sizeof path, "%s/%s", hold_dir, name);
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_NONBLOCK | O_CLOEXEC);
}

/* Holds call until the test releases it (BASALT_HOLD_DIR); errno is preserved. */
static void hold_call(const char *call)
{
    if (hold_done)
        return;
    hold_done = 1;
    int saved = errno;
    /* The release end is open before the test hears of the hold, so that its byte always
     * finds a reader. */
    int release = open_hold_fifo("release", O_RDONLY);
    int held = open_hold_fifo("held", O_WRONLY);
    if (release < 0 || held < 0)
        shim_abort("a HOLD rule's fifos cannot be opened (is the test watching?)");
    syscall(SYS_write, held, call, strlen(call));
    syscall(SYS_close, held);
    struct pollfd wait_for = {release, POLLIN, 0};
    int ready;
    while ((ready = poll(&wait_for, 1, 120000)) < 0 && errno == EINTR) {
    }
    char byte;
    if (ready <= 0 || syscall(SYS_read, release, &byte, 1) != 1)
        shim_abort("a held call was not released within 120 s");
    syscall(SYS_close, release);
    errno = saved;
}

/* The errno the call must fail with, or 0 to let it through. Counts the call for each
 * rule whose filters it passes. */
static int fault_for(const char *call, const struct target *t, unsigned long long bytes)
{
    init();
    int error = 0;
    for (int i = 0; i < rule_count; i++) {
        struct rule *r = &rules[i];
        if (strcmp(r->call, call) != 0)
            continue;
        if (r->min_bytes != 0 && bytes < r->min_bytes)
            continue;
        if (r->path[0] != '\0' && (t == NULL || strstr(target_path(t), r->path) == NULL))
            continue;
        r->seen++;
        if (r->seen < r->first || (r->times != 0 && r->seen >= r->first + r->times))
            continue;
        if (r->hold) {
            hold_call(call);
        } else if (r->signal != 0) {
            int saved = errno;
            syscall(SYS_kill, syscall(SYS_getpid), r->signal);
            errno = saved;
        } else if (error == 0) {
            error = r->error;
        }
    }
    return error;
}

/* ---- the log ---- */

static int logged(const char *call)
{
    init();
    if (log_path == NULL)
        return 0;
    if (log_calls == NULL)
        return strcmp(call, "read") != 0 && strcmp(call, "write") != 0 && strcmp(call, "close") != 0
               && strcmp(call, "fstat") != 0 && strcmp(call, "fstatat") != 0;
    size_t n = strlen(call);
    for (const char *p = log_calls; (p = strstr(p, call)) != NULL; p += n)
        if ((p == log_calls || p[-1] == ',') && (p[n] == ',' || p[n] == '\0'))
            return 1;
    return 0;
}

/* Appends "CALL ARGS = RESULT[ ERRNO]\n"; errno is preserved. */
static void log_call(const char *call, long long result, int error, const char *format, ...)
{
    if (!logged(call))
        return;
    int saved = errno;
    char line[4 * MAX_TEXT];
    char args_text[3 * MAX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(args_text, sizeof args_text, format, args);
    va_end(args);
    int n = snprintf(line, sizeof line, "%s %s = %lld%s%s\n", call, args_text, result, result < 0 ? " " : "",
                     result < 0 ? errno_text(error) : "");
    if (n < 0)
        return;
    if (n > (int)sizeof line - 1)
        n = (int)sizeof line - 1;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, (size_t)n);
        syscall(SYS_close, fd);
    }
    errno = saved;
}

/* "4</path>" for a descriptor, "AT_FDCWD" for the working directory. */
static const char *fd_text(int fd, int slot)
{
    static char buffers[2][MAX_TEXT + 32];
    if (fd == AT_FDCWD)
        return "AT_FDCWD";
    snprintf(buffers[slot], sizeof buffers[slot], "%d<%s>", fd, fd_path(fd, slot));
    return buffers[slot];
}

/* BASALT_APPEAR: makes the file under (dir_fd, name) when that name is the one. */
static void appear(int dir_fd, const char *name)
{
    init();
    if (appear_text == NULL || appeared || name == NULL || strstr(at_path(dir_fd, name, 0), appear_text) == NULL)
        return;
    appeared = 1;
    int saved = errno;
    int fd = (int)syscall(SYS_openat, dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, "appeared", 8);
        syscall(SYS_close, fd);
    }
    errno = saved;
}

/* Shared tail of every interceptor: fail (or return 0) at once when a rule says so, else
 * make the real call (an expression that yields the result), then log. */
#define INTERCEPT(call, target_ptr, bytes, result_type, real_call, ...)                                                \
    do {                                                                                                               \
        int fault_ = fault_for(call, target_ptr, bytes);                                                               \
        result_type result_;                                                                                           \
        int error_ = 0;                                                                                                \
        if (fault_ == FAULT_EOF) {                                                                                     \
            result_ = 0;                                                                                               \
            error_ = errno;                                                                                            \
        } else if (fault_ != 0) {                                                                                      \
            result_ = (result_type)-1;                                                                                 \
            error_ = fault_;                                                                                           \
        } else {                                                                                                       \
            result_ = real_call;                                                                                       \
            error_ = errno;                                                                                            \
        }                                                                                                              \
        log_call(call, (long long)result_, error_, __VA_ARGS__);                                                       \
        errno = error_;                                                                                                \
        return result_;                                                                                                \
    } while (0)

/* ---- descriptor data calls ---- */

ssize_t read(int fd, void *buf, size_t count)
{
    NEXT(read);
    struct target t = {NULL, fd, AT_FDCWD};
    INTERCEPT("read", &t, count, ssize_t, real_read(fd, buf, count), "%s %zu", fd_text(fd, 1), count);
}

ssize_t write(int fd, const void *buf, size_t count)
{
    NEXT(write);
    struct target t = {NULL, fd, AT_FDCWD};
    INTERCEPT("write", &t, count, ssize_t, real_write(fd, buf, count), "%s %zu", fd_text(fd, 1), count);
}

ssize_t copy_file_range(int in_fd, off64_t *in_off, int out_fd, off64_t *out_off, size_t length, unsigned int flags)
{
    NEXT(copy_file_range);
    struct target t = {NULL, out_fd, AT_FDCWD};
    INTERCEPT("copy_file_range", &t, length, ssize_t,
              real_copy_file_range(in_fd, in_off, out_fd, out_off, length, flags), "%s %s %zu", fd_text(in_fd, 0),
              fd_text(out_fd, 1), length);
}

/* FICLONE requests; any other request goes to the next definition untouched. */
#define IOCTL_ENTRY(name)                                                                                              \
    int name(int fd, unsigned long request, ...)                                                                       \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, request);                                                                                       \
        void *arg = va_arg(args, void *);                                                                              \
        va_end(args);                                                                                                  \
        if (request != FICLONE)                                                                                        \
            return real_##name(fd, request, arg);                                                                      \
        struct target t = {NULL, fd, AT_FDCWD};                                                                        \
        int source = (int)(long)arg;                                                                                   \
        INTERCEPT("ioctl", &t, 0, int, real_##name(fd, request, arg), "%s FICLONE %s", fd_text(fd, 0),                 \
                  fd_text(source, 1));                                                                                 \
    }

IOCTL_ENTRY(ioctl)
#if SHIM_TIME64_NAMES
IOCTL_ENTRY(__ioctl_time64)
#endif

/* SEEK_DATA and SEEK_HOLE; other seeks go to the next definition untouched. real is
 * that definition, with 64-bit offsets whatever the name's own type. */
static off64_t seek_common(off64_t (*real)(int, off64_t, int), int fd, off64_t offset, int whence)
{
    if (whence != SEEK_DATA && whence != SEEK_HOLE)
        return real(fd, offset, whence);
    struct target t = {NULL, fd, AT_FDCWD};
    const char *which = whence == SEEK_DATA ? "SEEK_DATA" : "SEEK_HOLE";
    int fault = fault_for(whence == SEEK_DATA ? "lseek_data" : "lseek_hole", &t, 0);
    int general = fault_for("lseek", &t, 0);
    if (fault == 0)
        fault = general;
    off64_t result = -1;
    int error = fault;
    if (fault == 0) {
        result = real(fd, offset, whence);
        error = errno;
    }
    log_call("lseek", result, error, "%s %lld %s", fd_text(fd, 0), (long long)offset, which);
    errno = error;
    return result;
}

static off64_t next_lseek(int fd, off64_t offset, int whence)
{
    NEXT(lseek);
    /* With 32-bit offsets the caller cannot have given more, and a result beyond them
     * comes back as EOVERFLOW. */
    return real_lseek(fd, (off_t)offset, whence);
}

static off64_t next_lseek64(int fd, off64_t offset, int whence)
{
    NEXT(lseek64);
    return real_lseek64(fd, offset, whence);
}

off_t lseek(int fd, off_t offset, int whence)
{
    return (off_t)seek_common(next_lseek, fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence)
{
    return seek_common(next_lseek64, fd, offset, whence);
}

#define FTRUNCATE_ENTRY(name, offset_type)                                                                             \
    int name(int fd, offset_type length)                                                                               \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {NULL, fd, AT_FDCWD};                                                                        \
        INTERCEPT("ftruncate", &t, 0, int, real_##name(fd, length), "%s %lld", fd_text(fd, 0), (long long)length);     \
    }

FTRUNCATE_ENTRY(ftruncate, off_t)
FTRUNCATE_ENTRY(ftruncate64, off64_t)

int close(int fd)
{
    NEXT(close);
    struct target t = {NULL, fd, AT_FDCWD};
    /* The file behind the descriptor must be read before it is gone. */
    const char *text = logged("close") ? fd_text(fd, 0) : "";
    INTERCEPT("close", &t, 0, int, real_close(fd), "%s", text);
}

/* The status structure of each name has its own layout; the shim only passes it on. */
#define FSTAT_ENTRY(name, status_type)                                                                                 \
    int name(int fd, status_type *status)                                                                              \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {NULL, fd, AT_FDCWD};                                                                        \
        INTERCEPT("fstat", &t, 0, int, real_##name(fd, status), "%s", fd_text(fd, 0));                                 \
    }

#define FSTATAT_ENTRY(name, status_type)                                                                               \
    int name(int dir_fd, const char *name_, status_type *status, int flags)                                            \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {name_[0] ? name_ : NULL, dir_fd, dir_fd};                                                   \
        int fault = fault_for("fstatat", &t, 0);                                                                       \
        int result = -1;                                                                                               \
        int error = fault;                                                                                             \
        if (fault == 0) {                                                                                              \
            result = real_##name(dir_fd, name_, status, flags);                                                        \
            error = errno;                                                                                             \
        }                                                                                                              \
        log_call("fstatat", result, error, "%s %s 0x%x", fd_text(dir_fd, 0), name_, flags);                            \
        appear(dir_fd, name_);                                                                                         \
        errno = error;                                                                                                 \
        return result;                                                                                                 \
    }

FSTAT_ENTRY(fstat, struct stat)
FSTAT_ENTRY(fstat64, struct stat64)
FSTATAT_ENTRY(fstatat, struct stat)
FSTATAT_ENTRY(fstatat64, struct stat64)
#if SHIM_TIME64_NAMES
FSTAT_ENTRY(__fstat64_time64, void)
FSTATAT_ENTRY(__fstatat64_time64, void)
#endif

/* ---- opening ---- */

static mode_t creation_mode(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* The variadic entry points: the mode argument is there only when the flags create.
 * Each goes on to its own next definition: open64 and openat64 add O_LARGEFILE, without
 * which a 32-bit program cannot open a file of 2 GiB or more. */
#define OPEN_ENTRY(name)                                                                                               \
    int name(const char *path, int flags, ...)                                                                         \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, flags);                                                                                         \
        mode_t mode = creation_mode(flags, args);                                                                      \
        va_end(args);                                                                                                  \
        struct target t = {path, -1, AT_FDCWD};                                                                        \
        INTERCEPT("open", &t, 0, int, real_##name(path, flags, mode), "%s 0%o 0%o", path, flags, mode);                \
    }
#define OPENAT_ENTRY(name)                                                                                             \
    int name(int dir_fd, const char *path, int flags, ...)                                                             \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, flags);                                                                                         \
        mode_t mode = creation_mode(flags, args);                                                                      \
        va_end(args);                                                                                                  \
        struct target t = {path, -1, dir_fd};                                                                          \
        INTERCEPT("openat", &t, 0, int, real_##name(dir_fd, path, flags, mode), "%s %s 0%o 0%o", fd_text(dir_fd, 1),   \
                  path, flags, mode);                                                                                  \
    }
/* The checked variants that fortified callers use; they never create. */
#define OPEN_CHECKED_ENTRY(name)                                                                                       \
    int name(const char *path, int flags)                                                                              \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {path, -1, AT_FDCWD};                                                                        \
        INTERCEPT("open", &t, 0, int, real_##name(path, flags), "%s 0%o 0%o", path, flags, 0);                         \
    }
#define OPENAT_CHECKED_ENTRY(name)                                                                                     \
    int name(int dir_fd, const char *path, int flags)                                                                  \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {path, -1, dir_fd};                                                                          \
        INTERCEPT("openat", &t, 0, int, real_##name(dir_fd, path, flags), "%s %s 0%o 0%o", fd_text(dir_fd, 1), path,   \
                  flags, 0);                                                                                           \
    }

OPEN_ENTRY(open)
OPEN_ENTRY(open64)
OPENAT_ENTRY(openat)
OPENAT_ENTRY(openat64)
OPEN_CHECKED_ENTRY(__open_2)
OPEN_CHECKED_ENTRY(__open64_2)
OPENAT_CHECKED_ENTRY(__openat_2)
OPENAT_CHECKED_ENTRY(__openat64_2)

/* ---- times ---- */

/* The two times of a call for the log, seconds and fraction each (zeros for none). */
#define TIMES_TEXT(times, fraction)                                                                                    \
    (times) ? (long long)(times)[0].tv_sec : 0LL, (times) ? (long)(times)[0].fraction : 0L,                            \
        (times) ? (long long)(times)[1].tv_sec : 0LL, (times) ? (long)(times)[1].fraction : 0L

#define FUTIMENS_ENTRY(name, timespec_type)                                                                            \
    int name(int fd, const timespec_type times[2])                                                                     \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {NULL, fd, AT_FDCWD};                                                                        \
        INTERCEPT("futimens", &t, 0, int, real_##name(fd, times), "%s %lld.%09ld %lld.%09ld", fd_text(fd, 0),          \
                  TIMES_TEXT(times, tv_nsec));                                                                         \
    }

#define UTIMENSAT_ENTRY(name, timespec_type)                                                                           \
    int name(int dir_fd, const char *path, const timespec_type times[2], int flags)                                    \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {path, -1, dir_fd};                                                                          \
        INTERCEPT("utimensat", &t, 0, int, real_##name(dir_fd, path, times, flags),                                    \
                  "%s %s %lld.%09ld %lld.%09ld 0x%x", fd_text(dir_fd, 0), path, TIMES_TEXT(times, tv_nsec), flags);    \
    }

#define FUTIMESAT_ENTRY(name, timeval_type)                                                                            \
    int name(int dir_fd, const char *path, const timeval_type times[2])                                                \
    {                                                                                                                  \
        NEXT(name);                                                                                                    \
        struct target t = {path, path ? -1 : dir_fd, dir_fd};                                                          \
        INTERCEPT("futimesat", &t, 0, int, real_##name(dir_fd, path, times), "%s %s %lld.%06ld %lld.%06ld",            \
                  fd_text(dir_fd, 0), path ? path : "NULL", TIMES_TEXT(times, tv_usec));                               \
    }

FUTIMENS_ENTRY(futimens, struct timespec)
UTIMENSAT_ENTRY(utimensat, struct timespec)
FUTIMESAT_ENTRY(futimesat, struct timeval)
#if SHIM_TIME64_NAMES
FUTIMENS_ENTRY(__futimens64, struct wide_timespec)
UTIMENSAT_ENTRY(__utimensat64, struct wide_timespec)
FUTIMESAT_ENTRY(__futimesat64, struct wide_timeval)
#endif

/* ---- names ---- */

int linkat(int old_dir, const char *old_name, int new_dir, const char *new_name, int flags)
{
    NEXT(linkat);
    struct target t = {old_name, -1, old_dir};
    INTERCEPT("linkat", &t, 0, int,
              (appear(new_dir, new_name), real_linkat(old_dir, old_name, new_dir, new_name, flags)), "%s %s %s %s 0x%x",
              fd_text(old_dir, 0), old_name, fd_text(new_dir, 1), new_name, flags);
}

int renameat(int old_dir, const char *old_name, int new_dir, const char *new_name)
{
    NEXT(renameat);
    struct target t = {old_name, -1, old_dir};
    INTERCEPT("renameat", &t, 0, int, (appear(new_dir, new_name), real_renameat(old_dir, old_name, new_dir, new_name)),
              "%s %s %s %s", fd_text(old_dir, 0), old_name, fd_text(new_dir, 1), new_name);
}

int renameat2(int old_dir, const char *old_name, int new_dir, const char *new_name, unsigned int flags)
{
    NEXT(renameat2);
    struct target t = {old_name, -1, old_dir};
    INTERCEPT("renameat2", &t, 0, int,
              (appear(new_dir, new_name), real_renameat2(old_dir, old_name, new_dir, new_name, flags)),
              "%s %s %s %s 0x%x", fd_text(old_dir, 0), old_name, fd_text(new_dir, 1), new_name, flags);
}

/* The mode change that takes flags: one number on every architecture, newer than some
 * systems' headers. */
#ifdef SYS_fchmodat2
#define SYS_fchmodat2_number SYS_fchmodat2
#else
#define SYS_fchmodat2_number 452
#endif

long syscall(long number, ...)
{
    NEXT(syscall);
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; i++)
        a[i] = va_arg(args, long);
    va_end(args);
    if (number == SYS_fchmodat2_number) {
        int dir_fd = (int)a[0];
        const char *name = (const char *)a[1];
        struct target t = {name != NULL && name[0] ? name : NULL, dir_fd, dir_fd};
        INTERCEPT("fchmodat2", &t, 0, long, real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]),
                  "%s \"%s\" 0%lo 0x%lx", fd_text(dir_fd, 0), name != NULL ? name : "", (unsigned long)a[2],
                  (unsigned long)a[3]);
    }
    if (number != SYS_renameat2)
        return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    int old_dir = (int)a[0], new_dir = (int)a[2];
    const char *old_name = (const char *)a[1], *new_name = (const char *)a[3];
    struct target t = {old_name, -1, old_dir};
    INTERCEPT("renameat2", &t, 0, long,
              (appear(new_dir, new_name), real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5])),
              "%s %s %s %s 0x%lx", fd_text(old_dir, 0), old_name, fd_text(new_dir, 1), new_name, (unsigned long)a[4]);
}

int unlinkat(int dir_fd, const char *name, int flags)
{
    NEXT(unlinkat);
    struct target t = {name, -1, dir_fd};
    INTERCEPT("unlinkat", &t, 0, int, real_unlinkat(dir_fd, name, flags), "%s %s 0x%x", fd_text(dir_fd, 0), name,
              flags);
}

int mkdir(const char *name, mode_t mode)
{
    NEXT(mkdir);
    struct target t = {name, -1, AT_FDCWD};
    INTERCEPT("mkdir", &t, 0, int, real_mkdir(name, mode), "%s 0%o", name, mode);
}

int mkdirat(int dir_fd, const char *name, mode_t mode)
{
    NEXT(mkdirat);
    struct target t = {name, -1, dir_fd};
    INTERCEPT("mkdirat", &t, 0, int, real_mkdirat(dir_fd, name, mode), "%s %s 0%o", fd_text(dir_fd, 0), name, mode);
}

ssize_t readlinkat(int dir_fd, const char *name, char *buf, size_t size)
{
    NEXT(readlinkat);
    struct target t = {name[0] ? name : NULL, dir_fd, dir_fd};
    INTERCEPT("readlinkat", &t, 0, ssize_t, real_readlinkat(dir_fd, name, buf, size), "%s \"%s\" %zu",
              fd_text(dir_fd, 0), name, size);
}

/* ---- owners and modes ---- */

int fchown(int fd, uid_t uid, gid_t gid)
{
    NEXT(fchown);
    struct target t = {NULL, fd, AT_FDCWD};
    INTERCEPT("fchown", &t, 0, int, real_fchown(fd, uid, gid), "%s %d %d", fd_text(fd, 0), (int)uid, (int)gid);
}

int fchownat(int dir_fd, const char *name, uid_t uid, gid_t gid, int flags)
{
    NEXT(fchownat);
    struct target t = {name[0] ? name : NULL, dir_fd, dir_fd};
    INTERCEPT("fchownat", &t, 0, int, real_fchownat(dir_fd, name, uid, gid, flags), "%s %s %d %d 0x%x",
              fd_text(dir_fd, 0), name, (int)uid, (int)gid, flags);
}

int chown(const char *name, uid_t uid, gid_t gid)
{
    NEXT(chown);
    struct target t = {name, -1, AT_FDCWD};
    INTERCEPT("chown", &t, 0, int, real_chown(name, uid, gid), "%s %d %d", name, (int)uid, (int)gid);
}

int lchown(const char *name, uid_t uid, gid_t gid)
{
    NEXT(lchown);
    struct target t = {name, -1, AT_FDCWD};
    INTERCEPT("lchown", &t, 0, int, real_lchown(name, uid, gid), "%s %d %d", name, (int)uid, (int)gid);
}

int fchmod(int fd, mode_t mode)
{
    NEXT(fchmod);
    struct target t = {NULL, fd, AT_FDCWD};
    INTERCEPT("fchmod", &t, 0, int, real_fchmod(fd, mode), "%s 0%o", fd_text(fd, 0), mode);
}

int fchmodat(int dir_fd, const char *name, mode_t mode, int flags)
{
    NEXT(fchmodat);
    struct target t = {name, -1, dir_fd};
    INTERCEPT("fchmodat", &t, 0, int, real_fchmodat(dir_fd, name, mode, flags), "%s %s 0%o 0x%x", fd_text(dir_fd, 0),
              name, mode, flags);
}

int chmod(const char *name, mode_t mode)
{
    NEXT(chmod);
    struct target t = {name, -1, AT_FDCWD};
    INTERCEPT("chmod", &t, 0, int, real_chmod(name, mode), "%s 0%o", name, mode);
}

int lremovexattr(const char *name, const char *attribute)
{
    NEXT(lremovexattr);
    struct target t = {name, -1, AT_FDCWD};
    INTERCEPT("lremovexattr", &t, 0, int, real_lremovexattr(name, attribute), "%s %s", name, attribute);
}

/* libacl's calls; acl_t is a pointer and acl_type_t an unsigned int. */
int acl_set_fd(int fd, void *acl)
{
    NEXT(acl_set_fd);
    struct target t = {NULL, fd, AT_FDCWD};
    INTERCEPT("acl_set_fd", &t, 0, int, real_acl_set_fd(fd, acl), "%s", fd_text(fd, 0));
}

int acl_set_file(const char *name, unsigned int type, void *acl)
{
    NEXT(acl_set_file);
    struct target t = {name, -1, AT_FDCWD};
    INTERCEPT("acl_set_file", &t, 0, int, real_acl_set_file(name, type, acl), "%s 0x%x", name, type);
}

/* ---- processes and the system ---- */

pid_t fork(void)
{
    NEXT(fork);
    INTERCEPT("fork", NULL, 0, pid_t, real_fork(), "%d", (int)getpid());
}

/* posix_spawn and posix_spawnp, both under the name posix_spawn, give their error as the
 * result, not through errno. */
static int spawn_common(int (*real)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                                    const posix_spawnattr_t *, char *const[], char *const[]),
                        pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    int error = fault_for("posix_spawn", NULL, 0);
    if (error == 0)
        error = real(pid, file, actions, attributes, argv, envp);
    log_call("posix_spawn", error == 0 ? 0 : -1, error, "%s", file);
    return error;
}

int posix_spawn(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    NEXT(posix_spawn);
    return spawn_common(real_posix_spawn, pid, file, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    NEXT(posix_spawnp);
    return spawn_common(real_posix_spawnp, pid, file, actions, attributes, argv, envp);
}

int uname(struct utsname *name)
{
    NEXT(uname);
    int fault = fault_for("uname", NULL, 0);
    int result = -1;
    int error = fault;
    if (fault == 0) {
        result = real_uname(name);
        error = errno;
        if (result == 0 && fake_release != NULL) {
            strncpy(name->release, fake_release, sizeof name->release - 1);
            name->release[sizeof name->release - 1] = '\0';
        }
    }
    log_call("uname", result, error, "%s", result == 0 ? name->release : "");
    errno = error;
    return result;
}
