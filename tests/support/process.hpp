// SPDX-License-Identifier: MIT
// Runs one of our built programs as a child process, by absolute path, with a clean
// environment, and collects its exit status and both outputs. Every CLI test goes
// through run(); nothing here ever looks a program up in PATH.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace basalt_test
{

enum class output_mode {
    pipe,        // captured
    dev_full,    // /dev/full: every write fails with ENOSPC
    closed,      // descriptor closed before exec
    broken_pipe, // a pipe whose reader is gone, SIGPIPE ignored in the child
    reader_gone, // a pipe whose reader is gone, SIGPIPE at its default action
};

enum class input_mode {
    null_device, // /dev/null (default)
    bytes,       // the bytes of `input`, from a seekable file
    pipe_bytes,  // the bytes of `input`, through a pipe
    closed,
};

struct run_options {
    std::string program;              // absolute path of the program
    std::vector<std::string> args;    // argv[1] onwards
    std::optional<std::string> argv0; // argv[0]; the program path when not set
    bool null_argv0 = false;          // exec with an empty argument vector
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=C"};
    std::string cwd; // working directory; unchanged when empty
    input_mode stdin_mode = input_mode::null_device;
    std::string input;
    output_mode stdout_mode = output_mode::pipe;
    bool stderr_closed = false;
    bool as_nobody = false;  // drop to uid/gid 65534 before exec
    std::string catalog_dir; // laid over the catalogue directory for this child
    // The child's private view of the file system (root only): each of tmpfs_dirs is an
    // empty tmpfs, each of hidden_files is gone; the real file system is not touched.
    std::vector<std::string> tmpfs_dirs;
    std::vector<std::string> hidden_files;
    // Each of read_only_dirs is laid over itself read-only (root only); the file systems
    // mounted below it stay as they are, writable where they were.
    std::vector<std::string> read_only_dirs;
    // Each {what, where}: the directory what laid over where (root only), after all of
    // the above, so that names below where then lead into what.
    std::vector<std::pair<std::string, std::string>> bind_dirs;
    std::string preload;     // LD_PRELOAD for the child (the fault shim)
    int max_descriptors = 0; // the child's descriptor limit, with 0-2 its only open ones; 0: as now
    int timeout_seconds = 120;
    // The child's processor time limit (SIGXCPU past it); 0: none. A program that must
    // not loop is bounded by this, which a busy machine does not use up, not by the clock.
    int cpu_seconds = 0;

    /// Sets NAME=VALUE in env, replacing an earlier NAME.
    run_options &set_env(const std::string &name, const std::string &value);
    /// Removes NAME from env.
    run_options &unset_env(const std::string &name);
};

struct run_result {
    int status = -1; // exit status, or -1 when killed by a signal
    int signal = 0;  // terminating signal, 0 when it exited
    bool timed_out = false;
    std::string out, err; // what it wrote to standard output and standard error
};

/// Runs the program; fails the current test (ADD_FAILURE) when it cannot be started.
run_result run(const run_options &options);

/// Shorthand: run program with args under the default options.
run_result run(const std::string &program, const std::vector<std::string> &args);

/// A system call at which the hold tracer (tests/support/drivers/hold_tracer.cpp) keeps a
/// program stopped until the test lets it go: a window that load cannot close.
struct held_call {
    std::string call;   // close, openat, mknodat or fstatat (named as the C library calls it)
    std::string path;   // the file the call is about
    bool after = false; // held once the call has returned, not before it is made
    int nth = 1;        // which of the calls of that kind about path
    int seconds = 0;    // how long the tracer waits to be released; 0: half the run's limit
};

/// o with its program run under the hold tracer, held at call: when it is held the tracer
/// makes sync/held, and lets it go on once sync/released exists (a directory that the
/// other side may write to). The tracer waits for that at most call.seconds and then
/// fails the run saying so; a sanitized program's leak check, which a tracer keeps from
/// running, is switched off.
run_options held_at(run_options o, const held_call &call, const std::string &sync);

/// Waits at most ms milliseconds for the child pid to end: true with its wait status in
/// *status when it has (-1 when it cannot be waited for at all), false while it runs on.
bool wait_for_child_within(pid_t pid, long long ms, int *status);

/// Waits at most seconds for the child pid to end and returns its wait status. When it
/// has not ended by then it is killed, the test fails saying that it waited for what, and
/// the result is -1.
int wait_for_child(pid_t pid, int seconds, const std::string &what);

/// What the descriptor fd yields until end of file, read for at most seconds; when it is
/// still open then, the test fails saying that it waited for what, and what came so far
/// is the result.
std::string read_until_closed(int fd, int seconds, const std::string &what);

/// Shell text that waits until path exists, looking every 20 ms for about seconds (longer
/// on a busy machine: the count of looks is bounded, not the time); when it does not
/// appear it says on standard error what it waited for, then exits 3.
std::string shell_wait_until_exists(const std::string &path, int seconds = 60);

/// Paths of our build, passed in by the build system.
std::string test_program();
std::string install_program();
/// The "[" form of test.
std::string bracket_program();
std::string fault_shim();
/// A copy of program that uid 65534 can run (as_nobody runs this copy): for a program
/// that is named in the arguments of another one, such as a tracer's.
std::string reachable_by_nobody(const std::string &program);
/// The fault shim's rules with every '@' replaced by the canonical name of dir, so that
/// a rule's path= filter names files in dir alone, whatever the scratch directory is
/// called (a bare "D/x" would also match a directory name ending in D).
std::string fault_rules_in(const std::string &dir, std::string rules);
std::string source_dir();
std::string build_dir();

/// The locale directory compiled into the programs.
std::string catalog_root();

/// True when running as root; privileged cases need it. In CI (CI set) a case that
/// cannot run where it should must fail: see require_root().
bool is_root();

/// True when CI is set in the environment.
bool in_ci();

/// Whether this build compiled its message catalogues (and so found msgfmt), and made
/// the manual page install.1: a build without the tools leaves them out.
bool have_catalogues();
bool have_install_page();
/// Whether this build made the info manual basalt.info (and so found makeinfo).
bool have_info_manual();
/// The msgfmt this build compiles its catalogues with; empty without catalogues.
std::string msgfmt_program();

/// Sets (or, with a null value, unsets) one environment variable of this process for the
/// lifetime of the object.
class scoped_env
{
  public:
    scoped_env(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scoped_env()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    std::optional<std::string> old_;
};

} // namespace basalt_test

/// For a case that needs root: without root it fails when CI is set (CI must run every
/// case) and is skipped elsewhere.
#define REQUIRE_ROOT()                                                                                                 \
    do {                                                                                                               \
        if (!basalt_test::is_root()) {                                                                                 \
            if (basalt_test::in_ci())                                                                                  \
                FAIL() << "this case needs root, and CI must run it";                                                  \
            GTEST_SKIP() << "needs root";                                                                              \
        }                                                                                                              \
    } while (0)

/// The same rule for one row of a table: true when the row may run. A row that needs root
/// and has none fails when CI is set and is left out elsewhere.
#define ROOT_ROW_RUNS(needs_root)                                                                                      \
    (!(needs_root) || basalt_test::is_root()                                                                           \
     || (basalt_test::in_ci() && (ADD_FAILURE() << "this case needs root, and CI must run it", false)))

/// For a case that needs message catalogues (the build's or one compiled with msgfmt):
/// in a build without them it fails when CI is set (CI builds everything) and is
/// skipped elsewhere.
#define REQUIRE_CATALOGUES()                                                                                           \
    do {                                                                                                               \
        if (!basalt_test::have_catalogues()) {                                                                         \
            if (basalt_test::in_ci())                                                                                  \
                FAIL() << "this build has no message catalogues (msgfmt missing), and CI needs them";                  \
            GTEST_SKIP() << "this build has no message catalogues (msgfmt missing)";                                   \
        }                                                                                                              \
    } while (0)
