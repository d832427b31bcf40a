// SPDX-License-Identifier: MIT
// The process runner. The child is set up with plain system calls between fork and
// exec: descriptors, a private mount namespace for a test catalogue, and the drop to
// uid/gid 65534. In a cross build the target's programs start through the emulator
// that the tests themselves run under.
#include "process.hpp"

// basalt_emulator: the words of the emulator that a cross build's tests run under, none
// in a native build. Written by the build (tests/CMakeLists.txt).
#include "emulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <map>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace basalt_test
{

run_options &run_options::set_env(const std::string &name, const std::string &value)
{
    // Dropping the old entry first leaves one entry for the name, at the end of env.
    unset_env(name);
    env.push_back(name + "=" + value);
    return *this;
}

run_options &run_options::unset_env(const std::string &name)
{
    // The comparison takes in the '=', so unsetting LC leaves LC_ALL=C alone. An entry shorter
    // than that can't match.
    std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    return *this;
}

std::string test_program()
{
#ifdef BASALT_TEST_BIN
    return BASALT_TEST_BIN;
#else
    return "";
#endif
}
std::string install_program()
{
#ifdef BASALT_INSTALL_BIN
    return BASALT_INSTALL_BIN;
#else
    return "";
#endif
}
std::string bracket_program()
{
#ifdef BASALT_BRACKET_DIR
    return BASALT_BRACKET_DIR "/[";
#else
    return "";
#endif
}
std::string fault_shim()
{
    return BASALT_SHIM;
}
std::string fault_rules_in(const std::string &dir, std::string rules)
{
    char *real = realpath(dir.c_str(), nullptr);
    const std::string canonical = real ? real : dir;
    free(real);
    for (size_t at = rules.find('@'); at != std::string::npos; at = rules.find('@', at + canonical.size()))
        rules.replace(at, 1, canonical);
    return rules;
}
std::string source_dir()
{
    return BASALT_SOURCE_DIR;
}
std::string build_dir()
{
    return BASALT_BUILD_DIR;
}
// The directory the programs were built to look their catalogues up in.
std::string catalog_root()
{
    return BASALT_LOCALEDIR;
}
bool is_root()
{
    return geteuid() == 0;
}
bool in_ci()
{
    return getenv("CI") != nullptr;
}
bool have_catalogues()
{
    return BASALT_WITH_CATALOGUES;
}
bool have_install_page()
{
    return BASALT_WITH_INSTALL_PAGE;
}
bool have_info_manual()
{
    return BASALT_WITH_INFO;
}
std::string msgfmt_program()
{
    return BASALT_MSGFMT;
}

// A program run as uid 65534 must be reachable by that user; the build tree may not
// be. Each program is copied once into a world-searchable directory.
static std::string reachable_copy(const std::string &program)
{
    // Lives as long as the test process, so later runs of the same program reuse its copy.
    // Failures are not entered, and the next call tries again.
    static std::map<std::string, std::string> copies;
    auto found = copies.find(program);
    if (found != copies.end())
        return found->second;
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/basalt-prog-XXXXXX";
    // mkdtemp fills in the X's in place and makes the directory with mode 0700, which would shut
    // uid 65534 out; hence the chmod.
    if (mkdtemp(dir.data()) == nullptr || chmod(dir.c_str(), 0755) != 0) {
        ADD_FAILURE() << "cannot make a directory for " << program << ": " << strerror(errno);
        return program;
    }
    // The copy keeps the program's file name, because a program may act on the name it is run
    // under.
    std::string copy = dir + "/" + program.substr(program.rfind('/') + 1);
    int in = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    bool ok = in >= 0 && out >= 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) > 0)
        ok = write(out, buf, static_cast<size_t>(n)) == n;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    // The mode given to open is cut down by the umask, so it is set again here. With a umask of
    // 077 the copy would otherwise be 0700 and useless to another user.
    ok = ok && chmod(copy.c_str(), 0755) == 0;
    if (!ok) {
        ADD_FAILURE() << "cannot copy " << program << " to " << copy;
        return program;
    }
    copies[program] = copy;
    return copy;
}

std::string reachable_by_nobody(const std::string &program)
{
    return reachable_copy(program);
}

// The ELF identification (magic, class, byte order) and machine of the file at path;
// empty when it is no ELF file.
static std::string elf_identity(const std::string &path)
{
    char head[20];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    const bool whole = read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
    close(fd);
    if (!whole || memcmp(head, "\177ELF", 4) != 0)
        return "";
    return std::string(head, 6) + std::string(head + 18, 2);
}

// Whether program is one of the target's, which the kernel of an emulated run cannot
// start by itself: an ELF file of the machine our own test program was built for.
// Everything else (the shell, the build machine's tools) runs as it is.
static bool needs_emulator(const std::string &program)
{
    if (basalt_emulator[0] == nullptr)
        return false;
    static const std::string target = elf_identity(test_program());
    return !target.empty() && elf_identity(program) == target;
}

run_options held_at(run_options o, const held_call &call, const std::string &sync)
{
#ifdef BASALT_HOLD_TRACER
    const std::string tracer = BASALT_HOLD_TRACER;
#else
    const std::string tracer;
#endif
    const int seconds = call.seconds > 0 ? call.seconds : std::max(1, o.timeout_seconds / 2);
    std::vector<std::string> args = {"--timeout", std::to_string(seconds), "--nth", std::to_string(call.nth)};
    if (call.after)
        args.push_back("--exit");
    args.insert(args.end(), {sync, call.call, call.path, o.as_nobody ? reachable_copy(o.program) : o.program});
    args.insert(args.end(), o.args.begin(), o.args.end());
    o.program = tracer;
    o.args = args;
    o.argv0.reset();
    const char *asan = getenv("ASAN_OPTIONS");
    o.set_env("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    return o;
}

// Milliseconds since start on the monotonic clock.
static long long elapsed_ms(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

bool wait_for_child_within(pid_t pid, long long ms, int *status)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int pidfd = pidfd_open(pid, 0);
    for (;;) {
        pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) {
            if (got < 0)
                *status = -1;
            if (pidfd >= 0)
                close(pidfd);
            return true;
        }
        long long left = ms - elapsed_ms(start);
        if (left <= 0) {
            if (pidfd >= 0)
                close(pidfd);
            return false;
        }
        // The descriptor becomes readable when the child ends; without one, look again
        // every 10 ms.
        struct pollfd p = {pidfd, POLLIN, 0};
        poll(&p, pidfd >= 0 ? 1 : 0, static_cast<int>(std::min(left, pidfd >= 0 ? left : 10LL)));
    }
}

int wait_for_child(pid_t pid, int seconds, const std::string &what)
{
    int status = 0;
    if (wait_for_child_within(pid, seconds * 1000LL, &status)) {
        if (status == -1)
            ADD_FAILURE() << "cannot wait for " << what << ": " << strerror(errno);
        return status;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "waited " << seconds << " s for " << what << " to end; killed it";
    return -1;
}

std::string read_until_closed(int fd, int seconds, const std::string &what)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::string text;
    for (;;) {
        const long long left = seconds * 1000LL - elapsed_ms(start);
        if (left <= 0) {
            ADD_FAILURE() << "waited " << seconds << " s for " << what << " to close its output";
            return text;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            return text;
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    }
}

std::string shell_wait_until_exists(const std::string &path, int seconds)
{
    return "i=0; until [ -e '" + path + "' ]; do i=$((i+1)); if [ $i -gt " + std::to_string(seconds * 50)
           + " ]; then echo 'waited " + std::to_string(seconds) + " s for " + path
           + "' >&2; exit 3; fi; sleep 0.02; done\n";
}

// Ends the child when its set-up fails. The message goes through the report pipe, which run()
// reads after the child has ended and turns into a test failure.
[[noreturn]] static void child_fail(int report_fd, const char *what)
{
    // Saved before any other call can change it.
    int e = errno;
    char msg[256];
    int n = snprintf(msg, sizeof msg, "%s: %s", what, strerror(e));
    if (n > 0)
        (void)!write(report_fd, msg, static_cast<size_t>(n));
    // _exit skips the exit handlers and the flushing of stdio buffers, both inherited from the
    // test process, which would otherwise run twice.
    _exit(127);
}

// The deepest existing directory on the way to path (path itself when it exists).
static std::string existing_ancestor(std::string path)
{
    struct stat st;
    // Cuts one component at a time and stops at "/" at the latest. If only /opt exists,
    // /opt/app/share goes to /opt/app and then /opt. A plain file in the way is cut off too. The
    // path must be absolute.
    while (path.size() > 1 && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        path.erase(path.find_last_of('/') > 0 ? path.find_last_of('/') : 1);
    return path;
}

// The child's private view of the file system: tmpfs directories, read-only directories,
// hidden files and the test catalogue. work is an empty directory for a tmpfs that holds
// the upper layers of the writable overlays; nothing reaches the real file system.
static void lay_out_mounts(const run_options &o, const std::string &work, int rep)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        child_fail(rep, "private mount namespace");
    for (const std::string &dir : o.tmpfs_dirs)
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
            child_fail(rep, "tmpfs");
    for (const std::string &dir : o.read_only_dirs)
        if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
            || mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            child_fail(rep, "read-only bind mount");
    if (mount("tmpfs", work.c_str(), "tmpfs", 0, "mode=0700") != 0)
        child_fail(rep, "tmpfs for overlays");
    int layers = 0;
    std::vector<std::string> overlaid;
    // Lays a writable overlay over dir whose changes stay in the tmpfs.
    auto writable = [&](const std::string &dir) {
        if (std::find(overlaid.begin(), overlaid.end(), dir) != overlaid.end())
            return;
        std::string upper = work + "/u" + std::to_string(layers), scratch = work + "/w" + std::to_string(layers);
        ++layers;
        std::string opts = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + scratch;
        if (mkdir(upper.c_str(), 0755) != 0 || mkdir(scratch.c_str(), 0700) != 0
            || mount("overlay", dir.c_str(), "overlay", 0, opts.c_str()) != 0)
            child_fail(rep, "writable overlay");
        overlaid.push_back(dir);
    };
    for (const std::string &file : o.hidden_files) {
        char *real_dir = realpath(file.substr(0, file.rfind('/')).c_str(), nullptr);
        if (real_dir == nullptr)
            continue; // its directory does not exist: nothing to hide
        std::string dir = real_dir;
        free(real_dir);
        writable(dir);
        if (unlink((dir + file.substr(file.rfind('/'))).c_str()) != 0 && errno != ENOENT)
            child_fail(rep, "hiding a file");
    }
    if (o.catalog_dir.empty())
        return;
    const std::string root = catalog_root();
    struct stat st;
    if (stat(root.c_str(), &st) == 0) {
        std::string opts = "lowerdir=" + o.catalog_dir + ":" + root;
        if (mount("overlay", root.c_str(), "overlay", MS_RDONLY, opts.c_str()) != 0)
            child_fail(rep, "catalogue overlay");
        return;
    }
    // No catalogue directory yet (a prefix nothing was installed into): make it in an
    // overlay of its deepest existing ancestor and show the test catalogue there.
    const std::string ancestor = existing_ancestor(root);
    writable(ancestor);
    for (size_t at = root.find('/', ancestor.size() + 1); at != std::string::npos; at = root.find('/', at + 1))
        if (mkdir(root.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            child_fail(rep, "catalogue directory");
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)
        child_fail(rep, "catalogue directory");
    if (mount(o.catalog_dir.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0
        || mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        child_fail(rep, "catalogue bind mount");
}

// lay_out_mounts, then the bind mounts, which may hide where the others were made.
static void set_up_mounts(const run_options &o, const std::string &work, int rep)
{
    lay_out_mounts(o, work, rep);
    for (const auto &[what, where] : o.bind_dirs)
        if (mount(what.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
            child_fail(rep, "bind mount");
}

run_result run(const run_options &o)
{
    run_result r;
    // A private view of the file system and the drop to another user are root's: a case
    // that asks for them says so with REQUIRE_ROOT, and is skipped or failed there.
    const bool private_view = !o.catalog_dir.empty() || !o.hidden_files.empty() || !o.tmpfs_dirs.empty()
                              || !o.read_only_dirs.empty() || !o.bind_dirs.empty();
    if ((o.as_nobody || private_view) && !is_root()) {
        ADD_FAILURE() << "running " << o.program << " needs root (a private mount namespace or uid 65534), "
                      << "and the case does not ask for it with REQUIRE_ROOT";
        return r;
    }
    std::string program = o.as_nobody ? reachable_copy(o.program) : o.program;
    const bool emulated = needs_emulator(program);
    if (emulated && o.null_argv0) {
        ADD_FAILURE() << "the emulator cannot start " << program << " with an empty argument vector";
        return r;
    }

    std::vector<std::string> env = o.env;
    for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *v = getenv(pass);
        if (v != nullptr && std::none_of(env.begin(), env.end(), [&](const std::string &e) {
                return e.compare(0, strlen(pass) + 1, std::string(pass) + "=") == 0;
            }))
            env.push_back(std::string(pass) + "=" + v);
    }
    // Sanitizer settings the child needs: a sanitized program insists on its runtime
    // coming first, which a preloaded shim is not; and its leak check at exit cannot
    // run under a descriptor limit of a few (it hangs).
    std::string asan_extra;
    if (!o.preload.empty()) {
        // Under the emulator the shim is the program's alone: the emulator itself is the
        // build machine's.
        if (!emulated)
            env.push_back("LD_PRELOAD=" + o.preload);
        asan_extra += ":verify_asan_link_order=0";
    }
    if (o.max_descriptors > 0)
        asan_extra += ":detect_leaks=0";
    if (!asan_extra.empty()) {
        bool has_asan = false;
        for (auto &e : env)
            if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
                e += asan_extra;
                has_asan = true;
            }
        if (!has_asan)
            env.push_back("ASAN_OPTIONS=" + asan_extra.substr(1));
    }

    std::vector<std::string> argv_s;
    if (emulated) {
        // The emulator (qemu-user) starts the program under the argv[0] and with the
        // preloaded library given in its own options.
        for (const char *const *word = basalt_emulator; *word != nullptr; ++word)
            argv_s.push_back(*word);
        argv_s.insert(argv_s.end(), {"-0", o.argv0 ? *o.argv0 : o.program});
        if (!o.preload.empty())
            argv_s.insert(argv_s.end(), {"-E", "LD_PRELOAD=" + o.preload});
        argv_s.push_back(program);
        program = basalt_emulator[0];
    } else {
        argv_s.push_back(o.argv0 ? *o.argv0 : o.program);
    }
    argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
    std::vector<char *> argv, envp;
    if (!o.null_argv0)
        for (auto &a : argv_s)
            argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1}, in_pipe[2] = {-1, -1};
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return r;
    }
    const bool reader_gone = o.stdout_mode == output_mode::broken_pipe || o.stdout_mode == output_mode::reader_gone;
    if (o.stdout_mode == output_mode::pipe || reader_gone) {
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return r;
        }
        if (reader_gone) {
            close(out_pipe[0]); // the reader is gone before the child starts
            out_pipe[0] = -1;
        }
    }
    int in_fd = -1;
    if (o.stdin_mode == input_mode::bytes) {
        in_fd = memfd_create("stdin", MFD_CLOEXEC);
        if (in_fd < 0 || write(in_fd, o.input.data(), o.input.size()) != static_cast<ssize_t>(o.input.size())
            || lseek(in_fd, 0, SEEK_SET) != 0) {
            ADD_FAILURE() << "stdin file: " << strerror(errno);
            return r;
        }
    } else if (o.stdin_mode == input_mode::pipe_bytes) {
        if (pipe2(in_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return r;
        }
    }

    // A private view of the file system needs an empty directory for its tmpfs.
    std::string work;
    if (private_view) {
        const char *tmp = getenv("TMPDIR");
        work = std::string(tmp && *tmp ? tmp : "/tmp") + "/basalt-mounts-XXXXXX";
        if (mkdtemp(work.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << strerror(errno);
            return r;
        }
    }

    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return r;
    }
    if (pid == 0) {
        int rep = report[1];
        signal(SIGPIPE, o.stdout_mode == output_mode::broken_pipe ? SIG_IGN : SIG_DFL);
        // Standard input.
        int fd0 = -1;
        switch (o.stdin_mode) {
        case input_mode::null_device:
            fd0 = open("/dev/null", O_RDONLY | O_CLOEXEC);
            break;
        case input_mode::bytes:
            fd0 = in_fd;
            break;
        case input_mode::pipe_bytes:
            fd0 = in_pipe[0];
            break;
        case input_mode::closed:
            break;
        }
        // Standard output.
        int fd1 = -1;
        switch (o.stdout_mode) {
        case output_mode::pipe:
        case output_mode::broken_pipe:
        case output_mode::reader_gone:
            fd1 = out_pipe[1];
            break;
        case output_mode::dev_full:
            fd1 = open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        case output_mode::closed:
            break;
        }
        int fd2 = o.stderr_closed ? -1 : err_pipe[1];
        // Move the three out of the way first so that dup2 cannot clobber one of them.
        int keep[3] = {fd0, fd1, fd2};
        for (int &k : keep)
            if (k >= 0 && k <= 2 && (k = fcntl(k, F_DUPFD_CLOEXEC, 10)) < 0)
                child_fail(rep, "dup");
        for (int i = 0; i < 3; ++i) {
            if (keep[i] >= 0) {
                if (dup2(keep[i], i) < 0)
                    child_fail(rep, "dup2");
            } else {
                close(i);
            }
        }
        if (!work.empty())
            set_up_mounts(o, work, rep);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
            child_fail(rep, "chdir");
        if (o.as_nobody) {
            gid_t none[1] = {65534};
            if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                child_fail(rep, "drop to 65534");
        }
        const struct rlimit limit = {static_cast<rlim_t>(o.max_descriptors), static_cast<rlim_t>(o.max_descriptors)};
        // Under a limit of its own the program starts with the standard three alone, not
        // with what this process inherited.
        if (o.max_descriptors > 0
            && (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0))
            child_fail(rep, "descriptor limit");
        const struct rlimit cpu = {static_cast<rlim_t>(o.cpu_seconds), static_cast<rlim_t>(o.cpu_seconds)};
        if (o.cpu_seconds > 0 && setrlimit(RLIMIT_CPU, &cpu) != 0)
            child_fail(rep, "processor time limit");
        execve(program.c_str(), argv.data(), envp.data());
        child_fail(rep, "execve");
    }

    close(report[1]);
    close(err_pipe[1]);
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    if (in_fd >= 0)
        close(in_fd);
    if (in_pipe[0] >= 0)
        close(in_pipe[0]);

    // Feed a piped standard input and drain both outputs together, so that no side can
    // block the other.
    size_t in_done = 0;
    int in_w = in_pipe[1];
    if (in_w >= 0)
        fcntl(in_w, F_SETFL, O_NONBLOCK);
    if (in_w >= 0 && o.input.empty()) {
        close(in_w);
        in_w = -1;
    }
    int out_r = out_pipe[0], err_r = err_pipe[0];
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    signal(SIGPIPE, SIG_IGN);
    while (out_r >= 0 || err_r >= 0 || in_w >= 0) {
        struct pollfd fds[3];
        int n = 0;
        if (out_r >= 0)
            fds[n++] = {out_r, POLLIN, 0};
        if (err_r >= 0)
            fds[n++] = {err_r, POLLIN, 0};
        if (in_w >= 0)
            fds[n++] = {in_w, POLLOUT, 0};
        int pr = poll(fds, n, 1000);
        if (elapsed_ms(start) > o.timeout_seconds * 1000LL) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        if (pr <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in_w) {
                ssize_t w = write(in_w, o.input.data() + in_done, o.input.size() - in_done);
                if (w > 0)
                    in_done += static_cast<size_t>(w);
                if (w < 0 || in_done == o.input.size()) {
                    close(in_w);
                    in_w = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string &dest = fds[i].fd == out_r ? r.out : r.err;
            if (got > 0) {
                dest.append(buf, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                (fds[i].fd == out_r ? out_r : err_r) = -1;
            }
        }
    }
    for (int fd : {out_r, err_r, in_w})
        if (fd >= 0)
            close(fd);

    // Both outputs closed is not the end: the rest of the time allowed is for its exit.
    int wstatus = 0;
    if (!r.timed_out && !wait_for_child_within(pid, o.timeout_seconds * 1000LL - elapsed_ms(start), &wstatus)) {
        kill(pid, SIGKILL);
        r.timed_out = true;
    }
    if (r.timed_out)
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
    if (!work.empty())
        rmdir(work.c_str());
    char msg[512];
    ssize_t m = read(report[0], msg, sizeof msg - 1);
    close(report[0]);
    if (m > 0) {
        msg[m] = '\0';
        ADD_FAILURE() << "could not start " << program << ": " << msg;
    }
    if (r.timed_out) {
        std::string command = program;
        for (const std::string &arg : o.args)
            command += " " + arg;
        ADD_FAILURE() << "waited " << o.timeout_seconds << " s for " << command << " to finish; killed it. "
                      << "Its standard error so far:\n"
                      << r.err;
    }
    if (wstatus == -1) {
        ADD_FAILURE() << "cannot wait for " << program;
    } else if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.signal = WTERMSIG(wstatus);
    }
    return r;
}

run_result run(const std::string &program, const std::vector<std::string> &args)
{
    run_options o;
    o.program = program;
    o.args = args;
    return run(o);
}

} // namespace basalt_test
