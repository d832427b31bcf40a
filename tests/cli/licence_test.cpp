// SPDX-License-Identifier: MIT
// Every file of the project names its licence in its first lines (after a "#!" line),
// so that a file copied out of the tree still says under which terms it may be used.
// The files are those git tracks, or every file of the checkout when it is no git
// checkout; a new file without the line fails here.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace basalt_test;

namespace
{

const char *const spdx_line = "SPDX-License-Identifier: MIT";

// Files that are no source and have no place for the line, and why.
struct exclusion {
    const char *name; // a file, or a directory when it ends in '/'
    const char *why;
};
const exclusion exclusions[] = {
    {"LICENSE", "the licence text itself"},
    {"NEWS", "release notes in plain text"},
    {"tests/fuzz/corpus/", "fuzz inputs: their bytes are the test"},
    {"tests/clients/automake/example.txt", "data the client package installs"},
    {"tests/clients/automake/greeting.txt", "data the client package installs"},
    {"tests/clients/debhelper/greeting.txt", "data the client package installs"},
    {"tests/clients/debhelper/greet.conf", "data the client package installs"},
    {"tests/clients/debhelper/README", "a document the client package installs, plain text"},
    {"tests/clients/debhelper/debian/changelog", "its first line names the package and version"},
};

bool excluded(const std::string &name)
{
    for (const exclusion &e : exclusions) {
        const std::string x = e.name;
        if (x.back() == '/' ? name.rfind(x, 0) == 0 : name == x)
            return true;
    }
    return false;
}

// Every regular file below dir (relative names), build trees and git's own data aside.
void walk(const std::string &root, const std::string &relative, std::vector<std::string> &files)
{
    const std::string dir = relative.empty() ? root : root + "/" + relative;
    if (access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0)
        return; // a build tree inside the checkout
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr)
        return;
    while (const dirent *e = readdir(stream)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == ".git" || (relative.empty() && name.rfind("build", 0) == 0))
            continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((root + "/" + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && rel != "tests/fuzz/artifacts")
            walk(root, rel, files);
        else if (S_ISREG(st.st_mode))
            files.push_back(rel);
    }
    closedir(stream);
}

std::vector<std::string> project_files()
{
    std::vector<std::string> files;
    if (access("/usr/bin/git", X_OK) == 0) {
        run_result r = package_test::run_tool(source_dir(), {"/usr/bin/git", "ls-files", "-z"},
                                              {"PATH=/usr/bin:/bin", "LC_ALL=C"});
        if (r.status == 0) {
            for (size_t at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1)
                files.push_back(r.out.substr(at, end - at));
            return files;
        }
    }
    walk(source_dir(), "", files);
    return files;
}

} // namespace

TEST(licence, every_source_file_carries_the_identifier_line)
{
    const std::vector<std::string> files = project_files();
    ASSERT_FALSE(files.empty());
    bool saw_licence = false;
    for (const std::string &name : files) {
        saw_licence = saw_licence || name == "LICENSE";
        if (excluded(name))
            continue;
        const std::string text = read_file(source_dir() + "/" + name);
        // The line may follow a "#!" line; after it comes the rest of the file.
        size_t end = text.find('\n');
        if (text.rfind("#!", 0) == 0 && end != std::string::npos)
            end = text.find('\n', end + 1);
        const std::string head = text.substr(0, end);
        EXPECT_NE(head.find(spdx_line), std::string::npos)
            << name << " does not begin with a comment holding \"" << spdx_line << "\"";
    }
    EXPECT_TRUE(saw_licence) << "no LICENSE at the top of the checkout";
    EXPECT_NE(read_file(source_dir() + "/LICENSE").find("MIT License"), std::string::npos);
}
