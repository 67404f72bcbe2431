// The CDI image path: identifying the supported CDI release and building its patched copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/build_identity.hpp"
#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "core/json_text.hpp"

namespace cdi_disc {

inline constexpr std::uint64_t SOURCE_SIZE = 802'788'780;
// SHA-256 of the supported CDI image (a build setting).
inline constexpr std::string_view SOURCE_SHA256 = core::build_identity::SOURCE_SHA256;

// The CDI branch of the image check, after the manifest was read and its format
// accepted: identifies the image, reads its executable and returns the patched one.
core::Bytes validate_image(const std::filesystem::path& image, const std::filesystem::path& package,
                           const core::Json& manifest, const core::Progress& progress, const core::CancelFlag* cancel);

// The CDI branch of output assembly up to the report: copies the image into
// `staged_disc`/disc.cdi while hashing it, packs the executable into the copy and
// writes the patch report beside it. The caller publishes the folder.
void build_output(const std::filesystem::path& image, const std::filesystem::path& staged_disc,
                  const core::Json& manifest, const core::Bytes& patched, const core::Progress& progress,
                  const core::CancelFlag* cancel);

// The same two steps for an image identified by `source_sha256` instead of the
// build's SOURCE_SHA256, so that tests can use any generated image.
core::Bytes validate_image_with_identity(const std::filesystem::path& image, const std::filesystem::path& package,
                                         const core::Json& manifest, const core::Progress& progress,
                                         const core::CancelFlag* cancel, std::string_view source_sha256);
void build_output_with_identity(const std::filesystem::path& image, const std::filesystem::path& staged_disc,
                                const core::Json& manifest, const core::Bytes& patched, const core::Progress& progress,
                                const core::CancelFlag* cancel, std::string_view source_sha256);

}  // namespace cdi_disc
