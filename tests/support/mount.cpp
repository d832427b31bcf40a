// SPDX-License-Identifier: MIT
// Loop-image and tmpfs mounts for tests. A mount point is always <scratch>/mnt, with the
// owning process's ID in <scratch>/mount-owner, so that mounts left behind by a crashed
// run can be told from those of a test still running elsewhere and cleaned up.
#include "mount.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace basalt_test
{

// Long enough for any tool or unmount on a loaded machine (they take well under a second
// alone).
constexpr int tool_timeout_seconds = 120;
constexpr int unmount_timeout_seconds = 60;

const char *fs_name(fs_kind kind)
{
    switch (kind) {
    case fs_kind::ext4:
        return "ext4";
    case fs_kind::btrfs:
        return "btrfs";
    case fs_kind::xfs:
        return "xfs";
    }
    return "?";
}

int run_tool(const std::vector<std::string> &argv, std::string *output)
{
    std::string program;
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (access((dir + argv[0]).c_str(), X_OK) == 0) {
            program = dir + argv[0];
            break;
        }
    if (program.empty()) {
        if (output != nullptr)
            *output = argv[0] + ": not installed";
        return -1;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    close(out[1]);
    // A tool that hangs (a loop device that never comes free, a mount that never
    // returns) is killed at the deadline and says so, rather than outlast the test.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long long deadline_ms = tool_timeout_seconds * 1000LL;
    auto elapsed = [&] {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    };
    std::string text;
    bool in_time = true;
    for (;;) {
        const long long left = deadline_ms - elapsed();
        if (left <= 0) {
            in_time = false;
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (in_time && !wait_for_child_within(pid, deadline_ms - elapsed(), &status))
        in_time = false;
    if (!in_time) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::string command;
        for (const std::string &a : argv)
            command += (command.empty() ? "" : " ") + a;
        text = command + " did not finish within " + std::to_string(tool_timeout_seconds)
               + " s (killed); its output: " + text;
    }
    if (output != nullptr)
        *output = text;
    return in_time && status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Calls each(mount point, source) for every line of /proc/self/mountinfo, in mount order.
template <typename F> static void each_mount(F each)
{
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (f == nullptr)
        return;
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, f) > 0) {
        // id parent major:minor root mount-point options [optional...] - type source super
        char point[PATH_MAX];
        if (sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1)
            continue;
        const char *dash = strstr(line, " - ");
        char source[PATH_MAX] = "";
        if (dash != nullptr && sscanf(dash, " - %*s %4095s", source) != 1)
            source[0] = '\0';
        each(std::string(point), std::string(source));
    }
    free(line);
    fclose(f);
}

// The source (device) of the topmost mount at mount_point; empty when there is none.
static std::string mount_source(const std::string &mount_point)
{
    std::string found;
    each_mount([&](const std::string &point, const std::string &source) {
        if (point == mount_point)
            found = source;
    });
    return found;
}

// Detaches the loop device when it is still attached to image. The kernel releases a
// device set up by `mount -o loop` with its last unmount; checking the backing file
// first keeps us from detaching a device that someone else has been given since.
static void detach_if_backing(const std::string &device, const std::string &image)
{
    if (device.rfind("/dev/loop", 0) != 0)
        return;
    std::string backing_name = "/sys/block/" + device.substr(5) + "/loop/backing_file";
    int fd = open(backing_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char backing[PATH_MAX] = "";
    ssize_t n = read(fd, backing, sizeof backing - 1);
    close(fd);
    if (n <= 0)
        return;
    backing[n] = '\0';
    if (backing[n - 1] == '\n')
        backing[n - 1] = '\0';
    if (image != backing)
        return;
    int dev = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (dev >= 0) {
        ioctl(dev, LOOP_CLR_FD, 0);
        close(dev);
    }
}

// Unmounts mount_point (lazily when it is busy) and makes sure its loop device goes. The
// calls are made by a child, which is waited for at most unmount_timeout_seconds: an
// unmount that the kernel keeps waiting (behind a device still writing back, say) must
// not keep the test waiting with it. False, with *error saying so, when it ran out.
static bool unmount(const std::string &mount_point, const std::string &image, std::string *error)
{
    std::string device = mount_source(mount_point);
    auto unmount_now = [&] {
        if (umount2(mount_point.c_str(), 0) != 0 && errno != EINVAL && errno != ENOENT)
            umount2(mount_point.c_str(), MNT_DETACH);
        if (!device.empty() && !image.empty())
            detach_if_backing(device, image);
    };
    pid_t pid = fork();
    if (pid == 0) {
        unmount_now();
        _exit(0);
    }
    int status = 0;
    if (pid < 0)
        unmount_now(); // no child to be had: unbounded, but done
    if (pid < 0 || wait_for_child_within(pid, unmount_timeout_seconds * 1000LL, &status))
        return true;
    // Left to end when its call returns; killed, so that it goes no further.
    kill(pid, SIGKILL);
    *error = "unmounting " + mount_point + (device.empty() ? "" : " (" + device + ")") + " did not finish within "
             + std::to_string(unmount_timeout_seconds) + " s";
    return false;
}

// Mounts made by a test process that no longer exists.
static void sweep_stale_mounts()
{
    std::vector<std::string> stale;
    each_mount([&](const std::string &point, const std::string &) {
        if (point.size() < 4 || point.compare(point.size() - 4, 4, "/mnt") != 0
            || point.find("/basalt-test-") == std::string::npos)
            return;
        std::string dir = point.substr(0, point.size() - 4);
        FILE *f = fopen((dir + "/mount-owner").c_str(), "re");
        if (f == nullptr)
            return;
        int pid = 0;
        bool read_pid = fscanf(f, "%d", &pid) == 1;
        fclose(f);
        if (read_pid && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            stale.push_back(dir);
    });
    // Another test's leftovers: a failure here is that test's, reported on stderr only.
    for (const std::string &dir : stale) {
        std::string error;
        if (!unmount(dir + "/mnt", dir + "/image", &error))
            fprintf(stderr, "%s\n", error.c_str());
    }
}

// Makes <dir>/mnt and records this process as its owner; returns the mount point's
// canonical name (the form /proc/self/mountinfo shows), or "" with *error set.
static std::string prepare_mount_point(const scratch_dir &dir, std::string *error)
{
    sweep_stale_mounts();
    std::string point = dir / "mnt";
    if (mkdir(point.c_str(), 0755) != 0) {
        *error = "mkdir " + point + ": " + strerror(errno);
        return "";
    }
    FILE *f = fopen((dir / "mount-owner").c_str(), "we");
    if (f != nullptr) {
        fprintf(f, "%d\n", static_cast<int>(getpid()));
        fclose(f);
    }
    char real[PATH_MAX];
    if (realpath(point.c_str(), real) == nullptr) {
        *error = "realpath " + point + ": " + strerror(errno);
        return "";
    }
    return real;
}

loop_mount::loop_mount(fs_kind kind, const std::string &options, uint64_t size_bytes)
{
    mount_point_ = prepare_mount_point(dir_, &error_);
    if (mount_point_.empty())
        return;
    char real_dir[PATH_MAX];
    if (realpath(dir_.path().c_str(), real_dir) == nullptr) {
        error_ = "realpath: " + std::string(strerror(errno));
        return;
    }
    image_ = std::string(real_dir) + "/image";
    if (size_bytes == 0)
        // Sparse images: these sizes cost nothing on disk, and the smaller file systems
        // refuse to be made below about 110 MiB (btrfs) and 300 MiB (xfs).
        size_bytes = kind == fs_kind::ext4 ? 64 << 20 : kind == fs_kind::btrfs ? 256 << 20 : 320 << 20;
    int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) {
        error_ = "cannot make the image " + image_ + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return;
    }
    close(fd);

    std::vector<std::string> mkfs;
    switch (kind) {
    case fs_kind::ext4:
        mkfs = {"mkfs.ext4", "-q", "-F", image_};
        break;
    case fs_kind::btrfs:
        mkfs = {"mkfs.btrfs", "-q", "-f", image_};
        break;
    case fs_kind::xfs:
        mkfs = {"mkfs.xfs", "-q", "-f", image_};
        break;
    }
    std::string output;
    if (run_tool(mkfs, &output) != 0) {
        error_ = mkfs[0] + " failed: " + output;
        return;
    }
    std::string all_options = "loop" + (options.empty() ? "" : "," + options);
    if (run_tool({"mount", "-t", fs_name(kind), "-o", all_options, image_, mount_point_}, &output) != 0) {
        error_ = "mount -o " + all_options + " (" + fs_name(kind) + ") failed: " + output;
        return;
    }
    mounted_ = true;
}

loop_mount::~loop_mount()
{
    std::string error;
    if (mounted_ && !unmount(mount_point_, image_, &error))
        ADD_FAILURE() << error;
}

tmpfs_mount::tmpfs_mount(uint64_t size_bytes, const std::string &options)
{
    mount_point_ = prepare_mount_point(dir_, &error_);
    if (mount_point_.empty())
        return;
    std::string data = "size=" + std::to_string(size_bytes) + (options.empty() ? "" : "," + options);
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, data.c_str()) != 0) {
        error_ = "mount tmpfs -o " + data + ": " + strerror(errno);
        return;
    }
    mounted_ = true;
}

tmpfs_mount::~tmpfs_mount()
{
    std::string error;
    if (mounted_ && !unmount(mount_point_, "", &error))
        ADD_FAILURE() << error;
}

} // namespace basalt_test
