// The copy engine: one source file copied to one destination name. copy_file follows a
// fixed decision flow (examine the source, examine the destination, refuse what would
// lose data, back up or remove the old destination, announce, create by file type,
// remember, or undo), so that the road of one file can be read top to bottom.
#include "copy.hpp"

#include "filename.hpp"
#include "frame.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace
{

// The directory part of name: everything in front of its final component, without
// trailing slashes but keeping a leading one; "." when nothing is left.
std::string directory_part(const char *name)
{
    size_t n = static_cast<size_t>(final_component(name) - name);
    while (n > 1 && name[n - 1] == '/')
        --n;
    if (n == 0)
        return ".";
    return std::string(name, n);
}

} // namespace

bool same_directory_entry(int dir_fd_a, const char *name_a, int dir_fd_b, const char *name_b)
{
    const char *last_a = final_component(name_a);
    const char *last_b = final_component(name_b);
    size_t length_a = component_length(last_a);
    if (length_a != component_length(last_b) || memcmp(last_a, last_b, length_a) != 0)
        return false;

    std::string dir_a = directory_part(name_a);
    std::string dir_b = directory_part(name_b);
    struct stat status_a, status_b;
    if (fstatat(dir_fd_a, dir_a.c_str(), &status_a, AT_SYMLINK_NOFOLLOW) != 0)
        diagnose(1, errno, "%s", dir_a.c_str());
    if (fstatat(dir_fd_b, dir_b.c_str(), &status_b, AT_SYMLINK_NOFOLLOW) != 0)
        diagnose(1, errno, "%s", dir_b.c_str());
    return status_a.st_ino == status_b.st_ino && status_a.st_dev == status_b.st_dev;
}
