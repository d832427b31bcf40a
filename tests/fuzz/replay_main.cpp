// SPDX-License-Identifier: MIT
// Replays fuzz inputs without libFuzzer: every file named on the command line, or found
// in a directory named there, goes once through the target's LLVMFuzzerTestOneInput.
// Built with the ordinary compiler, so the normal test suite replays the checked-in
// corpora; a broken property aborts the run like it would abort the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool read_whole(const std::string &path, std::string *content)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[65536];
    ssize_t n;
    content->clear();
    while ((n = read(fd, buf, sizeof buf)) > 0)
        content->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

static bool collect(const std::string &path, std::vector<std::string> *files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return true;
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    std::vector<std::string> found;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            found.push_back(path + "/" + e->d_name);
    closedir(dir);
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return true;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        if (!collect(argv[i], &files)) {
            fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 1;
        }
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    std::string content;
    for (const std::string &f : files) {
        if (!read_whole(f, &content)) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 1;
        }
        fprintf(stderr, "replay: %s\n", f.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    }
    fprintf(stderr, "replay: %zu inputs passed\n", files.size());
    return 0;
}
