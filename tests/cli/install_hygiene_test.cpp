// SPDX-License-Identifier: MIT
// Descriptor hygiene of install: thousands of files go through a process limited to 32
// descriptors, and after every failure path of the copy engine that the fault shim can
// reach, each descriptor the run opened above 2 has been closed again, except the target
// directory's, which lives until exit, and every one was close-on-exec. Opens and closes
// are read from strace.
#include "install_file_support.hpp"
#include "syscall_names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <sys/acl.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

const char strace_program[] = "/usr/bin/strace";

// Keeps the copy away from cloning and the kernel copy, so that it reads and writes.
const std::string read_write_path = "ioctl:EOPNOTSUPP,copy_file_range:EXDEV";

/// One line of strace's log: "name(args) = result ...". False for other lines.
bool parse_call(const std::string &line, std::string *name, std::string *args, long *result)
{
    // strace pads the result to a column: "close(3)       = 0".
    const size_t open_paren = line.find('(');
    const size_t equals = line.rfind(" = ");
    if (open_paren == std::string::npos || equals == std::string::npos || equals < open_paren)
        return false;
    const size_t close_paren = line.find_last_not_of(' ', equals);
    if (line[close_paren] != ')')
        return false;
    *name = line.substr(0, open_paren);
    *args = line.substr(open_paren + 1, close_paren - open_paren - 1);
    char *end = nullptr;
    *result = strtol(line.c_str() + equals + 3, &end, 10);
    return end != line.c_str() + equals + 3;
}

/// The lines of strace's log that gave install a descriptor that a program it starts
/// would inherit: an open without O_CLOEXEC, a duplication without F_DUPFD_CLOEXEC.
std::vector<std::string> inheritable(const std::string &log)
{
    std::vector<std::string> found;
    std::istringstream lines(log);
    std::string line, name, args;
    long result;
    while (std::getline(lines, line)) {
        if (!parse_call(line, &name, &args, &result) || result < 0)
            continue;
        bool opens = name == "open" || name == "openat" || name == "openat2" || name == "creat";
#ifdef BASALT_SANITIZED
        // The sanitizer runtime reads these at start-up, before install runs, and closes
        // them again.
        if (opens && args.rfind("\"/proc/self/", 0) == 0)
            continue;
#endif
        if ((opens && args.find("O_CLOEXEC") == std::string::npos)
            || (name == fcntl_call && args.find("F_DUPFD") != std::string::npos
                && args.find("F_DUPFD_CLOEXEC") == std::string::npos)
            || name == "dup" || name == "dup2")
            found.push_back(line);
    }
    return found;
}

/// Descriptors above 2 that a traced run opened and never closed, each with the line of
/// strace's log that opened it.
std::map<int, std::string> left_open(const std::string &log)
{
    std::map<int, std::string> open_now;
    std::istringstream lines(log);
    std::string line, name, args;
    long result;
    while (std::getline(lines, line)) {
        if (!parse_call(line, &name, &args, &result))
            continue;
        if (name == "close") {
            open_now.erase(atoi(args.c_str())); // the number is free again even when close fails
        } else if (result >= 0
                   && (name == "open" || name == "openat" || name == "openat2" || name == "creat" || name == "dup"
                       || name == "dup2" || name == "dup3"
                       || (name == fcntl_call && args.find("F_DUPFD") != std::string::npos))) {
            open_now[static_cast<int>(result)] = line;
        } else if (result == 0 && (name == "pipe" || name == "pipe2" || name == "socketpair")) {
            int a, b;
            if (sscanf(args.c_str() + args.rfind('['), "[%d, %d]", &a, &b) == 2) {
                open_now[a] = line;
                open_now[b] = line;
            }
        }
    }
    std::erase_if(open_now, [](const auto &entry) { return entry.first <= 2; });
    return open_now;
}

struct traced_run {
    run_result result;
    std::map<int, std::string> left;
    std::vector<std::string> inheritable;
};

/// Runs our install with args in dir under strace, with the fault shim's rules when
/// given, and collects the descriptors it left open.
traced_run trace_install(const scratch_dir &dir, const std::vector<std::string> &args, const std::string &fault)
{
    const std::string log = dir / "strace.log";
    run_options o;
    o.program = strace_program;
    o.cwd = dir.path();
    o.args = {"-qq",
              "-s",
              "512",
              "-o",
              log,
              "-e",
              std::string("trace=open,openat,openat2,creat,close,dup,dup2,dup3,pipe,pipe2,socketpair,") + fcntl_call};
    // Given to install alone: strace itself must not run under the shim. The leak check
    // of a sanitized build cannot run under a tracer, so it is left to the other suites.
    o.args.insert(o.args.end(), {"-E", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    if (!fault.empty())
        o.args.insert(o.args.end(),
                      {"-E", "LD_PRELOAD=" + fault_shim(), "-E", "BASALT_FAULT=" + fault_rules_in(dir.path(), fault)});
    o.args.push_back(install_program());
    o.args.insert(o.args.end(), args.begin(), args.end());
    traced_run t;
    t.result = run(o);
    const std::string calls = read_file(log);
    t.left = left_open(calls);
    t.inheritable = inheritable(calls);
    return t;
}

std::string listed(const std::map<int, std::string> &fds)
{
    std::string r;
    for (const auto &[fd, line] : fds)
        r += std::to_string(fd) + ": " + line + "\n";
    return r;
}

void require_strace()
{
    if (access(strace_program, X_OK) != 0) {
        if (in_ci())
            FAIL() << strace_program << " is missing (scripts/bootstrap installs it)";
        GTEST_SKIP() << strace_program << " is missing";
    }
}

} // namespace

TEST(install_hygiene, five_thousand_files_under_a_limit_of_32_descriptors)
{
    scratch_dir dir;
    make_dir(dir / "src");
    make_dir(dir / "dest");
    std::vector<std::string> args{"-c", "ulimit -n 32 && exec \"$0\" \"$@\"", install_program(), "-t", "../dest"};
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%04d", i);
        write_file(dir / ("src/" + std::string(name)), std::string("file ") + name + "\n");
        args.push_back(name);
    }
    run_options o;
    o.program = "/bin/sh";
    o.args = args;
    o.cwd = dir / "src";
    o.timeout_seconds = 280;
    const run_result r = run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    int good = 0;
    for (int i = 0; i < count; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%04d", i);
        struct stat st;
        if (lstat((dir / ("dest/" + std::string(name))).c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && (st.st_mode & 07777) == 0755
            && read_file(dir / ("dest/" + std::string(name))) == std::string("file ") + name + "\n")
            ++good;
    }
    EXPECT_EQ(good, count);
}

TEST(install_hygiene, failure_paths_close_every_descriptor)
{
    require_strace();
    struct row {
        const char *what;
        std::vector<std::string> args;
        std::string fault;
        const char *err;
        bool target_dir; // the one descriptor allowed to stay open
    };
    const row rows[] = {
        {"no fault", {"-t", "D", "one", "victim", "two"}, "", "", true},
        {"read fails",
         {"-t", "D", "one", "victim", "two"},
         read_write_path + ",read:EIO:path=@/victim",
         "install: error reading 'victim': Input/output error\n",
         true},
        {"write fails",
         {"-t", "D", "one", "victim", "two"},
         read_write_path + ",write:EIO:path=@/D/victim",
         "install: error writing 'D/victim': Input/output error\n",
         true},
        {"write fails after a backup",
         {"-b", "-t", "D", "one", "victim", "two"},
         read_write_path + ",write:EIO:path=@/D/victim",
         "install: error writing 'D/victim': Input/output error\n",
         true},
        {"the destination cannot be created",
         {"-t", "D", "one", "victim", "two"},
         "openat:EACCES:path=@/D/victim",
         "install: cannot create regular file 'D/victim': Permission denied\n",
         true},
        {"the destination cannot be examined",
         {"-t", "D", "one", "victim", "two"},
         "fstat:EIO:path=@/D/victim",
         "install: cannot fstat 'D/victim': Input/output error\n",
         true},
        {"the source cannot be examined",
         {"-t", "D", "one", "victim", "two"},
         "fstat:EIO:path=@/victim",
         "install: cannot fstat 'victim': Input/output error\n",
         true},
        {"the mode cannot be set",
         {"-t", "D", "one", "victim", "two"},
         "acl_set_fd:EIO:path=@/D/victim",
         "install: setting permissions for 'D/victim': Input/output error\n",
         true},
        {"a sparse source cannot be sought",
         {"-t", "D", "one", "sparse", "two"},
         "lseek_hole:EIO:path=@/sparse",
         "install: cannot lseek 'sparse': Input/output error\n",
         true},
        {"a sparse copy cannot be extended",
         {"-t", "D", "one", "sparse", "two"},
         "ftruncate:EIO:path=@/D/sparse",
         "install: failed to extend 'D/sparse': Input/output error\n",
         true},
        // An unreadable source in compare mode only means "copy it".
        {"compare mode cannot read",
         {"-C", "-t", "D", "one", "victim", "two"},
         "read:EIO:path=@/victim:times=1",
         "",
         true},
        // The strip program is run with the directories made for -D.
        {"strip after making the target directory",
         {"-s", "--strip-program=./strip-stand-in", "-D", "-t", "D/new", "one", "two"},
         "",
         "",
         true},
        {"one destination, write fails",
         {"victim", "D/single"},
         read_write_path + ",write:EIO:path=@/D/single",
         "install: error writing 'D/single': Input/output error\n",
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "one", "one\n");
        write_file(dir / "two", "two\n");
        write_file(dir / "victim", random_bytes(300000, 7));
        {
            const int fd = open((dir / "sparse").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, "data", 4, 0), 4);
            ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
            close(fd);
        }
        make_dir(dir / "D");
        // A default ACL on D, so that every copy's mode is written through its access ACL
        // (without one, the mode from the exclusive create needs no writing).
        acl_t inherited = acl_from_text("u::rwx,g::r-x,o::r-x,u:nobody:r-x,m::r-x");
        ASSERT_NE(inherited, nullptr);
        ASSERT_EQ(acl_set_file((dir / "D").c_str(), ACL_TYPE_DEFAULT, inherited), 0) << strerror(errno);
        acl_free(inherited);
        strip_stand_in(dir);
        // For compare mode: an equal destination, so that both files are opened and read.
        write_file(dir / "D/victim", read_file(dir / "victim"), 0755);
        const traced_run t = trace_install(dir, r.args, r.fault);
        EXPECT_EQ(t.result.err, r.err);
        EXPECT_EQ(t.result.status, *r.err == '\0' ? 0 : 1);
        std::map<int, std::string> left = t.left;
        if (r.target_dir) {
            const auto dir_fd = std::find_if(left.begin(), left.end(), [](const auto &e) {
                return e.second.find("\"D") != std::string::npos && e.second.find("O_DIRECTORY") != std::string::npos;
            });
            EXPECT_NE(dir_fd, left.end()) << "the target directory was not opened\n" << listed(left);
            if (dir_fd != left.end())
                left.erase(dir_fd);
        }
        EXPECT_TRUE(left.empty()) << "left open:\n" << listed(left);
        // Every descriptor is close-on-exec: the strip program inherits none by accident.
        EXPECT_EQ(t.inheritable, std::vector<std::string>{});
        // The neighbours of the failing operand are whole.
        if (r.target_dir && exists(dir / "D/new")) {
            EXPECT_EQ(read_file(dir / "D/new/one"), "one\n");
            EXPECT_EQ(read_file(dir / "D/new/two"), "two\n");
        } else if (r.target_dir) {
            EXPECT_EQ(read_file(dir / "D/one"), "one\n");
            EXPECT_EQ(read_file(dir / "D/two"), "two\n");
        }
    }
}
