// SPDX-License-Identifier: MIT
// A tracer that holds a program at one system call until the test lets it go, so that a
// test can act inside a window that no amount of load can close: the program stays
// stopped for as long as the test needs, however slowly the test's side runs.
//
//   hold_tracer [--exit] [--nth N] [--timeout SECONDS] SYNC CALL PATH PROGRAM [ARG...]
//
// PROGRAM runs with ARGs under ptrace (that process alone: what it starts runs untraced).
// At the N-th call of the kind CALL (default the first) that is about PATH, it is held:
// before the call reaches the kernel, or with --exit after it has returned. The tracer
// then makes the file SYNC/held and waits until SYNC/released exists, at most SECONDS
// (default 60), before it lets the program go on.
//
// CALL names a kind of call as the C library makes it, whatever the architecture calls
// it: close, openat, mknodat, or fstatat (each call that examines a file by name). A
// call is about PATH when the name it is given is PATH as written, or PATH's base name in
// PATH's directory; or, for a call given a descriptor (or an empty name beside one), when
// that descriptor is open on the file PATH names.
//
// The tracer says nothing of its own while all goes well and ends as PROGRAM did (its
// exit status, or its signal). It prints one line and exits 125 when PROGRAM cannot be
// run, when PROGRAM ends before the call was held, or when nothing released it in time
// (PROGRAM is killed then).
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/pidfd.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr int failed = 125;

// Where a call's file is named: a descriptor, or a name relative to a directory
// descriptor.
enum class argument_kind { descriptor, name_at };

struct call_kind {
    const char *name;
    long numbers[3]; // the system calls of this kind here; 0 ends the list
    argument_kind kind;
};

// Each name of a call on this architecture; where the C library's function reaches a
// call of another name (stat on 32-bit time, say), that call is listed too.
const call_kind call_kinds[] = {
    {"close", {SYS_close}, argument_kind::descriptor},
    {"openat", {SYS_openat}, argument_kind::name_at},
    {"mknodat", {SYS_mknodat}, argument_kind::name_at},
    {"fstatat",
     {
#ifdef SYS_newfstatat
         SYS_newfstatat,
#endif
#ifdef SYS_fstatat64
         SYS_fstatat64,
#endif
#ifdef SYS_statx
         SYS_statx,
#endif
     },
     argument_kind::name_at},
};

struct hold_request {
    const call_kind *call = nullptr;
    std::string sync, path;
    bool at_exit = false;
    long nth = 1;
    long timeout_seconds = 60;
};

[[noreturn]] void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("hold_tracer: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(failed);
}

bool is_call(const call_kind &call, long number)
{
    for (long n : call.numbers)
        if (n != 0 && n == number)
            return true;
    return false;
}

// The NUL-terminated string at address in the tracee, read a page at most at a time so
// that a read never reaches past its mapping; empty when it cannot be read.
std::string tracee_string(pid_t pid, uint64_t address)
{
    std::string text;
    const long page = sysconf(_SC_PAGESIZE);
    while (text.size() < PATH_MAX) {
        char buffer[4096];
        size_t room = static_cast<size_t>(page - static_cast<long>(address % static_cast<uint64_t>(page)));
        if (room > sizeof buffer)
            room = sizeof buffer;
        struct iovec local = {buffer, room};
        struct iovec remote = {reinterpret_cast<void *>(static_cast<uintptr_t>(address)), room};
        ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0)
            return "";
        const char *end = static_cast<const char *>(memchr(buffer, '\0', static_cast<size_t>(got)));
        if (end != nullptr)
            return text.append(buffer, static_cast<size_t>(end - buffer));
        text.append(buffer, static_cast<size_t>(got));
        address += static_cast<uint64_t>(got);
    }
    return "";
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A copy of the tracee's descriptor fd (or of its working directory, for AT_FDCWD: the
// tracer's own, which the tracee shares as long as it does not change directory; nothing
// but the process file system could tell another's); -1 when it cannot be had.
int tracee_descriptor(int pidfd, int fd)
{
    if (fd == AT_FDCWD)
        return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return pidfd_getfd(pidfd, fd, 0);
}

// Whether the call the tracee is entering, with the given arguments, is about the file
// request.path.
// Whether the tracee's descriptor fd is open on the file that path names.
bool descriptor_on(const std::string &path, int pidfd, int fd)
{
    struct stat wanted, got;
    int copy = tracee_descriptor(pidfd, fd);
    bool same = copy >= 0 && stat(path.c_str(), &wanted) == 0 && fstat(copy, &got) == 0 && same_file(wanted, got);
    if (copy >= 0)
        close(copy);
    return same;
}

bool about_path(const hold_request &request, pid_t pid, int pidfd, const uint64_t *args)
{
    if (request.call->kind == argument_kind::descriptor)
        return descriptor_on(request.path, pidfd, static_cast<int>(args[0]));
    const std::string name = tracee_string(pid, args[1]);
    // An empty name is the directory descriptor's own file (AT_EMPTY_PATH).
    if (name.empty())
        return static_cast<int>(args[0]) != AT_FDCWD && descriptor_on(request.path, pidfd, static_cast<int>(args[0]));
    if (name == request.path)
        return true;
    // The same base name in the same directory, however the directory is reached.
    const size_t name_slash = name.rfind('/'), path_slash = request.path.rfind('/');
    const std::string name_base = name.substr(name_slash == std::string::npos ? 0 : name_slash + 1);
    const std::string path_base = request.path.substr(path_slash == std::string::npos ? 0 : path_slash + 1);
    if (name_base.empty() || name_base != path_base)
        return false;
    const std::string name_dir = name_slash == std::string::npos ? "." : name.substr(0, name_slash + 1);
    const std::string path_dir = path_slash == std::string::npos ? "." : request.path.substr(0, path_slash + 1);
    struct stat wanted, got;
    int dir = name[0] == '/' ? AT_FDCWD : tracee_descriptor(pidfd, static_cast<int>(args[0]));
    if (dir == -1)
        return false;
    bool same =
        stat(path_dir.c_str(), &wanted) == 0 && fstatat(dir, name_dir.c_str(), &got, 0) == 0 && same_file(wanted, got);
    if (dir >= 0)
        close(dir);
    return same;
}

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Says that the call is held (SYNC/held) and waits until SYNC/released exists; false
// when it did not appear in time.
bool hold(const hold_request &request)
{
    const std::string held = request.sync + "/held", released = request.sync + "/released";
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, request.sync.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0)
        fail("cannot watch %s: %s", request.sync.c_str(), strerror(errno));
    int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot make %s: %s", held.c_str(), strerror(errno));
    dprintf(fd, "%s %s\n", request.call->name, request.path.c_str());
    close(fd);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (access(released.c_str(), F_OK) == 0)
            break;
        const double left = static_cast<double>(request.timeout_seconds) - seconds_since(start);
        if (left <= 0) {
            close(watch);
            return false;
        }
        struct pollfd p = {watch, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
    }
    close(watch);
    return true;
}

// Ends as the tracee ended: with its status, or by its signal.
[[noreturn]] void end_like(int status)
{
    if (WIFEXITED(status))
        exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    exit(128 + sig);
}

[[noreturn]] void trace(const hold_request &request, char **program)
{
    pid_t pid = fork();
    if (pid < 0)
        fail("fork: %s", strerror(errno));
    if (pid == 0) {
        // Stopped until the tracer has set its options: nothing runs untraced.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0)
            _exit(failed);
        execv(program[0], program);
        fprintf(stderr, "hold_tracer: cannot run %s: %s\n", program[0], strerror(errno));
        _exit(failed);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        fail("%s did not stop to be traced", program[0]);
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    int pidfd = pidfd_open(pid, 0);
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(options)) != 0 || pidfd < 0)
        fail("cannot trace %s: %s", program[0], strerror(errno));
    long seen = 0;             // calls of the kind about the path so far
    bool hold_at_exit = false; // the call entered is the one, to be held as it returns
    bool done = false;         // held and released
    int deliver = 0;           // the signal to pass on as the tracee goes on
    for (;;) {
        // Once released the program runs on without stopping at its calls.
        if (ptrace(done ? PTRACE_CONT : PTRACE_SYSCALL, pid, nullptr,
                   reinterpret_cast<void *>(static_cast<long>(deliver)))
            != 0)
            fail("cannot resume %s: %s", program[0], strerror(errno));
        deliver = 0;
        if (waitpid(pid, &status, 0) != pid)
            fail("lost %s: %s", program[0], strerror(errno));
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (!done)
                fail("%s ended after %ld %s calls about %s, before call %ld could be held", program[0], seen,
                     request.call->name, request.path.c_str(), request.nth);
            end_like(status);
        }
        const int sig = WSTOPSIG(status);
        if (sig != (SIGTRAP | 0x80)) {
            siginfo_t info;
            // An event stop passes nothing on, nor does a group stop (no signal
            // information); a signal is delivered as it came.
            if (status >> 16 == 0 && ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) == 0)
                deliver = sig;
            continue;
        }
        struct __ptrace_syscall_info info;
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0)
            fail("cannot read the system call of %s: %s", program[0], strerror(errno));
        bool stop_here = false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && is_call(*request.call, static_cast<long>(info.entry.nr))) {
            uint64_t args[6];
            memcpy(args, info.entry.args, sizeof args);
            if (about_path(request, pid, pidfd, args) && ++seen == request.nth) {
                if (request.at_exit)
                    hold_at_exit = true;
                else
                    stop_here = true;
            }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && hold_at_exit) {
            stop_here = true;
        }
        if (!stop_here)
            continue;
        if (!hold(request)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fail("held %s at %s call %ld about %s for %ld s, and %s/released never appeared", program[0],
                 request.call->name, request.nth, request.path.c_str(), request.timeout_seconds, request.sync.c_str());
        }
        done = true;
    }
}

long number_argument(const char *option, const char *text)
{
    char *end;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || end == text || value <= 0)
        fail("%s needs a positive number, not '%s'", option, text);
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    hold_request request;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        const std::string option = argv[i];
        if (option == "--exit")
            request.at_exit = true;
        else if (option == "--nth" && i + 1 < argc)
            request.nth = number_argument("--nth", argv[++i]);
        else if (option == "--timeout" && i + 1 < argc)
            request.timeout_seconds = number_argument("--timeout", argv[++i]);
        else
            fail("unknown option %s", argv[i]);
    }
    if (argc - i < 4)
        fail("usage: hold_tracer [--exit] [--nth N] [--timeout SECONDS] SYNC CALL PATH PROGRAM [ARG...]");
    request.sync = argv[i];
    for (const call_kind &call : call_kinds)
        if (call.name == std::string(argv[i + 1]))
            request.call = &call;
    if (request.call == nullptr)
        fail("unknown call %s (close, openat, mknodat or fstatat)", argv[i + 1]);
    request.path = argv[i + 2];
    trace(request, argv + i + 3);
}
