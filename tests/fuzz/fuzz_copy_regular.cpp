// SPDX-License-Identifier: MIT
// Fuzz target: the copy of one regular file (copy_regular_file), with the plan it makes
// from the source's status and the options. A random source (runs of data, written zeros
// and holes, so that its block count may or may not make it look sparse) is copied by
// name into a scratch directory held open, with a fuzzer-chosen reflink mode, mode,
// times, with or without its data, into a new name or over an existing file. Checked:
// the copy succeeds with nothing on standard error; it has exactly the source's bytes and
// size (none without copy_data, when the source's descriptor is handed out instead); it
// has exactly the mode asked for, and the times asked for with keep_times; where the
// source looks sparse, every whole block that is a hole in the source is a hole in the
// copy; and the --debug line never claims a clone or a kernel copy that REFLINK_NEVER
// rules out.
#include "copy_options.hpp"
#include "copy_regular.hpp"
#include "fuzz_check.hpp"
#include "made_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using fuzz_support::byte_reader;
using fuzz_support::write_at;

namespace
{

constexpr size_t largest_image = 1 << 20;

// The scratch directory of the whole run, removed at exit.
std::string scratch_path;
int scratch_fd = -1;

void remove_scratch()
{
    unlinkat(scratch_fd, "src", 0);
    unlinkat(scratch_fd, "dst", 0);
    rmdir(scratch_path.c_str());
}

void make_scratch()
{
    if (scratch_fd >= 0)
        return;
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_copy_regular.XXXXXX";
    FUZZ_CHECK(mkdtemp(templ.data()) != nullptr, "mkdtemp %s: %s", templ.c_str(), strerror(errno));
    scratch_path = templ;
    scratch_fd = open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(scratch_fd >= 0, "open %s: %s", templ.c_str(), strerror(errno));
    atexit(remove_scratch);
}

// The source image, run by run: a kind (data, written zeros or a hole) and a length in
// bytes or in 4 KiB blocks, so that holes of whole blocks come often.
std::string make_image(byte_reader &in, std::vector<std::pair<size_t, size_t>> *written)
{
    std::string image;
    while (in.size >= 3 && image.size() < largest_image) {
        const uint8_t kind = in.byte();
        size_t length = (kind & 0x80) != 0 ? static_cast<size_t>(in.byte() % 64 + 1) * 4096
                                           : static_cast<size_t>(in.byte()) << (kind >> 4 & 0x07);
        length = std::min(length, largest_image - image.size());
        const size_t at = image.size();
        const uint8_t seed = in.byte();
        switch (kind % 3) {
        case 0: { // data, with zero bytes sprinkled in by the seed
            uint32_t x = seed * 2654435761u + 1;
            image.resize(at + length);
            for (size_t i = at; i < at + length; ++i) {
                x = x * 1103515245u + 12345u;
                image[i] = (seed & 1) && ((x >> 8) & 3) == 0 ? '\0' : static_cast<char>(x >> 24 | 1);
            }
            written->push_back({at, length});
            break;
        }
        case 1: // zeros that are written, no hole
            image.append(length, '\0');
            written->push_back({at, length});
            break;
        default: // a hole
            image.append(length, '\0');
            break;
        }
    }
    return image;
}

// Runs fn with standard output going to a memory file, and returns what it wrote.
template <typename Fn> std::string captured_stdout(Fn fn)
{
    fflush(stdout);
    const int saved = dup(1);
    const int capture = memfd_create("fuzz_copy_regular_stdout", MFD_CLOEXEC);
    FUZZ_CHECK(saved >= 0 && capture >= 0 && dup2(capture, 1) == 1, "redirecting standard output: %s", strerror(errno));
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out(static_cast<size_t>(lseek(capture, 0, SEEK_CUR)), '\0');
    FUZZ_CHECK(pread(capture, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()), "pread: %s",
               strerror(errno));
    close(capture);
    return out;
}

// Whether [from, to) of fd holds no data, by SEEK_DATA.
bool is_hole(int fd, off_t from, off_t to)
{
    const off_t data = lseek(fd, from, SEEK_DATA);
    return (data < 0 && errno == ENXIO) || data >= to;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    make_scratch();
    byte_reader in{data, size};
    const uint8_t how = in.byte();
    const reflink_mode reflink = static_cast<reflink_mode>(how % 3);
    const bool copy_data = (how & 0x04) == 0;
    const bool keep_times = (how & 0x08) != 0;
    const bool existing = (how & 0x10) != 0; // a file stands under the name already
    const bool known_new = !existing && (how & 0x20) == 0;
    const mode_t mode = static_cast<mode_t>((in.byte() << 8 | in.byte()) & 0777);
    struct timespec times[2];
    for (struct timespec &t : times) {
        t.tv_sec = static_cast<time_t>(in.byte()) << 23 | static_cast<time_t>(in.byte()) << 15 | in.byte();
        t.tv_nsec = static_cast<long>((in.byte() << 16 | in.byte() << 8 | in.byte()) % 1000000000);
    }
    const size_t old_length = static_cast<size_t>(in.byte()) << 8;
    std::vector<std::pair<size_t, size_t>> written;
    const std::string image = make_image(in, &written);

    unlinkat(scratch_fd, "src", 0);
    unlinkat(scratch_fd, "dst", 0);
    const int source = openat(scratch_fd, "src", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FUZZ_CHECK(source >= 0, "creating the source: %s", strerror(errno));
    FUZZ_CHECK(ftruncate(source, static_cast<off_t>(image.size())) == 0, "ftruncate: %s", strerror(errno));
    for (const auto &[at, length] : written)
        FUZZ_CHECK(write_at(source, image.data() + at, length, static_cast<off_t>(at)), "pwrite: %s", strerror(errno));
    FUZZ_CHECK(fsync(source) == 0, "fsync: %s", strerror(errno)); // block counts as the file system keeps them
    if (existing) {
        const int old = openat(scratch_fd, "dst", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const std::string old_bytes(old_length, 'o');
        FUZZ_CHECK(old >= 0 && write_at(old, old_bytes.data(), old_bytes.size(), 0) && close(old) == 0,
                   "the old destination: %s", strerror(errno));
    }
    struct stat source_status;
    FUZZ_CHECK(fstat(source, &source_status) == 0, "fstat: %s", strerror(errno));
    // The caller's status of the source: its identity, and the times -p is to give.
    struct stat examined = source_status;
    examined.st_atim = times[0];
    examined.st_mtim = times[1];

    copy_options options;
    copy_options_for_install(&options);
    options.reflink_mode = reflink;
    options.keep_times = keep_times;
    options.explicit_mode = mode;
    options.verbose_output = options.debug_report = true;

    const std::string source_name = scratch_path + "/src", dest_name = scratch_path + "/dst";
    const destination dest{dest_name.c_str(), scratch_fd, "dst"};
    made_file made;
    regular_copy request(source_name.c_str(), dest, &examined, known_new);
    request.copy_data = copy_data;
    request.made = &made;
    bool ok = false;
    const std::string debug = captured_stdout([&] { ok = copy_regular_file(&request, &options); });
    const bool is_new = request.created;
    const char *what = reflink == REFLINK_NEVER ? "never" : reflink == REFLINK_AUTO ? "auto" : "always";
    FUZZ_CHECK(ok, "copy failed: reflink %s, data %d, existing %d, %zu bytes", what, copy_data, existing, image.size());
    FUZZ_CHECK(is_new == !existing, "is_new %d for %s destination", is_new, existing ? "an existing" : "a new");

    // The debug line: one, and no clone or kernel copy where they are ruled out.
    FUZZ_CHECK(debug.rfind("copy offload: ", 0) == 0 && debug.find('\n') == debug.size() - 1, "debug output %s",
               fuzz_support::shown(debug).c_str());
    if (reflink == REFLINK_NEVER)
        FUZZ_CHECK(debug.find("reflink: no,") != std::string::npos && debug.find("offload: yes") == std::string::npos,
                   "REFLINK_NEVER, yet: %s", fuzz_support::shown(debug).c_str());

    const int copy = openat(scratch_fd, "dst", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FUZZ_CHECK(copy >= 0, "opening the copy: %s", strerror(errno));
    struct stat st;
    FUZZ_CHECK(fstat(copy, &st) == 0, "fstat: %s", strerror(errno));
    FUZZ_CHECK(made.fd && made.status.st_ino == st.st_ino && made.status.st_dev == st.st_dev,
               "the file made is not handed out");
    FUZZ_CHECK((st.st_mode & 07777) == mode, "mode %o, asked for %o", static_cast<unsigned>(st.st_mode & 07777),
               static_cast<unsigned>(mode));
    if (keep_times)
        FUZZ_CHECK(st.st_atim.tv_sec == times[0].tv_sec && st.st_atim.tv_nsec == times[0].tv_nsec
                       && st.st_mtim.tv_sec == times[1].tv_sec && st.st_mtim.tv_nsec == times[1].tv_nsec,
                   "times %lld.%09ld %lld.%09ld, asked for %lld.%09ld %lld.%09ld",
                   static_cast<long long>(st.st_atim.tv_sec), st.st_atim.tv_nsec,
                   static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                   static_cast<long long>(times[0].tv_sec), times[0].tv_nsec, static_cast<long long>(times[1].tv_sec),
                   times[1].tv_nsec);

    if (!copy_data) {
        // Made without data: empty, with the source handed out to bring them.
        struct stat handed;
        FUZZ_CHECK(st.st_size == 0, "a copy without data has %lld bytes", static_cast<long long>(st.st_size));
        FUZZ_CHECK(request.data_source && fstat(request.data_source.get(), &handed) == 0
                       && handed.st_ino == source_status.st_ino && handed.st_dev == source_status.st_dev,
                   "the source is not handed out");
    } else {
        FUZZ_CHECK(static_cast<size_t>(st.st_size) == image.size(), "size %lld, expected %zu: reflink %s",
                   static_cast<long long>(st.st_size), image.size(), what);
        // Holes first: reading the copy cannot change them, but keep the order of a reader.
        const off_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
        if (source_status.st_blocks < source_status.st_size / 512) {
            for (off_t hole = lseek(source, 0, SEEK_HOLE); hole >= 0 && hole < source_status.st_size;) {
                off_t next = lseek(source, hole, SEEK_DATA);
                if (next < 0)
                    next = source_status.st_size;
                const off_t from = (hole + block - 1) / block * block, to = next / block * block;
                FUZZ_CHECK(from >= to || is_hole(copy, from, to),
                           "the source's hole [%lld, %lld) holds data in the copy: reflink %s, %zu bytes",
                           static_cast<long long>(from), static_cast<long long>(to), what, image.size());
                hole = lseek(source, next, SEEK_HOLE);
            }
        }
        std::string bytes(image.size(), '\x5a');
        FUZZ_CHECK(pread(copy, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pread: %s",
                   strerror(errno));
        if (bytes != image) {
            size_t first = 0;
            while (bytes[first] == image[first])
                ++first;
            FUZZ_CHECK(bytes == image, "bytes differ from offset %zu of %zu: reflink %s, existing %d", first,
                       image.size(), what, existing);
        }
    }
    close(copy);
    close(source);
    return 0;
}
