// The seam between the engine's pipeline and the image formats. The pipeline
// (check prelude, free space, staging, report, publishing) is the same for
// every format; a format recognises its images, identifies one and reads its
// original executable, and builds its files in the staged disc folder.
// An image inside an archive is checked in two steps around its extraction:
// what the archive's headers show first, then the digests taken while the
// files were written, so that no extracted byte is read twice to be hashed.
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
#include "gdi_image/descriptor.hpp"
#include "patch_disc/patch_disc.hpp"
#include "staging.hpp"

namespace patch_disc {

class ArchivedImage;

// What a format's check found: the original executable as the image holds it
// and, for a format described by a GDI descriptor, its track records.
struct FoundImage {
    std::optional<std::vector<gdi_image::TrackRecord>> tracks;
    core::Bytes original;
};

// A member of an archive that the check extracts: the file it becomes (the
// name the output gives it) and what progress says while it is written.
struct PlannedFile {
    std::size_t member = 0;
    std::string name;
    std::string message;
};

// What the check of an archived image learnt from the archive's headers.
struct ExtractionPlan {
    std::vector<PlannedFile> files;
    std::uint64_t size = 0;  // the files' bytes, as the headers state them
    std::optional<std::vector<gdi_image::TrackRecord>> tracks;
};

// Everything a format needs to build its part of the output.
struct BuildJob {
    const std::filesystem::path& image;  // the resolved source image
    const CheckResult& checked;          // the check made at the start of this patch
    const core::ReleaseIdentity& identity;
    const StagingFolder& staging;
    const core::Progress& progress;
    const core::CancelFlag* cancel;
    // The image came from an archive: the check extracted its files into the
    // staged disc folder under their output names and identified them there.
    bool extracted = false;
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

    // The tests of an archived image that its member headers allow (and its
    // descriptor, read from the archive), and which members to extract.
    virtual ExtractionPlan plan(const ArchivedImage& archive, const core::Manifest& manifest,
                                const core::CancelFlag* cancel) const = 0;

    // The rest of the check once the planned files are in `folder`, with
    // `sha256` the digests taken while they were written, in the plan's order.
    virtual FoundImage check_extracted(const ExtractionPlan& plan, const std::filesystem::path& folder,
                                       const std::vector<std::string>& sha256, const core::Manifest& manifest,
                                       const core::ReleaseIdentity& identity) const = 0;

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
const ImageFormat* format_named(std::string_view file_name);

}  // namespace patch_disc
