// SPDX-License-Identifier: MIT
// The locale is loaded on first need: a run of either program that prints nothing opens
// no locale file and no catalogue, while a run that prints does load the locale and
// speaks its language. Opens are read from strace.
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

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
    // Owner and group by name and by number, both ours, so that the change is allowed
    // to any user. Our own test program stands in for the strip program: given a file
    // name, it prints nothing and succeeds.
    const std::string user = getpwuid(getuid())->pw_name, group = getgrgid(getgid())->gr_name;
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    const std::string strip = "--strip-program=" + test_program();
    struct row {
        const char *what;
        bool is_test;
        std::vector<std::string> args;
        int status;
        const char *shows[2]; // in C.UTF-8 and in de_DE.UTF-8; null: prints nothing
        const char *existing; // made afresh before the run, a copy of src with mode 0755
    };
    const row rows[] = {
        {"test -n", true, {"-n", "x"}, 0, {}, nullptr},
        {"test -f, false", true, {"-f", "missing"}, 1, {}, nullptr},
        {"test of a file", true, {"src", "-nt", "missing", "-a", "-s", "src"}, 0, {}, nullptr},
        // Every option of install in a run that prints nothing.
        {"install -m", false, {"-m", "644", "src", "dst"}, 0, {}, nullptr},
        {"install -b", false, {"-b", "src", "old1"}, 0, {}, "old1"},
        {"install --backup=CONTROL --suffix",
         false,
         {"--backup=numbered", "--suffix=.orig", "src", "old2"},
         0,
         {},
         "old2"},
        {"install --backup -S", false, {"--backup", "-S", ".bak", "src", "old3"}, 0, {}, "old3"},
        {"install -c -C", false, {"-c", "-C", "src", "same"}, 0, {}, "same"},
        {"install --compare -T", false, {"--compare", "-T", "src", "same"}, 0, {}, "same"},
        {"install -o -g", false, {"-o", user, "-g", group, "src", "dst"}, 0, {}, nullptr},
        {"install --owner --group", false, {"--owner=" + uid, "--group=" + gid, "src", "dst"}, 0, {}, nullptr},
        {"install -s", false, {"-s", strip, "src", "dst"}, 0, {}, nullptr},
        {"install --strip -D", false, {"--strip", strip, "-D", "src", "deep/er/dst"}, 0, {}, nullptr},
        {"install -t -p", false, {"-t", "into", "-p", "src"}, 0, {}, nullptr},
        {"install --target-directory --preserve-timestamps",
         false,
         {"--target-directory=into", "--preserve-timestamps", "src"},
         0,
         {},
         nullptr},
        {"install --no-target-directory --mode",
         false,
         {"--no-target-directory", "--mode=600", "src", "dst"},
         0,
         {},
         nullptr},
        {"install -Z --context", false, {"-Z", "--context", "src", "dst"}, 0, {}, nullptr},
        {"install -d", false, {"-d", "a/b"}, 0, {}, nullptr},
        {"install --directory", false, {"--directory", "-m", "700", "a/c"}, 0, {}, nullptr},
        // The locale is there before the first word: its quotation marks, its system texts.
        {"test syntax error",
         true,
         {"1", "-eq", "x"},
         2,
         {"\xe2\x80\x98x\xe2\x80\x99", "\xe2\x80\x98x\xe2\x80\x99"},
         nullptr},
        {"install -v", false, {"-v", "src", "dst2"}, 0, {"'src' -> 'dst2'", "'src' -> 'dst2'"}, nullptr},
        {"install --verbose", false, {"--verbose", "src", "dst2"}, 0, {"'src' -> 'dst2'", "'src' -> 'dst2'"}, nullptr},
        {"install --debug", false, {"--debug", "src", "dst2"}, 0, {"'src' -> 'dst2'", "'src' -> 'dst2'"}, nullptr},
        {"install --help", false, {"--help"}, 0, {"--backup[=CONTROL]", "--backup[=CONTROL]"}, nullptr},
        {"install --version", false, {"--version"}, 0, {"Quill basalt", "Quill basalt"}, nullptr},
        {"install --preserve-context",
         false,
         {"--preserve-context", "src", "dst"},
         0,
         {"--preserve-context", "--preserve-context"},
         nullptr},
        {"install --context=CTX", false, {"--context=x", "src", "dst"}, 0, {"--context", "--context"}, nullptr},
        {"install --strip-program alone",
         false,
         {strip, "src", "dst"},
         0,
         {"--strip-program", "--strip-program"},
         nullptr},
        {"install -C with a set-ID mode",
         false,
         {"-C", "-m", "4755", "src", "dst"},
         0,
         {"--compare", "--compare"},
         nullptr},
        {"install failure",
         false,
         {"missing", "dst3"},
         1,
         {"No such file or directory", "Datei oder Verzeichnis nicht gefunden"},
         nullptr},
    };
    const char *const locales[2] = {"C.UTF-8", "de_DE.UTF-8"};
    for (int l = 0; l < 2; ++l) {
        for (const row &c : rows) {
            SCOPED_TRACE(std::string(c.what) + " in " + locales[l]);
            if (c.existing != nullptr)
                write_file(dir / c.existing, "data\n", 0755);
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

// The locale set up on first need is the one a set-up at start would have found, also
// where that need comes late: install has changed into another directory by then and
// LOCPATH names a relative one, or it has used up the descriptors. The reference is the
// same program with its locale set up before main (the shim's BASALT_LOCALE_AT_START).
TEST(lazy_locale, the_locale_is_the_one_start_would_have_set_up)
{
    const char localedef[] = "/usr/bin/localedef";
    if (access(localedef, X_OK) != 0) {
        if (in_ci())
            FAIL() << localedef << " is missing (scripts/bootstrap installs it)";
        GTEST_SKIP() << localedef << " is missing";
    }
    scratch_dir dir;
    make_dir(dir / "loc");
    ASSERT_EQ(run(localedef, {"-i", "de_DE", "-f", "ISO-8859-1", dir / "loc/de_DE.ISO-8859-1"}).status, 0);
    make_dir(dir / "a");
    make_dir(dir / "a/b");
    write_file(dir / "a/b/c", "");
    make_dir(dir / "t");
    write_file(dir / "\xc3\xa9", "");
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *locale;
        const char *locpath;
        int max_descriptors;
        const char *shows; // in the reference's output: the locale is there
    };
    const row rows[] = {
        {"-d onto a file, relative LOCPATH", {"-d", "a/b/c"}, "de_DE.ISO-8859-1", "loc", 0, "existiert"},
        {"-d below a file, relative LOCPATH", {"-d", "a/b/c/d"}, "de_DE.ISO-8859-1", "loc", 0, "Verzeichnis"},
        {"descriptors run out", {"-t", "t", "\xc3\xa9"}, "de_DE.UTF-8", nullptr, 4, "'\xc3\xa9'"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        run_options o;
        o.program = install_program();
        o.argv0 = "install";
        o.args = c.args;
        o.cwd = dir.path();
        o.set_env("LC_ALL", c.locale);
        if (c.locpath != nullptr)
            o.set_env("LOCPATH", c.locpath);
        o.max_descriptors = c.max_descriptors;
        o.preload = fault_shim();
        if (is_root() && have_catalogues())
            o.catalog_dir = build_dir() + "/locale"; // our messages in German too
        const run_result lazy = run(o);
        o.set_env("BASALT_LOCALE_AT_START", "1");
        const run_result reference = run(o);
        EXPECT_EQ(reference.status, 1);
        EXPECT_NE(reference.err.find(c.shows), std::string::npos) << reference.err;
        EXPECT_EQ(lazy.status, reference.status);
        EXPECT_EQ(lazy.out, reference.out);
        EXPECT_EQ(lazy.err, reference.err);
    }
}
