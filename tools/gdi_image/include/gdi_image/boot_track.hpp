// Packs a patched executable into an extracted MODE1/2048 data track, in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/bytes.hpp"
#include "core/json_text.hpp"
#include "core/manifest.hpp"
#include "platform/file.hpp"

namespace gdi_image {

inline constexpr std::uint32_t TRACK_BASE = 45000;  // LBA of the track file's first sector
inline constexpr std::uint32_t NEW_LBA = 45064;     // first LBA of the reserved extent
inline constexpr std::uint32_t SECTOR = 2048;       // bytes per sector in the track file

// Writes `executable` into the reserved extent of `track` and points the root's
// 1ST_READ.BIN record at it, provided that record's file has the digest
// `supported_sha256` of the supported original; returns the pack result.
// Fails with core::Failure. With `durability` on_storage the extent is on
// storage before the record points at it, and the record after; buffered
// leaves both to a flush of the caller's, as when the track is a staged copy
// that is flushed as a whole before anything is published.
core::Json pack(const std::filesystem::path& track, core::ByteView executable, const core::Manifest& manifest,
                std::string_view supported_sha256, platform::Durability durability = platform::Durability::on_storage);

}  // namespace gdi_image
