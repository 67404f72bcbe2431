// The seam between the engine's pipeline and the image formats. The pipeline
// (check prelude, free space, staging, report, publishing) is the same for
// every format, and so is the identification of the files that an image view
// holds; a format recognises its images, names the files its release has and
// what each must be, reads its original executable out of them, and builds its
// files in the staged disc folder from them.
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
#include "image_view.hpp"
#include "patch_disc/patch_disc.hpp"
#include "staging.hpp"

namespace patch_disc {

// What a format reads of an image before identifying it: the files that must
// be its release's and, for a format described by a GDI descriptor, its track records.
struct ImageLayout {
    std::vector<ExpectedFile> files;
    std::optional<std::vector<gdi_image::TrackRecord>> tracks;
};

// Everything a format needs to build its part of the output.
struct BuildJob {
    const ImageView& source;     // the image, whose files the check identified
    const ImageLayout& layout;   // what the format read of it
    const CheckResult& checked;  // the check made at the start of this patch
    const core::ReleaseIdentity& identity;
    const StagingFolder& staging;
    const core::Progress& progress;
    const core::CancelFlag* cancel;

    // Puts the image's files into the staged disc folder.
    void stage_files() const { source.stage(layout.files, staging.disc(), progress, cancel); }
};

// One file of the output with its digest: an element of the report's "tracks".
struct OutputFile {
    std::string name;
    std::string sha256;
};

struct BuiltImage {
    core::Json record;              // from the step that wrote the executable; begins the report
    std::vector<OutputFile> files;  // in the report's order
    std::string descriptor;         // the file that names the new image, e.g. "disc.gdi"
};

class ImageFormat {
public:
    virtual ~ImageFormat() = default;

    // The lowercase extension, period included, of the images this format reads.
    virtual std::string_view extension() const = 0;
    // What the final check message adds after "Verified: {product}".
    virtual std::string_view verified_suffix() const = 0;

    // Reads what the image says of itself and names the files to identify;
    // refuses a layout that is not the release's before any file is hashed.
    virtual ImageLayout layout(const ImageView& image, const core::Manifest& manifest,
                               const core::ReleaseIdentity& identity, const core::CancelFlag* cancel) const = 0;

    // The original executable, read out of the identified files.
    virtual core::Bytes original(const ImageView& image, const ImageLayout& layout,
                                 const core::Manifest& manifest) const = 0;

    // Stages the identified files and writes the patched image into the staged disc folder.
    virtual BuiltImage build(const BuildJob& job) const = 0;
};

const ImageFormat& gdi_format();
const ImageFormat& cdi_format();

// Every supported format, in the order they are asked.
std::span<const ImageFormat* const> image_formats();

// The format whose extension the file name has (any letter case; a period
// that begins the name does not start an extension), or nullptr.
const ImageFormat* format_named(std::string_view file_name);

}  // namespace patch_disc
