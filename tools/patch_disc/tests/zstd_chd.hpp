// A CHD whose hunks are all Zstandard-compressed, which the CHD tool on this
// machine cannot write: the same disc as another CHD, its metadata and hunks
// carried over, written as a version 5 CHD with the one codec "zstd".
#pragma once

#include <filesystem>

namespace fixtures {

// Writes `to` with the logical bytes and metadata of the CHD `from`.
void write_zstd_chd(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fixtures
