// The seam between the engine's pipeline and the image formats. The pipeline
// (check prelude, free space, staging, report, publishing) is the same for
// every format; a format recognises its images, identifies one and reads its
// original executable, and builds its files in the staged disc folder.
// Adding a format is one unit implementing ImageFormat plus one entry in
// image_formats().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "core/json_text.hpp"
#include "core/manifest.hpp"
#include "core/release_identity.hpp"
#include "patch_disc/gdi.hpp"
#include "patch_disc/patch_disc.hpp"
#include "staging.hpp"

namespace patch_disc {

// What a format's check found: the original executable as the image holds it
// and, for a format described by a GDI descriptor, its track records.
struct FoundImage {
    std::optional<std::vector<TrackRecord>> tracks;
    core::Bytes original;
};

// Everything a format needs to build its part of the output.
struct BuildJob {
    const std::filesystem::path& image;  // the resolved source image
    const CheckResult& checked;          // the check made at the start of this patch
    const core::ReleaseIdentity& identity;
    const StagingFolder& staging;
    const core::Progress& progress;
    const core::CancelFlag* cancel;
};

// One file of the output with its digest: an element of the report's "tracks".
struct OutputFile {
    std::string name;
    std::string sha256;
};

struct BuiltImage {
    core::Json record;                // from the step that wrote the executable; begins the report
    std::vector<OutputFile> files;    // in the report's order
    std::string descriptor;           // the file that names the new image, e.g. "disc.gdi"
};

class ImageFormat {
public:
    virtual ~ImageFormat() = default;

    // The lowercase extension, period included, of the images this format reads.
    virtual std::string_view extension() const = 0;
    // What the final check message adds after "Verified: {product}".
    virtual std::string_view verified_suffix() const = 0;

    // Identifies the image as the supported release, reporting its own
    // progress, and reads the original executable out of it.
    virtual FoundImage check(const std::filesystem::path& image, const core::Manifest& manifest,
                             const core::ReleaseIdentity& identity, const core::Progress& progress,
                             const core::CancelFlag* cancel) const = 0;

    // Bytes that a copy of the identified image takes.
    virtual std::uint64_t image_size(const std::filesystem::path& image, const core::Manifest& manifest) const = 0;

    // Writes the patched image into the staged disc folder.
    virtual BuiltImage build(const BuildJob& job) const = 0;
};

const ImageFormat& gdi_format();
const ImageFormat& cdi_format();

// Every supported format, in the order they are asked.
std::span<const ImageFormat* const> image_formats();

// The format whose extension the image's file name has (any letter case; a
// period that begins the name does not start an extension), or nullptr.
const ImageFormat* format_for(const std::filesystem::path& image);

}  // namespace patch_disc
