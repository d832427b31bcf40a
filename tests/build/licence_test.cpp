// SPDX-License-Identifier: MIT
// Every file of the project names its licence in its first lines (after a "#!" line),
// so that a file copied out of the tree still says under which terms it may be used.
// The project's files are the ones the tree ships: those git tracks in a checkout, or
// those the FILES list of an exported tree names (scripts/dist writes it). Whatever else
// lies in the tree, such as a packager's debian/ directory, is none of the project's
// and is not looked at.
#include "package_support.hpp"
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace basalt_test;

namespace
{

const char *const spdx_line = "SPDX-License-Identifier: MIT";
const char *const git = "/usr/bin/git";
const std::vector<std::string> plain_env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};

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

std::string canonical(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    const std::string result = real ? real : path;
    free(real);
    return result;
}

// The names (relative to root) that the FILES list of the tree at root holds.
std::vector<std::string> listed_files(const std::string &root)
{
    std::vector<std::string> files;
    std::istringstream list(read_file(root + "/FILES"));
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            files.push_back(line);
    return files;
}

// Whether root is the top of a git checkout.
bool is_checkout(const std::string &root)
{
    if (access(git, X_OK) != 0)
        return false;
    // The list is only read: a checkout owned by another user (a root run of a user's
    // tree) is as good as one's own.
    run_result top =
        package_test::run_tool(root, {git, "-c", "safe.directory=*", "rev-parse", "--show-toplevel"}, plain_env);
    return top.status == 0 && canonical(top.out.substr(0, top.out.find('\n'))) == canonical(root);
}

// The files git tracks in the checkout at root, and the new ones it does not ignore;
// files deleted but not yet committed are gone.
std::vector<std::string> git_files(const std::string &root)
{
    std::vector<std::string> files;
    run_result r = package_test::run_tool(
        root, {git, "-c", "safe.directory=*", "ls-files", "-z", "--cached", "--others", "--exclude-standard"},
        plain_env);
    EXPECT_EQ(r.status, 0) << r.err;
    // A top-level debian/ is a distribution's, even when a packaging repository commits
    // it: the project keeps none.
    for (size_t at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1) {
        const std::string name = r.out.substr(at, end - at);
        if (name.rfind("debian/", 0) != 0 && access((root + "/" + name).c_str(), F_OK) == 0)
            files.push_back(name);
    }
    return files;
}

// The files the tree at root ships, by their names relative to root: git's when root is
// the top of a checkout, else those its FILES list names. Empty (with a failure) when it
// is neither.
std::vector<std::string> project_files(const std::string &root)
{
    if (is_checkout(root))
        return git_files(root);
    if (access((root + "/FILES").c_str(), F_OK) == 0)
        return listed_files(root);
    ADD_FAILURE() << root << " is neither a git checkout nor an exported tree with its FILES list";
    return {};
}

// Checks the licence line of every file the tree at root ships.
void expect_licence_lines(const std::string &root)
{
    const std::vector<std::string> files = project_files(root);
    ASSERT_FALSE(files.empty()) << root;
    for (const std::string &name : files) {
        if (excluded(name))
            continue;
        const std::string text = read_file(root + "/" + name);
        // The line may follow a "#!" line; after it comes the rest of the file.
        size_t end = text.find('\n');
        if (text.rfind("#!", 0) == 0 && end != std::string::npos)
            end = text.find('\n', end + 1);
        const std::string head = text.substr(0, end);
        EXPECT_NE(head.find(spdx_line), std::string::npos)
            << root << "/" << name << " does not begin with a comment holding \"" << spdx_line << "\"";
    }
    EXPECT_NE(std::find(files.begin(), files.end(), "LICENSE"), files.end()) << "no LICENSE at the top of " << root;
    EXPECT_NE(read_file(root + "/LICENSE").find("MIT License"), std::string::npos);
}

} // namespace

TEST(licence, every_source_file_carries_the_identifier_line)
{
    expect_licence_lines(source_dir());
}

// The FILES list that the repository keeps, and so every tarball of the tree carries,
// git's own included: in a checkout it names exactly the files git does, and in an
// exported tree every file it names is there.
TEST(licence, the_file_list_names_the_project_files)
{
    const std::string root = source_dir();
    ASSERT_EQ(access((root + "/FILES").c_str(), F_OK), 0) << "the tree has no FILES list";
    std::vector<std::string> listed = listed_files(root);
    if (!is_checkout(root)) {
        for (const std::string &name : listed)
            EXPECT_EQ(access((root + "/" + name).c_str(), F_OK), 0) << name << " is listed in FILES but not there";
        return;
    }
    std::vector<std::string> tracked = git_files(root);
    std::sort(listed.begin(), listed.end());
    std::sort(tracked.begin(), tracked.end());
    std::vector<std::string> unlisted, gone;
    std::set_difference(tracked.begin(), tracked.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
    std::set_difference(listed.begin(), listed.end(), tracked.begin(), tracked.end(), std::back_inserter(gone));
    auto names = [](const std::vector<std::string> &v) {
        std::string text;
        for (const std::string &name : v)
            text += "\n  " + name;
        return text;
    };
    EXPECT_TRUE(unlisted.empty() && gone.empty())
        << "FILES differs from the files git has: refresh it with scripts/dist --update-files and commit it."
        << "\nNot listed:" << names(unlisted) << "\nListed, but not git's:" << names(gone);
}

// The tree as a distribution unpacks it: the exported tarball, with a debian/ directory
// of its own laid over it and the files debhelper leaves there during a build. The
// exported tree names every file of the checkout, and the licence check passes there,
// and again when a packaging repository keeps that tree in git, debian/ included.
TEST(licence, an_exported_tree_with_a_packagers_files_beside_it)
{
    REQUIRE_TOOLS("/usr/bin/tar", "/usr/bin/gzip", "/usr/bin/bash");
    scratch_dir out, unpacked;
    run_result r = package_test::run_tool(source_dir(), {"/usr/bin/bash", "scripts/dist", out.path()}, plain_env);
    ASSERT_TOOL_OK(r);
    const std::string tarball = r.out.substr(0, r.out.find('\n'));
    ASSERT_TOOL_OK(package_test::run_tool(unpacked.path(), {"/usr/bin/tar", "-xzf", tarball}, plain_env));
    const std::string root =
        unpacked / tarball.substr(tarball.rfind('/') + 1, tarball.size() - 7 - tarball.rfind('/') - 1);
    ASSERT_EQ(access((root + "/CMakeLists.txt").c_str(), F_OK), 0) << root;

    make_dir(root + "/debian");
    make_dir(root + "/debian/source");
    make_dir(root + "/debian/.debhelper");
    for (const char *file : {"control", "rules", "changelog", "copyright", "source/format", "debhelper-build-stamp",
                             ".debhelper/generated"})
        write_file(root + "/debian/" + file, "a packager's file\n");

    std::vector<std::string> shipped = project_files(root), ours = project_files(source_dir());
    if (std::find(ours.begin(), ours.end(), "FILES") == ours.end())
        ours.push_back("FILES");
    std::sort(shipped.begin(), shipped.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(shipped, ours) << "the exported tree's FILES list differs from the project's files";
    for (const std::string &name : shipped)
        EXPECT_EQ(access((root + "/" + name).c_str(), F_OK), 0) << name << " is listed but not exported";
    expect_licence_lines(root);

    // A packaging repository: the same tree in git, its debian/ directory tracked too.
    if (access(git, X_OK) != 0) {
        if (in_ci())
            ADD_FAILURE() << "git is missing, which CI must have";
        return;
    }
    ASSERT_EQ(unlink((root + "/FILES").c_str()), 0);
    ASSERT_TOOL_OK(package_test::run_tool(root, {git, "init", "-q"}, plain_env));
    ASSERT_TOOL_OK(package_test::run_tool(root, {git, "add", "-A"}, plain_env));
    expect_licence_lines(root);
}
