// SPDX-License-Identifier: MIT
// Program start, diagnostics and the at-exit stream checks.
#include "frame.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

// Keeps the program's names, sets up the locale late, prints diagnostics and checks the standard
// streams at exit. start_program arms locale_pending, and the first need_locale after it does the
// real set-up. Messages go through diagnose, whose nonzero status calls exit and so runs the
// registered at-exit routine. That routine therefore reports with status 0 and leaves through
// _exit, so exit is not entered a second time.
extern "C" int __xpg_strerror_r(int errnum, char *buf, size_t buflen);

const char *invocation_name;
int failure_status = 1;
bool locale_pending = false;

void set_invocation_name(const char *argv0)
{
    if (argv0 == nullptr) {
        // Written without the frame: nothing about the program is known yet.
        fputs("A NULL argv[0] was passed through an exec system call.\n", stderr);
        abort();
    }
    const char *name = argv0;
    const char *slash = strrchr(argv0, '/');
    if (slash != nullptr) {
        const char *base = slash + 1;
        // The length test keeps base - 7 inside the string. "/b/.libs/lt-test" becomes "test",
        // while "/usr/bin/test" matches nothing and stays whole as invocation_name.
        if (base - argv0 >= 7 && strncmp(base - 7, "/.libs/", 7) == 0) {
            name = base;
            if (strncmp(base, "lt-", 3) == 0) {
                name = base + 3;
                program_invocation_short_name = const_cast<char *>(name);
            }
        }
    }
    invocation_name = name;
    program_invocation_name = const_cast<char *>(name);
}

void start_program(const char *argv0, int status_on_failure, void (*at_exit_routine)())
{
    set_invocation_name(argv0);
    locale_pending = true;
    failure_status = status_on_failure;
    atexit(at_exit_routine);
}

void set_up_locale()
{
    if (!locale_pending)
        return;
    // Cleared before the work, so a need_locale reached from here on returns at once.
    locale_pending = false;
    const int saved = errno;
    setlocale(LC_ALL, "");
    bindtextdomain("basalt", BASALT_LOCALEDIR);
    textdomain("basalt");
    // A caller may pass errno and a translated text in one argument list, so translating must not
    // change errno.
    errno = saved;
}

static void diagnose_tail(int status, int errnum)
{
    if (errnum != 0) {
        char text[1024];
        fputs_unlocked(": ", stderr);
        if (__xpg_strerror_r(errnum, text, sizeof text) == 0)
            fputs_unlocked(text, stderr);
        else
            fputs_unlocked(_("Unknown system error"), stderr);
    }
    putc_unlocked('\n', stderr);
    fflush_unlocked(stderr);
    if (status != 0)
        exit(status);
}

void diagnose(int status, int errnum, const char *format, ...)
{
    need_locale();
    // Flushing puts earlier output ahead of the message; the probe skips this when descriptor 1 is
    // closed.
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0)
        fflush_unlocked(stdout);
    fputs_unlocked(program_invocation_short_name, stderr);
    fputs_unlocked(": ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    diagnose_tail(status, errnum);
}

void memory_exhausted()
{
    diagnose(failure_status, 0, "%s", _("memory exhausted"));
    // Reached only if failure_status is 0, where diagnose returns; it keeps the promise not to
    // return.
    abort();
}

void diagnose_va(int status, int errnum, const char *format, va_list args)
{
    char *text = nullptr;
    if (vasprintf(&text, format, args) < 0) {
        if (errno == ENOMEM)
            memory_exhausted();
        diagnose(0, errno, "%s", _("unable to display error message"));
        abort();
    }
    // The finished text goes through "%s", so a percent sign in it is not read as a format.
    diagnose(status, errnum, "%s", text);
    int saved = errno;
    free(text);
    errno = saved;
}

int close_stream_checked(FILE *stream)
{
    // Both states are read before fclose, after which the stream may not be touched.
    const bool some_pending = __fpending(stream) != 0;
    const bool prev_fail = ferror_unlocked(stream) != 0;
    const bool close_fail = fclose(stream) != 0;
    if (prev_fail || (close_fail && (some_pending || errno != EBADF))) {
        // The close worked, so errno says nothing about the earlier failure; 0 makes diagnose
        // leave out the system text.
        if (!close_fail)
            errno = 0;
        return EOF;
    }
    return 0;
}

void close_output_at_exit()
{
    if (close_stream_checked(stdout) != 0) {
        diagnose(0, errno, "%s", _("write error"));
        _exit(failure_status);
    }
    if (close_stream_checked(stderr) != 0)
        _exit(failure_status);
}

// Bytes the stream has read from its descriptor but the program has not consumed.
static size_t read_ahead(FILE *fp)
{
    if (fp->_IO_write_ptr > fp->_IO_write_base)
        return 0;
    size_t n = static_cast<size_t>(fp->_IO_read_end - fp->_IO_read_ptr);
    // While pushed-back characters are being read, the main buffer's unread rest is held in the
    // save area and counts too.
    if (fp->_flags & 0x100 /* reading from the push-back area */)
        n += static_cast<size_t>(fp->_IO_save_end - fp->_IO_save_base);
    return n;
}

void close_input_at_exit()
{
    bool failed = false;
    // Leave the shared descriptor's offset where this program stopped reading, so that
    // a caller sharing standard input carries on from there.
    if (read_ahead(stdin) != 0 && fseeko(stdin, 0, SEEK_CUR) == 0 && fflush(stdin) != 0)
        failed = true;
    if (close_stream_checked(stdin) != 0)
        failed = true;
    if (failed) {
        diagnose(0, errno, "%s", _("error closing file"));
        // _exit skips stdio's flushing, so standard output is closed and checked first.
        close_output_at_exit();
        _exit(failure_status);
    }
    close_output_at_exit();
}
