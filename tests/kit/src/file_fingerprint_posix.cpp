/*
 * Fingerprints a file by hashing its data extents with SHA-256 and appending its size. Holes are
 * skipped rather than read, so a large sparse file costs only its stored data, and two files with
 * equal content but different holes can get different results.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "test_kit/file_fingerprint.hpp"

namespace test_kit {

std::string file_fingerprint(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot open " + path.string() + " to fingerprint it.");
    core::Sha256 sha;
    core::Bytes block(core::BLOCK_SIZE);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // SEEK_DATA fails once no data follows, so an empty file or one that is all hole hashes no
    // ranges.
    for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0 && at < size;) {
        const off_t end = ::lseek(fd, at, SEEK_HOLE);
        // Hashing the range itself, such as 0-4096;, makes data that moved change the result.
        const std::string where = std::to_string(at) + "-" + std::to_string(end) + ";";
        sha.update(core::bytes_of(where));
        for (off_t pos = at; pos < end;) {
            const auto count =
                ::pread(fd, block.data(), std::size_t(std::min<off_t>(end - pos, off_t(block.size()))), pos);
            if (count <= 0) break;
            sha.update(core::ByteView(block.data(), std::size_t(count)));
            pos += count;
        }
        at = ::lseek(fd, end, SEEK_DATA);
    }
    ::close(fd);
    return sha.finish() + "/" + std::to_string(size);
}

}  // namespace test_kit
