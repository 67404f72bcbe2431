// Dense copies of the synthetic images, which leave their padding as holes:
// real images have none, and a sparse source would make `cp` look cheaper
// than any copy is.
#pragma once

#include <filesystem>

#include "core/digest.hpp"
#include "platform/file.hpp"

namespace bench {

// Writes `from` to the new file `to` with every byte on storage, holes included.
inline void write_dense_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    platform::File source(from, platform::File::Mode::read);
    platform::File target(to, platform::File::Mode::create_new);
    core::Bytes block(core::BLOCK_SIZE);
    while (const std::size_t count = source.read_some(block)) target.write_all(core::ByteView(block.data(), count));
    target.flush();
    target.close();
}

// Makes the file at `path` dense in place.
inline void make_dense(const std::filesystem::path& path) {
    std::filesystem::path dense = path;
    dense += ".dense";
    write_dense_copy(path, dense);
    std::filesystem::rename(dense, path);
}

}  // namespace bench
