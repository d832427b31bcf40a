// SPDX-License-Identifier: MIT
// Fuzz target: test's evaluator over random word lists, in this process. Words are the
// input split at NUL bytes; a word that starts with byte 1 stands for a run of tokens,
// one per following byte, drawn from a table of operators, parentheses, integers, strings
// and the names of a small fixed tree of files made when the run starts. Whatever the
// words, the evaluator ends with 0, 1 or 2, says nothing unless it ends with 2, then says
// exactly one line, evaluates the same words the same way twice, and gives the same
// status and the same diagnostic as the reference evaluator written for this target.
#include "evaluator_harness.hpp"
#include "fuzz_check.hpp"
#include "reference_evaluator.hpp"

#include <algorithm>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

using fuzz_support::shown;

namespace
{

std::string fixture_dir;
int terminal_fd = -1; // a pseudo-terminal kept open for -t, or -1 where none can be had

void remove_fixture()
{
    const std::string command = "rm -rf '" + fixture_dir + "'";
    if (system(command.c_str()) != 0)
        dprintf(2, "fuzz_test_eval: could not remove %s\n", fixture_dir.c_str());
}

void set_times(const std::string &name, time_t atime, long ansec, time_t mtime, long mnsec)
{
    const struct timespec times[2] = {{atime, ansec}, {mtime, mnsec}};
    FUZZ_CHECK(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat %s", name.c_str());
}

// The tree the file tests look at: every kind of file the operators tell apart, set-ID
// and sticky bits, a hard link, links that resolve and one that does not, and files whose
// times differ in seconds or only in nanoseconds.
void make_fixture()
{
    char dir[] = "/tmp/fuzz_test_eval.XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr, "mkdtemp");
    fixture_dir = dir;
    atexit(remove_fixture);
    auto file = [](const std::string &name, mode_t mode, const char *content) {
        const std::string path = fixture_dir + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0, "create %s", path.c_str());
        FUZZ_CHECK(write(fd, content, strlen(content)) == static_cast<ssize_t>(strlen(content)), "write %s",
                   path.c_str());
        close(fd);
        FUZZ_CHECK(chmod(path.c_str(), mode) == 0, "chmod %s", path.c_str());
    };
    const std::string d = fixture_dir + "/";
    file("f", 0644, "data");
    file("e", 0600, "");
    file("x", 0755, "#!/bin/sh\n");
    file("s", 06755, "set-ID");
    file("old", 0644, "old");
    file("new", 0644, "new");
    file("N", 0644, "modified after read");
    // One file per bit, so that each test that reads a bit has a file where it alone
    // holds: set-user-ID only, set-group-ID only, sticky only, no permission at all and
    // each execute bit alone (the access tests as the superuser differ only there), read
    // only; and files of another owner and of another group.
    file("su", 04755, "u");
    file("sg", 02755, "g");
    file("sk", 01644, "k");
    file("m0", 0, "none");
    file("mu", 0100, "x");
    file("mg", 0010, "x");
    file("mo", 0001, "x");
    file("ro", 0444, "r");
    file("ou", 0644, "owner");
    file("og", 0644, "group");
    // Device nodes of both kinds, made here rather than borrowed from /dev. Owners and
    // device nodes need the superuser (as in CI); elsewhere these names stay missing.
    if (geteuid() == 0 || getenv("CI") != nullptr) {
        FUZZ_CHECK(chown((d + "ou").c_str(), 65534, static_cast<gid_t>(-1)) == 0
                       && chown((d + "og").c_str(), static_cast<uid_t>(-1), 65534) == 0,
                   "chown");
        FUZZ_CHECK(mknod((d + "bd").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0
                       && mknod((d + "cd").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0,
                   "mknod");
    }
    FUZZ_CHECK(mkdir((d + "d").c_str(), 0755) == 0 && mkdir((d + "k").c_str(), 0755) == 0
                   && chmod((d + "k").c_str(), 01777) == 0,
               "mkdir");
    FUZZ_CHECK(mkfifo((d + "p").c_str(), 0644) == 0, "mkfifo");
    FUZZ_CHECK(link((d + "f").c_str(), (d + "h").c_str()) == 0, "link");
    FUZZ_CHECK(symlink("f", (d + "l").c_str()) == 0 && symlink("d", (d + "ld").c_str()) == 0
                   && symlink("nowhere", (d + "dl").c_str()) == 0 && symlink("/dev/null", (d + "c").c_str()) == 0,
               "symlink");
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {
    };
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%ssock", d.c_str());
    FUZZ_CHECK(sock >= 0 && bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0, "bind");
    close(sock);
    terminal_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    FUZZ_CHECK(terminal_fd >= 0 || getenv("CI") == nullptr, "posix_openpt");
    set_times(d + "old", 1000, 500, 1000, 500);
    set_times(d + "new", 1000, 700, 1000, 700);
    set_times(d + "N", 100, 0, 200, 0);
}

// What a token byte stands for. Names of the fixture are made absolute when expanded.
const char *const tokens[] = {
    // structure
    "!", "(", ")", "-a", "-o", "-l", "!", "(", ")", "-a", "-o", "-l",
    // unary operators, and dash words that are none
    "-b", "-c", "-d", "-e", "-f", "-g", "-G", "-h", "-k", "-L", "-n", "-N", "-O", "-p", "-r", "-s", "-S", "-t", "-u",
    "-w", "-x", "-z", "-q", "-A", "--", "-",
    // binary operators
    "=", "==", "!=", "-nt", "-ot", "-ef", "-eq", "-ne", "-lt", "-le", "-gt", "-ge",
    // integers, valid and not
    "0", "-0", "+0", "1", "-1", "007", " 12 ", "\t5", "10", "9", "-10", "3", "4", "2147483647", "2147483648",
    "99999999999999999999999", "-99999999999999999999998", "1.5", "--1", "+-1", "- 1", "1 2", "",
    // strings
    "a", "b", "x", "it's", "back\\slash", "\n", "\xc3\xa9", "]",
    // files of the fixture (marked with a leading '@') and a missing one
    "@f", "@e", "@x", "@s", "@old", "@new", "@N", "@d", "@k", "@p", "@h", "@l", "@ld", "@dl", "@c", "@sock", "@missing",
    "@f", "@d", "@l",
    // files that each tell one test apart, and the descriptor of a terminal
    "@su", "@sg", "@sk", "@m0", "@mu", "@mg", "@mo", "@ro", "@ou", "@og", "@bd", "@cd", "#tty"};

std::vector<std::string> expand_tokens(const std::vector<std::string> &words)
{
    std::vector<std::string> out;
    for (const std::string &w : words) {
        if (w.empty() || w[0] != '\x01') {
            out.push_back(w);
            continue;
        }
        for (size_t i = 1; i < w.size(); ++i) {
            const char *t = tokens[static_cast<unsigned char>(w[i]) % (sizeof tokens / sizeof tokens[0])];
            if (t[0] == '#')
                out.push_back(std::to_string(terminal_fd));
            else
                out.push_back(t[0] == '@' ? fixture_dir + "/" + (t + 1) : std::string(t));
        }
    }
    return out;
}

// The reference recurses a few frames per nesting level: a long list runs it on a thread
// of its own with a stack large enough for the longest lists compared.
reference_evaluator::answer reference_answer(const std::vector<std::string> &words)
{
    if (words.size() <= 256)
        return reference_evaluator::evaluate(words);
    struct job {
        const std::vector<std::string> *words;
        reference_evaluator::answer result;
    } j{&words, {}};
    pthread_attr_t attributes;
    pthread_t thread;
    FUZZ_CHECK(pthread_attr_init(&attributes) == 0 && pthread_attr_setstacksize(&attributes, 512u << 20) == 0,
               "thread attributes");
    auto body = [](void *p) -> void * {
        job *jp = static_cast<job *>(p);
        jp->result = reference_evaluator::evaluate(*jp->words);
        return nullptr;
    };
    FUZZ_CHECK(pthread_create(&thread, &attributes, body, &j) == 0 && pthread_join(thread, nullptr) == 0,
               "reference thread");
    pthread_attr_destroy(&attributes);
    return j.result;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string r;
    for (const std::string &w : words)
        r += "[" + shown(w) + "] ";
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    evaluator_harness::start();
    make_fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<std::string> words =
        expand_tokens(fuzz_support::split_words(std::string(reinterpret_cast<const char *>(data), size)));
    const evaluator_harness::outcome o = evaluator_harness::run(words);
    if (words.size() <= 2048) {
        const reference_evaluator::answer r = reference_answer(words);
        FUZZ_CHECK(o.status == r.status && o.err == r.err, "%s: status %d '%s', the reference gives %d '%s'",
                   joined(words).c_str(), o.status, shown(o.err).c_str(), r.status, shown(r.err).c_str());
    }
    FUZZ_CHECK(o.status == 0 || o.status == 1 || o.status == 2, "status %d for %s", o.status, joined(words).c_str());
    if (o.status == 2) {
        FUZZ_CHECK(o.err.rfind("test: ", 0) == 0 && std::count(o.err.begin(), o.err.end(), '\n') == 1
                       && o.err.back() == '\n',
                   "status 2 with err '%s' for %s", shown(o.err).c_str(), joined(words).c_str());
    } else {
        FUZZ_CHECK(o.err.empty(), "status %d with err '%s' for %s", o.status, shown(o.err).c_str(),
                   joined(words).c_str());
    }
    // No words: false. A single word: true exactly when it is not empty.
    if (words.empty())
        FUZZ_CHECK(o.status == 1, "no words gave %d", o.status);
    if (words.size() == 1)
        FUZZ_CHECK(o.status == (words[0].empty() ? 1 : 0), "one word %s gave %d", joined(words).c_str(), o.status);
    // "!" in front of a valid expression of up to three words flips it (the fixed forms).
    if (!words.empty() && words.size() <= 3 && o.status != 2) {
        std::vector<std::string> negated{"!"};
        negated.insert(negated.end(), words.begin(), words.end());
        const evaluator_harness::outcome n = evaluator_harness::run(negated);
        FUZZ_CHECK(n.status == 1 - o.status, "%s gave %d, negated %d", joined(words).c_str(), o.status, n.status);
    }
    const evaluator_harness::outcome again = evaluator_harness::run(words);
    FUZZ_CHECK(again.status == o.status && again.err == o.err, "%s: %d then %d", joined(words).c_str(), o.status,
               again.status);
    return 0;
}
