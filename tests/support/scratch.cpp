// SPDX-License-Identifier: MIT
// Scratch directories and file helpers for tests.
#include "scratch.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace basalt_test
{

// mkdtemp fills in the six X's inside path_ itself, so path_ is the name that the destructor later
// hands to remove_tree.
scratch_dir::scratch_dir(bool shared)
{
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as an unset one.
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/basalt-test-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return;
    }
    // mkdtemp gives mode 0700, which would keep other users out; chmod is not subject to the
    // umask.
    if (shared)
        chmod(path_.c_str(), 01777);
}

scratch_dir::~scratch_dir()
{
    remove_tree(path_);
}

// Second walk of remove_tree. It returns 0 whatever rmdir or unlink said, because nftw stops at
// the first other value and would leave the rest in place.
static int remove_entry(const char *path, const struct stat *st, int type, struct FTW *)
{
    if (type == FTW_DP)
        return rmdir(path) == 0 || errno == ENOENT ? 0 : 0;
    (void)st;
    unlink(path);
    return 0;
}

// First walk of remove_tree. It only adds bits, so 0555 becomes 0755. Under FTW_PHYS a symbolic
// link has a type of its own, so chmod, which follows links, is not called on one.
static int open_up(const char *path, const struct stat *st, int type, struct FTW *)
{
    // Directories a test made unreadable or unwritable must still be emptied.
    if ((type == FTW_D || type == FTW_DNR) && (st->st_mode & 0700) != 0700)
        chmod(path, st->st_mode | 0700);
    return 0;
}

void remove_tree(const std::string &path)
{
    if (path.empty())
        return;
    nftw(path.c_str(), open_up, 16, FTW_PHYS);
    // Depth first, since rmdir takes only an empty directory.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string &path, const std::string &content, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << strerror(errno);
        return;
    }
    size_t done = 0;
    // write may take only part of the rest: if it takes 4 of 10 bytes, the next call starts at
    // byte 4 and asks for 6.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ADD_FAILURE() << "write " << path << ": " << strerror(errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    // open applies the umask, and ignores mode for a file that already exists; fchmod settles
    // both.
    if (fchmod(fd, mode) != 0)
        ADD_FAILURE() << "fchmod " << path << ": " << strerror(errno);
    close(fd);
}

std::set<std::string> entries_of(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        ADD_FAILURE() << "opendir " << dir;
        return names;
    }
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    closedir(d);
    return names;
}

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << strerror(errno);
        return "";
    }
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // One generator step per byte, of which the low 8 bits are kept.
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

void make_dir(const std::string &path, mode_t mode)
{
    // A directory that already exists is a failure here, and its mode is then left alone.
    if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0)
        ADD_FAILURE() << "mkdir " << path << ": " << strerror(errno);
}

std::string compile_catalog(const std::string &dir, const std::string &lang, const std::string &po)
{
    std::string msgdir = dir + "/" + lang + "/LC_MESSAGES";
    // Starts at the slash after dir, so dir itself is made but its parents must exist. With "/t/c"
    // and "de" it makes "/t/c" (at 4) and "/t/c/de" (at 7); LC_MESSAGES has no slash after it and
    // is made below.
    for (size_t at = dir.size(); at != std::string::npos; at = msgdir.find('/', at + 1))
        if (mkdir(msgdir.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "cannot make " << msgdir.substr(0, at) << ": " << strerror(errno);
            return dir;
        }
    if (mkdir(msgdir.c_str(), 0755) != 0 && errno != EEXIST) {
        ADD_FAILURE() << "cannot make " << msgdir << ": " << strerror(errno);
        return dir;
    }
    std::string po_path = dir + "/" + lang + ".po";
    // The empty msgid is the catalogue's header and names the charset, so po must not bring a
    // header of its own.
    write_file(po_path, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n" + po);
    // Through the runner, whose wait for msgfmt is bounded.
    run_result made;
    if (!msgfmt_program().empty())
        made = run(msgfmt_program(), {"-o", msgdir + "/basalt.mo", po_path});
    if (msgfmt_program().empty() || made.status != 0)
        ADD_FAILURE() << "msgfmt failed for " << po_path << ": " << made.err;
    chmod(dir.c_str(), 0755);
    return dir;
}

} // namespace basalt_test
