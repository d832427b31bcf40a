// SPDX-License-Identifier: MIT
// The locale is loaded on first need: a run of either program that prints nothing opens
// no locale file and no catalogue, while a run that prints does load the locale and
// speaks its language. Opens are read from strace.
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace basalt_test;

namespace
{

const char strace_program[] = "/usr/bin/strace";

struct traced {
    run_result result;
    std::vector<std::string> locale_opens; // strace lines opening locale data or catalogues
};

// Files the C library reads for a locale (the archive, a locale's own directory, the
// charset converters) and message catalogues.
bool locale_file(const std::string &line)
{
    for (const char *part : {"/usr/lib/locale", "locale-archive", "/share/locale", ".mo\"", "gconv"})
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

traced trace_run(const std::string &program, const std::vector<std::string> &args, const std::string &locale,
                 const std::string &cwd)
{
    const std::string log = cwd + "/strace.log";
    run_options o;
    o.program = strace_program;
    o.cwd = cwd;
    o.set_env("LC_ALL", locale);
    o.args = {"-f", "-qq", "-o", log, "-e", "trace=open,openat,openat2",
              // The leak check of a sanitized build cannot run under a tracer.
              "-E", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    traced t;
    t.result = run(o);
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
        if (locale_file(line))
            t.locale_opens.push_back(line);
    unlink(log.c_str());
    return t;
}

} // namespace

TEST(lazy_locale, a_silent_run_opens_no_locale_file_and_a_printing_run_does)
{
    if (access(strace_program, X_OK) != 0) {
        if (in_ci())
            FAIL() << strace_program << " is missing (scripts/bootstrap installs it)";
        GTEST_SKIP() << strace_program << " is missing";
    }
    scratch_dir dir;
    write_file(dir / "src", "data\n");
    make_dir(dir / "into");
    struct row {
        const char *what;
        bool is_test;
        std::vector<std::string> args;
        int status;
        const char *shows[2]; // in C.UTF-8 and in de_DE.UTF-8; null: prints nothing
    };
    const row rows[] = {
        {"test -n", true, {"-n", "x"}, 0, {}},
        {"test -f, false", true, {"-f", "missing"}, 1, {}},
        {"test of a file", true, {"src", "-nt", "missing", "-a", "-s", "src"}, 0, {}},
        {"install a file", false, {"-m", "644", "src", "dst"}, 0, {}},
        {"install into a directory", false, {"-p", "src", "into"}, 0, {}},
        {"install -d", false, {"-d", "a/b"}, 0, {}},
        // The locale is there before the first word: its quotation marks, its system texts.
        {"test syntax error", true, {"1", "-eq", "x"}, 2, {"\xe2\x80\x98x\xe2\x80\x99", "\xe2\x80\x98x\xe2\x80\x99"}},
        {"install -v", false, {"-v", "src", "dst2"}, 0, {"'src' -> 'dst2'", "'src' -> 'dst2'"}},
        {"install failure",
         false,
         {"missing", "dst3"},
         1,
         {"No such file or directory", "Datei oder Verzeichnis nicht gefunden"}},
    };
    const char *const locales[2] = {"C.UTF-8", "de_DE.UTF-8"};
    for (int l = 0; l < 2; ++l) {
        for (const row &c : rows) {
            SCOPED_TRACE(std::string(c.what) + " in " + locales[l]);
            const traced t = trace_run(c.is_test ? test_program() : install_program(), c.args, locales[l], dir.path());
            EXPECT_EQ(t.result.status, c.status) << t.result.err;
            const std::string text = t.result.out + t.result.err;
            if (c.shows[l] != nullptr) {
                EXPECT_FALSE(t.locale_opens.empty());
                EXPECT_NE(text.find(c.shows[l]), std::string::npos) << text;
            } else {
                EXPECT_EQ(text, "");
                std::string opened;
                for (const std::string &line : t.locale_opens)
                    opened += line + "\n";
                EXPECT_EQ(opened, "");
            }
        }
    }
}
