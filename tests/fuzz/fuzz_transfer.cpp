// SPDX-License-Identifier: MIT
// Fuzz target: the copy's hole and zero-run handling. A random file image (runs of
// data, of written zeros and of holes at random offsets and lengths) goes through the
// data copy into a fresh file under each scan kind, with and without making holes and
// the kernel copy, and with buffers and zero-chunk sizes down to one byte: the copy
// holds exactly the image's bytes and has exactly its size.
#include "fuzz_check.hpp"
#include "transfer.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using fuzz_support::byte_reader;
using fuzz_support::write_at;

namespace
{

constexpr size_t largest_image = 256 << 10;

int memory_file(const char *name)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create: %s", strerror(errno));
    return fd;
}

// The two files live for the whole run and are emptied for each input.
int source_file()
{
    static int fd = memory_file("fuzz_transfer_source");
    return fd;
}

int dest_file()
{
    static int fd = memory_file("fuzz_transfer_dest");
    return fd;
}

size_t pick_buffer_size(byte_reader &in)
{
    const uint8_t b = in.byte();
    if (b < 96)
        return b % 48 + 1; // the smallest ones
    if (b < 160)
        return static_cast<size_t>(b - 95) * 512;
    if (b < 224)
        return (static_cast<size_t>(in.byte()) << 8 | in.byte()) + 1;
    return 131072;
}

size_t pick_hole_size(byte_reader &in)
{
    const uint8_t b = in.byte();
    if (b < 64)
        return b % 32 + 1;
    if (b < 192)
        return 512u << (b % 4); // 512 to 4096, the usual block sizes
    return (static_cast<size_t>(in.byte()) << 8 | in.byte()) + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_reader in{data, size};
    const uint8_t how = in.byte();
    const scan_kind scan = static_cast<scan_kind>(how % 3);
    const bool make_holes = how & 4;
    const bool allow_kernel = how & 8;
    const size_t buffer_size = pick_buffer_size(in);
    const size_t hole_size = pick_hole_size(in);
    // Tiny buffers and zero chunks make a call per byte: keep their images small.
    size_t limit = std::min(largest_image, buffer_size * 512);
    if (scan == SCAN_ZEROS && make_holes)
        limit = std::min(limit, hole_size * 512);

    // The image, run by run: a kind (data, written zeros or a hole), a length, and for
    // data a pattern seed that also decides how many zero bytes the data holds.
    std::string image;
    std::vector<std::pair<size_t, size_t>> written; // offset and length of written runs
    while (in.size >= 3 && image.size() < limit) {
        const uint8_t kind = in.byte();
        size_t length = static_cast<size_t>(in.byte()) << (kind >> 4 & 0x0f);
        length += in.byte();
        length = std::min(length, limit - image.size());
        const size_t at = image.size();
        switch (kind % 3) {
        case 0: { // data, with zero bytes sprinkled in by the seed
            const uint8_t seed = in.byte();
            uint32_t x = seed * 2654435761u + 1;
            image.resize(at + length);
            for (size_t i = at; i < at + length; ++i) {
                x = x * 1103515245u + 12345u;
                image[i] = (seed & 1) && ((x >> 8) & 3) == 0 ? '\0' : static_cast<char>(x >> 24);
            }
            written.push_back({at, length});
            break;
        }
        case 1: // zeros that are written, no hole
            image.append(length, '\0');
            written.push_back({at, length});
            break;
        default: // a hole
            image.append(length, '\0');
            break;
        }
    }

    const int source = source_file();
    const int dest = dest_file();
    FUZZ_CHECK(ftruncate(source, 0) == 0 && ftruncate(dest, 0) == 0, "ftruncate: %s", strerror(errno));
    FUZZ_CHECK(ftruncate(source, static_cast<off_t>(image.size())) == 0, "ftruncate: %s", strerror(errno));
    for (const auto &[at, length] : written)
        FUZZ_CHECK(write_at(source, image.data() + at, length, static_cast<off_t>(at)), "pwrite: %s", strerror(errno));
    FUZZ_CHECK(lseek(source, 0, SEEK_SET) == 0 && lseek(dest, 0, SEEK_SET) == 0, "lseek: %s", strerror(errno));

    scan_plan plan;
    plan.scan = scan;
    plan.make_holes = make_holes;
    plan.buffer_size = buffer_size;
    plan.hole_size = hole_size;
    plan.allow_kernel = allow_kernel;
    FUZZ_CHECK(copy_data_by_scan(source, dest, "source", "dest", plan),
               "copy failed: scan %d, holes %d, kernel %d, buffer %zu, hole size %zu, %zu bytes", scan, make_holes,
               allow_kernel, buffer_size, hole_size, image.size());

    struct stat st;
    FUZZ_CHECK(fstat(dest, &st) == 0, "fstat: %s", strerror(errno));
    FUZZ_CHECK(static_cast<size_t>(st.st_size) == image.size(),
               "size %lld, expected %zu: scan %d, holes %d, kernel %d, buffer %zu, hole size %zu",
               static_cast<long long>(st.st_size), image.size(), scan, make_holes, allow_kernel, buffer_size,
               hole_size);
    std::string copy(image.size(), '\x5a');
    FUZZ_CHECK(pread(dest, copy.data(), copy.size(), 0) == static_cast<ssize_t>(copy.size()), "pread: %s",
               strerror(errno));
    if (copy != image) {
        size_t first = 0;
        while (copy[first] == image[first])
            ++first;
        FUZZ_CHECK(copy == image,
                   "bytes differ from offset %zu of %zu: scan %d, holes %d, kernel %d, buffer %zu, "
                   "hole size %zu",
                   first, image.size(), scan, make_holes, allow_kernel, buffer_size, hole_size);
    }
    return 0;
}
