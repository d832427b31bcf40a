// SPDX-License-Identifier: MIT
// Helpers of the packaging tests: listing a staged tree with its file types and modes,
// running the other tools a package build uses (by absolute path, through the runner),
// and insisting on those tools where CI must have them.
#pragma once

#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace package_test
{

/// Every entry below root, by its name relative to root, mapped to its type and mode:
/// "d0755" for a directory, "f0644" for a regular file, "l:TARGET" for a symbolic link,
/// "?" for anything else. Symbolic links are not followed.
inline void list_tree_into(const std::string &root, const std::string &relative,
                           std::map<std::string, std::string> &entries)
{
    const std::string dir = relative.empty() ? root : root + "/" + relative;
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot list " << dir;
        return;
    }
    while (const dirent *e = readdir(stream)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = root + "/" + rel;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            ADD_FAILURE() << "cannot examine " << path;
            continue;
        }
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISDIR(st.st_mode)) {
            entries[rel] = std::string("d") + mode;
            list_tree_into(root, rel, entries);
        } else if (S_ISREG(st.st_mode)) {
            entries[rel] = std::string("f") + mode;
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            entries[rel] = "l:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            entries[rel] = "?";
        }
    }
    closedir(stream);
}

inline std::map<std::string, std::string> list_tree(const std::string &root)
{
    std::map<std::string, std::string> entries;
    list_tree_into(root, "", entries);
    return entries;
}

/// The name program ("install", "test", "[", or a page such as "test.1") is installed
/// under: the configured program prefix put before it.
inline std::string installed_name(const std::string &program)
{
    return BASALT_PROGRAM_PREFIX + program;
}

/// The program prefix that the build's second set of manuals (tests/manuals in the
/// build tree) is made for: another than the build's own, "q" or none.
inline std::string other_prefix()
{
    return std::string(BASALT_PROGRAM_PREFIX) == "q" ? "" : "q";
}

/// Writes into the directory bin a stand-in for each of our programs under its installed
/// name with prefix: it adds a line with its name and arguments to the file log, then
/// runs our build's program under that name. A shell finds them through PATH.
inline void write_program_stand_ins(const std::string &bin, const std::string &prefix, const std::string &log)
{
    struct program {
        std::string name, path;
    };
    for (const program &p :
         {program{prefix + "test", basalt_test::test_program()}, program{prefix + "[", basalt_test::bracket_program()},
          program{prefix + "install", basalt_test::install_program()}})
        basalt_test::write_file(bin + "/" + p.name,
                                "#!/bin/bash\nprintf '%s\\n' \"$0 $*\" >> '" + log + "'\nexec -a '" + p.name + "' '"
                                    + p.path + "' \"$@\"\n",
                                0755);
}

/// The languages that have a translation in the checkout's po/ directory ("de" for
/// po/de.po).
inline std::vector<std::string> translated_languages()
{
    std::vector<std::string> langs;
    const std::string dir = basalt_test::source_dir() + "/po";
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot list " << dir;
        return langs;
    }
    while (const dirent *e = readdir(stream)) {
        const std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".po") == 0)
            langs.push_back(name.substr(0, name.size() - 3));
    }
    closedir(stream);
    return langs;
}

/// The tools of `names` (absolute paths) that are not installed.
inline std::string missing_tools(const std::vector<std::string> &names)
{
    std::string missing;
    for (const std::string &name : names)
        if (access(name.c_str(), X_OK) != 0)
            missing += " " + name;
    return missing;
}

/// Runs argv (argv[0] an absolute path) in cwd with the given environment (PATH, LC_ALL
/// and the rest); the sanitizer settings of the test itself are passed on by the runner.
inline basalt_test::run_result run_tool(const std::string &cwd, const std::vector<std::string> &argv,
                                        const std::vector<std::string> &env)
{
    basalt_test::run_options o;
    o.program = argv.at(0);
    o.args.assign(argv.begin() + 1, argv.end());
    o.env = env;
    o.cwd = cwd;
    return basalt_test::run(o);
}

/// The names of the sections in data, an ELF file of the class whose header and section
/// header types are Header and Section, in the machine's byte order.
template <typename Header, typename Section>
std::vector<std::string> elf_section_names_of(const std::string &path, const std::string &data)
{
    std::vector<std::string> names;
    Header header;
    if (data.size() < sizeof header) {
        ADD_FAILURE() << path << " is too short for its ELF header";
        return names;
    }
    memcpy(&header, data.data(), sizeof header);
    auto section = [&](size_t i) {
        Section s{};
        const size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof s <= data.size())
            memcpy(&s, data.data() + at, sizeof s);
        return s;
    };
    const Section strings = section(header.e_shstrndx);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const size_t at = strings.sh_offset + section(i).sh_name;
        if (at < data.size())
            names.push_back(data.c_str() + at);
    }
    return names;
}

/// The names of the sections of the ELF file at path (".symtab", ".text", ...), a 32-bit
/// or a 64-bit one as the build makes.
inline std::vector<std::string> elf_section_names(const std::string &path)
{
    const std::string data = basalt_test::read_file(path);
    if (data.size() > EI_CLASS && data.compare(0, SELFMAG, ELFMAG) == 0) {
        if (data[EI_CLASS] == ELFCLASS64)
            return elf_section_names_of<Elf64_Ehdr, Elf64_Shdr>(path, data);
        if (data[EI_CLASS] == ELFCLASS32)
            return elf_section_names_of<Elf32_Ehdr, Elf32_Shdr>(path, data);
    }
    ADD_FAILURE() << path << " is no 32-bit or 64-bit ELF file";
    return {};
}

/// Configures a tree of this checkout in tree with options, without the test suite (so
/// that the programs build in seconds), and builds it; the first failing step's result,
/// else the build's. hidden: files the steps must not see (root only).
inline basalt_test::run_result configure_and_build(const std::string &tree, const std::vector<std::string> &options,
                                                   const std::vector<std::string> &hidden = {})
{
    basalt_test::run_options o;
    o.program = "/usr/bin/cmake";
    o.args = {"-S", basalt_test::source_dir(), "-B", tree, "-G", "Ninja", "-DBASALT_TESTS=OFF"};
    o.args.insert(o.args.end(), options.begin(), options.end());
    o.hidden_files = hidden;
    o.timeout_seconds = 280;
    basalt_test::run_result configured = basalt_test::run(o);
    if (configured.status != 0)
        return configured;
    o.program = "/usr/bin/ninja";
    o.args = {"-C", tree};
    basalt_test::run_result built = basalt_test::run(o);
    built.out = configured.out + built.out;
    built.err = configured.err + built.err;
    return built;
}

} // namespace package_test

/// For a case that needs the tools listed (absolute paths): where one is missing it fails
/// when CI is set (CI must have every tool scripts/bootstrap installs) and is skipped
/// elsewhere.
#define REQUIRE_TOOLS(...)                                                                                             \
    do {                                                                                                               \
        const std::string missing_ = package_test::missing_tools({__VA_ARGS__});                                       \
        if (!missing_.empty()) {                                                                                       \
            if (basalt_test::in_ci())                                                                                  \
                FAIL() << "missing tools, which CI must have:" << missing_;                                            \
            GTEST_SKIP() << "missing tools:" << missing_;                                                              \
        }                                                                                                              \
    } while (0)

/// Expects a tool run to have ended with status 0, showing both outputs otherwise.
#define EXPECT_TOOL_OK(result)                                                                                         \
    EXPECT_EQ((result).status, 0) << "stdout:\n" << (result).out << "\nstderr:\n" << (result).err
#define ASSERT_TOOL_OK(result)                                                                                         \
    ASSERT_EQ((result).status, 0) << "stdout:\n" << (result).out << "\nstderr:\n" << (result).err
