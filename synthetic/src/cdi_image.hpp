// The synthetic stand-in for the supported CDI image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/bytes.hpp"

namespace synthetic {

// Writes the CDI image of `seed` to `path`, sparsely: a file of the supported
// size in which only the sectors that hold data are written. Its data track
// holds IP.BIN, an ISO 9660 volume with `original` as 1ST_READ.BIN, a large
// zero DUMMY.DAT, other files and a subdirectory. Returns the file's SHA-256.
std::string write_cdi_image(const std::filesystem::path& path, std::uint64_t seed, const core::Bytes& original);

}  // namespace synthetic
