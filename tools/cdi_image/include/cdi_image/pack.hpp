// Relocating the patched executable inside a CDI image, in place.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "core/json_text.hpp"
#include "core/manifest.hpp"
#include "platform/file.hpp"

namespace cdi_image {

inline constexpr const char* PROGRESS_WRITING = "Writing CDI sectors and error correction…";
// Progress is reported once per this many written sectors.
inline constexpr std::size_t PROGRESS_INTERVAL = 128;

// Writes `data` (the manifest's patched executable) into the whole-sector tail
// of DUMMY.DAT in the image at `image`, shrinks DUMMY.DAT, points 1ST_READ.BIN's
// directory record and the loader size word at it, regenerates and then
// verifies the EDC and ECC of every sector written. Nothing is written until
// every precondition holds, among them that the root's 1ST_READ.BIN has the
// digest `original_sha256` of the supported original. `cancel` is tested
// between sectors. Returns original_lba, patched_lba, bytes, output_sha256,
// format and runtime_validation, in that order. The image is flushed at the
// end when `durability` is on_storage; buffered leaves that to the caller.
core::Json pack(const std::filesystem::path& image, core::ByteView data, const core::Manifest& manifest,
                std::string_view original_sha256, const core::CancelFlag* cancel = nullptr,
                const core::Progress& progress = {},
                platform::Durability durability = platform::Durability::on_storage);

}  // namespace cdi_image
