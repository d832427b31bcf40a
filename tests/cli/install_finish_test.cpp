// SPDX-License-Identifier: MIT
// install finishes the file it made, never a name: another user who may write to the
// destination's directory swaps the name (for a link to a file only the installer may
// change, or for a file of that user's own), or repoints the directory, while install is
// held between making the file and finishing it. The window is held open for certain: by
// a strip stand-in that waits until the other user has acted, or by the hold tracer
// keeping a system call until the other user has acted. Whatever install does, nothing
// but the file it made may change: not the file the link leads to, not the other user's
// file, not the link itself.
#include "install_file_support.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

using namespace basalt_test;
using namespace install_file_test;

namespace
{

// The other user: may write to the destination's directory, nothing more.
constexpr uid_t other_user = 65533;
constexpr uid_t nobody = 65534;

// What a name stands for, as far as anyone could have changed it.
struct file_state {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    ino_t inode = 0;
    struct timespec mtime = {};
    std::string content; // a regular file's bytes, a link's target

    bool operator==(const file_state &o) const
    {
        return exists == o.exists && mode == o.mode && uid == o.uid && gid == o.gid && links == o.links
               && inode == o.inode && same_time(mtime, o.mtime) && content == o.content;
    }
};

std::ostream &operator<<(std::ostream &out, const file_state &s)
{
    if (!s.exists)
        return out << "(nothing)";
    char mode[16];
    snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(s.mode));
    return out << "mode " << mode << " owner " << s.uid << ":" << s.gid << " links " << s.links << " inode " << s.inode
               << " mtime " << s.mtime.tv_sec << "." << s.mtime.tv_nsec << " content '" << s.content << "'";
}

file_state state_of(const std::string &path)
{
    file_state s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.links = st.st_nlink;
    s.inode = st.st_ino;
    s.mtime = st.st_mtim;
    if (S_ISREG(st.st_mode)) {
        s.content = read_file(path);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        s.content.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return s;
}

void chown_to(const std::string &path, uid_t uid)
{
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path << ": " << strerror(errno);
}

// Runs script with /bin/sh as uid (and gid) uid, in the background, its output going to
// the file log; its exit status comes from wait_for.
pid_t start_as(uid_t uid, const std::string &script, const std::string &log)
{
    pid_t pid = fork();
    if (pid == 0) {
        gid_t gid = uid;
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || setgroups(1, &gid) != 0 || setgid(gid) != 0
            || setuid(uid) != 0)
            _exit(126);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    EXPECT_GT(pid, 0) << strerror(errno);
    return pid;
}

// The other user's part has its own waits, each of them bounded: this one only outlasts
// them.
int wait_for(pid_t pid)
{
    const int status = pid > 0 ? wait_for_child(pid, 150, "the other user's part") : -1;
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Shell text that waits (about a minute) until path exists; says so and exits 3 when it
// never does.
std::string wait_until_exists(const std::string &path)
{
    return shell_wait_until_exists(path);
}

// One world of the race: the installer (root, or 65534), the other user's directory
// drop/ that both may write to, the installer's private file, and the sources.
struct arena {
    scratch_dir top{true};
    uid_t installer;
    std::string victim; // only the installer may change it

    explicit arena(uid_t who) : installer(who)
    {
        write_file(top / "src", "program");
        EXPECT_EQ(mkfifo((top / "fifo").c_str(), 0644), 0);
        if (installer == 0) {
            EXPECT_EQ(mknod((top / "device").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0) << strerror(errno);
        }
        make_dir(top / "sync", 0777);
        make_dir(top / "drop", 0777);
        chown_to(top / "drop", other_user);
        // A file of the other user's, ready to be put in place of install's.
        write_file(top / "drop/theirs", "their own", 0644);
        chown_to(top / "drop/theirs", other_user);
        // The installer's private file: root's in a root-only directory, or 65534's key.
        make_dir(top / "private", 0700);
        chown_to(top / "private", installer);
        victim = top / "private/key";
        write_file(victim, "program", 0600); // the source's bytes, for the compare cases
        chown_to(victim, installer);
        set_times(victim, {1000000000, 1}, {1000000000, 2});
        // A file of the installer's in the shared directory: root's program installed
        // there earlier, or 65534's private key.
        write_file(top / "drop/own", "own file", installer == 0 ? 0755 : 0600);
        chown_to(top / "drop/own", installer);
        set_times(top / "drop/own", {1000000000, 3}, {1000000000, 4});
    }

    std::string operator/(const std::string &name) const { return top / name; }
};

// What the other user does, shell text run in top: swaps NAME (relative to top) away,
// to NAME.moved, and puts something else there.
std::string swap_for_link(const arena &a, const std::string &name)
{
    return "mv '" + a / name + "' '" + a / name + ".moved' && ln -s '" + a.victim + "' '" + a / name + "'\n";
}

std::string swap_for_theirs(const arena &a, const std::string &name)
{
    return "mv '" + a / name + "' '" + a / name + ".moved' && mv '" + a / "drop/theirs" + "' '" + a / name + "'\n";
}

// Renames the installer's own file in drop/ onto NAME.
std::string rename_own(const arena &a, const std::string &name)
{
    return "mv '" + a / "drop/own" + "' '" + a / name + "'\n";
}

// Repoints drop/t: the directory install holds moves to drop/t.moved, and a directory of
// the other user's, whose NAME is a link to the installer's private file, takes its place.
std::string repoint_directory(const arena &a, const std::string &name)
{
    return "mv '" + a / "drop/t" + "' '" + a / "drop/t.moved" + "' && mkdir '" + a / "drop/t" + "' && ln -s '"
           + a.victim + "' '" + a / ("drop/t/" + name) + "'\n";
}

run_options install_as(const arena &a, const std::vector<std::string> &args)
{
    run_options o = install_options(a.top.path(), args);
    o.as_nobody = a.installer == nobody;
    return o;
}

// The states that nobody but the other user may change, taken before the race.
struct witnesses {
    file_state victim, private_dir, theirs, own;
    explicit witnesses(const arena &a)
        : victim(state_of(a.victim)), private_dir(state_of(a / "private")), theirs(state_of(a / "drop/theirs")),
          own(state_of(a / "drop/own"))
    {
    }
};

void expect_untouched(const arena &a, const witnesses &before, bool theirs_moved_to_prog)
{
    EXPECT_EQ(state_of(a.victim), before.victim) << "the installer's private file changed";
    EXPECT_EQ(state_of(a / "private"), before.private_dir);
    if (theirs_moved_to_prog) {
        EXPECT_EQ(state_of(a / "drop/prog"), before.theirs) << "the other user's file changed";
    }
}

// text with each "@/" replaced by the arena's top directory and a slash.
std::string at_top(const arena &a, std::string text)
{
    for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + a.top.path().size()))
        text.replace(at, 1, a.top.path());
    return text;
}

// A strip stand-in run by the installer: it strips (appends " stripped" to its argument)
// and then signals and waits for the other user, or, with wait_first, lets the other user
// act before it opens its argument.
std::string waiting_strip(const arena &a, bool wait_first)
{
    const std::string strip = a / "strip";
    const std::string touch = "printf ' stripped' >> \"$1\"\n";
    write_script(strip, std::string(wait_first ? "" : touch) + ": > '" + a / "sync/ready" + "'\n"
                            + wait_until_exists(a / "sync/done") + (wait_first ? touch : "") + "exit 0\n");
    return strip;
}

void strip_window(uid_t installer)
{
    struct row {
        const char *what;
        std::vector<std::string> args; // STRIP: the stand-in's option
        bool wait_first;
        std::string (*attack)(const arena &, const std::string &);
        const char *name; // what the attack acts on, under top
        int status;
        const char *err;
        bool theirs_in_place;
        bool root_only;
    };
    const char *refused = "install: skipping file 'drop/prog', as it was replaced while being copied\n";
    const row rows[] = {
        {"a link to the private file in place of the stripped copy",
         {"-s", "STRIP", "-p", "-m", "755", "src", "drop/prog"},
         false,
         swap_for_link,
         "drop/prog",
         1,
         refused,
         false,
         false},
        {"the other user's file in place of the stripped copy, made set-user-ID root",
         {"-s", "STRIP", "-o", "0", "-m", "4755", "src", "drop/prog"},
         false,
         swap_for_theirs,
         "drop/prog",
         1,
         refused,
         true,
         true},
        {"the other user's file in place of the stripped copy",
         {"-s", "STRIP", "-m", "4755", "src", "drop/prog"},
         false,
         swap_for_theirs,
         "drop/prog",
         1,
         refused,
         true,
         false},
        {"the installer's own file renamed onto the stripped copy",
         {"-s", "STRIP", "-m", "755", "src", "drop/prog"},
         false,
         rename_own,
         "drop/prog",
         1,
         refused,
         false,
         false},
        {"the installer's own file renamed onto the name before the strip program opens its argument",
         {"-s", "STRIP", "-m", "755", "src", "drop/prog"},
         true,
         rename_own,
         "drop/prog",
         1,
         refused,
         false,
         false},
        {"root's program renamed onto the stripped copy, to be made set-user-ID root",
         {"-s", "STRIP", "-o", "0", "-m", "4755", "src", "drop/"},
         false,
         rename_own,
         "drop/src",
         1,
         "install: skipping file 'drop/src', as it was replaced while being copied\n",
         false,
         true},
        {"the target directory repointed before the strip program opens the copy",
         {"-s", "STRIP", "-m", "755", "-t", "drop/t", "src"},
         true,
         repoint_directory,
         "src",
         0,
         "",
         false,
         false},
        {"the destination's directory repointed before the strip program opens the copy",
         {"-s", "STRIP", "-m", "755", "src", "drop/t/prog"},
         true,
         repoint_directory,
         "prog",
         0,
         "",
         false,
         false},
    };
    for (const row &r : rows) {
        if (r.root_only && installer != 0)
            continue;
        SCOPED_TRACE(r.what);
        arena a(installer);
        make_dir(a / "drop/t", 0755);
        chown_to(a / "drop/t", installer);
        std::vector<std::string> args = r.args;
        for (std::string &arg : args)
            if (arg == "STRIP")
                arg = "--strip-program=" + waiting_strip(a, r.wait_first);
        const witnesses before(a);
        pid_t other = start_as(
            other_user, wait_until_exists(a / "sync/ready") + r.attack(a, r.name) + ": > '" + a / "sync/done" + "'\n",
            a / "sync/other.log");
        const run_result res = run(install_as(a, args));
        EXPECT_EQ(wait_for(other), 0) << "the other user could not act:\n" << read_file(a / "sync/other.log");
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.err, r.err);
        expect_untouched(a, before, r.theirs_in_place);
        if (r.attack == rename_own) {
            // Neither the strip program nor the finishing reached the file renamed in.
            EXPECT_EQ(state_of(a / r.name), before.own) << "the installer's own file changed";
        } else if (r.attack == repoint_directory) {
            // The copy was stripped and finished where install made it.
            const std::string made = a / ("drop/t.moved/" + std::string(r.name));
            EXPECT_EQ(read_file(made), "program stripped");
            EXPECT_EQ(status_of(made).st_mode & 07777, 0755u);
            EXPECT_EQ(status_of(made).st_uid, installer);
            EXPECT_EQ(state_of(a / ("drop/t/" + std::string(r.name))).content, a.victim);
        } else {
            // Refused: what stands at the name is left alone, the copy keeps what the
            // copy gave it.
            if (!r.theirs_in_place) {
                EXPECT_EQ(state_of(a / "drop/prog").content, a.victim);
            }
            const struct stat made = status_of(a / "drop/prog.moved");
            EXPECT_EQ(made.st_mode & 07777, 0600u);
            EXPECT_EQ(made.st_uid, installer);
        }
    }
}

// The window held by the tracer: install stops at the first system call `call` about the
// file `held` (before it is made, or as it returns) until the other user, told so by the
// tracer, has done its part and said so.
void tracer_window(uid_t installer)
{
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *held; // under top
        const char *call; // the call held
        bool after;       // held as it returns, not before it is made
        std::string (*attack)(const arena &, const std::string &);
        bool compared; // drop/prog starts as an identical copy for -C
        int status;
        const char *err;
        bool theirs_in_place;
        mode_t made_mode; // of what install made, now at NAME.moved (0: nothing is there)
        bool root_only;
    };
    const row rows[] = {
        {"a link in place of the copy before its owner and mode are set",
         {"-m", "755", "src", "drop/prog"},
         "drop/prog",
         "close",
         false,
         swap_for_link,
         false,
         0,
         "",
         false,
         S_IFREG | 0755,
         false},
        {"the other user's file in place of the copy, made set-user-ID root",
         {"-o", "0", "-m", "4755", "src", "drop/prog"},
         "drop/prog",
         "close",
         false,
         swap_for_theirs,
         false,
         0,
         "",
         true,
         S_IFREG | 04755,
         true},
        {"a link in place of the copy before the strip program runs on it",
         {"-s", "STRIP", "-m", "755", "src", "drop/prog"},
         "drop/prog",
         "close",
         false,
         swap_for_link,
         false,
         1,
         "install: skipping file 'drop/prog', as it was replaced while being copied\n",
         false,
         S_IFREG | 0600,
         false},
        {"a link in place of a fifo just made",
         {"-o", "ME", "-m", "755", "fifo", "@/drop/prog"},
         "drop/prog",
         "mknodat",
         true,
         swap_for_link,
         false,
         1,
         "install: skipping file '@/drop/prog', as it was replaced while being copied\n",
         false,
         S_IFIFO | 0600,
         false},
        {"a link in place of a device node just made",
         {"-o", "ME", "-m", "755", "device", "@/drop/prog"},
         "drop/prog",
         "mknodat",
         true,
         swap_for_link,
         false,
         1,
         "install: skipping file '@/drop/prog', as it was replaced while being copied\n",
         false,
         S_IFCHR | 0600,
         true},
        {"a link in place of the compared destination before its owner and mode are set",
         {"-C", "-m", "644", "src", "drop/prog"},
         "src",
         "close",
         false,
         swap_for_link,
         true,
         0,
         "",
         false,
         S_IFREG | 0644,
         false},
        {"a link in place of the compared destination between its examination and its opening",
         {"-C", "-m", "644", "@/src", "drop/prog"},
         "src",
         "openat",
         false,
         swap_for_link,
         true,
         0,
         "",
         false,
         S_IFREG | 0644,
         false},
    };
    for (const row &r : rows) {
        if (r.root_only && installer != 0)
            continue;
        SCOPED_TRACE(r.what);
        arena a(installer);
        if (r.compared) {
            write_file(a / "drop/prog", "program", 0644);
            chown_to(a / "drop/prog", installer);
        }
        const witnesses before(a);
        // The other user waits until the call is held, records the mode it finds on the
        // name, acts, and lets install go on.
        pid_t other = start_as(other_user,
                               wait_until_exists(a / "sync/held") + "/usr/bin/stat -c %a '" + a / "drop/prog" + "' > '"
                                   + a / "sync/seen" + "'\n" + r.attack(a, "drop/prog") + "acted=$?\n: > '"
                                   + a / "sync/released" + "'\nexit $acted\n",
                               a / "sync/other.log");
        std::vector<std::string> args;
        // ME: the installer, as the owner to give (a node with an owner still to come is
        // made for its owner alone).
        for (const std::string &arg : r.args)
            args.push_back(arg == "STRIP" ? "--strip-program=" + strip_stand_in(a.top, "printf ' stripped' >> \"$1\"\n")
                           : arg == "ME"  ? std::to_string(installer)
                                          : at_top(a, arg));
        const run_result res = run(held_at(install_as(a, args), {r.call, a / r.held, r.after}, a / "sync"));
        EXPECT_EQ(wait_for(other), 0) << "the other user could not act:\n" << read_file(a / "sync/other.log");
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.err, at_top(a, r.err));
        expect_untouched(a, before, r.theirs_in_place);
        if (r.attack == swap_for_link && r.args[0] != std::string("-C")) {
            EXPECT_EQ(state_of(a / "drop/prog").content, a.victim) << "the link was changed";
        }
        // Nobody else could open what install made while it waited.
        if (r.compared)
            EXPECT_EQ(read_file(a / "sync/seen"), "644\n");
        else
            EXPECT_EQ(read_file(a / "sync/seen"), "600\n");
        const struct stat made = status_of(a / "drop/prog.moved");
        EXPECT_EQ(made.st_mode, r.made_mode);
        EXPECT_EQ(made.st_uid, installer);
    }
}

// The first look at the destination fails with ELOOP, its directory being a link to
// itself; while the tracer holds that call as it returns, the other user puts a real
// directory there in which the destination's name is a link to the installer's private
// file. The destination is never opened through that link: the link goes, and install's
// own file takes its place.
void loop_window(uid_t installer)
{
    arena a(installer);
    ASSERT_EQ(symlink("loop", (a / "drop/loop").c_str()), 0);
    chown_to(a / "drop/loop", other_user);
    const std::string dest = a / "drop/loop/prog";
    const witnesses before(a);
    pid_t other = start_as(other_user,
                           wait_until_exists(a / "sync/held") + "rm '" + a / "drop/loop" + "' && mkdir -m 777 '"
                               + a / "drop/loop" + "' && ln -s '" + a.victim + "' '" + dest + "'\nacted=$?\n: > '"
                               + a / "sync/released" + "'\nexit $acted\n",
                           a / "sync/other.log");
    const run_result res =
        run(held_at(install_as(a, {"-m", "755", a / "src", dest}), {"fstatat", dest, true}, a / "sync"));
    EXPECT_EQ(wait_for(other), 0) << "the other user could not act:\n" << read_file(a / "sync/other.log");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    expect_untouched(a, before, false);
    const file_state made = state_of(dest);
    EXPECT_EQ(made.mode, S_IFREG | 0755);
    EXPECT_EQ(made.uid, installer);
    EXPECT_EQ(made.content, "program");
}

} // namespace

TEST(install_finish, a_destination_behind_a_looping_directory_as_root)
{
    REQUIRE_ROOT();
    loop_window(0);
}

TEST(install_finish, a_destination_behind_a_looping_directory_as_an_unprivileged_installer)
{
    REQUIRE_ROOT(); // to run as 65534 beside another user
    loop_window(nobody);
}

TEST(install_finish, the_strip_window_as_root)
{
    REQUIRE_ROOT();
    strip_window(0);
}

TEST(install_finish, the_strip_window_as_an_unprivileged_installer)
{
    REQUIRE_ROOT(); // to run as 65534 beside another user
    strip_window(nobody);
}

TEST(install_finish, a_window_held_by_the_tracer_as_root)
{
    REQUIRE_ROOT();
    tracer_window(0);
}

TEST(install_finish, a_window_held_by_the_tracer_as_an_unprivileged_installer)
{
    REQUIRE_ROOT(); // to run as 65534 beside another user
    tracer_window(nobody);
}
