// The seam between the engine's pipeline and the image formats. The pipeline
// (check prelude, free space, staging, report, publishing) is the same for
// every format, and so is the identification of the files that an image view
// holds; a format reads one kind of disc, names the files its release has and
// what each must be, reads its original executable out of them, and places
// the patched executable among their staged copies. Writing the output form
// from those is an image writer's.
// Adding a format is one unit implementing ImageFormat plus one entry in
// image_formats().
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "core/manifest.hpp"
#include "core/release_identity.hpp"
#include "disc_layout.hpp"
#include "image_view.hpp"
#include "image_writer.hpp"
#include "patch_disc/patch_disc.hpp"

namespace patch_disc {

// What a format reads of an image before identifying it: the disc the view
// holds and the files that must be its release's.
struct ImageLayout {
    DiscLayout disc;
    std::vector<ExpectedFile> files;
};

// Everything a format needs to place the patched executable.
struct BuildJob {
    const ImageLayout& layout;   // what the format read of the image
    const CheckResult& checked;  // the check made at the start of this patch
    const core::ReleaseIdentity& identity;
    const std::filesystem::path& folder;  // where the identified files are staged, under their output names
    const core::Progress& progress;
    const core::CancelFlag* cancel;
};

class ImageFormat {
public:
    virtual ~ImageFormat() = default;

    // The kind of disc this format reads.
    virtual DiscKind reads() const = 0;
    // What the final check message adds after "Verified: {product}".
    virtual std::string_view verified_suffix() const = 0;
    // The output form its patched disc is written in, as image_writers() names it.
    virtual std::string_view output_form() const = 0;

    // Names the files to identify; refuses a disc that is not the release's
    // before any file is hashed.
    virtual ImageLayout layout(DiscLayout disc, const core::Manifest& manifest,
                               const core::ReleaseIdentity& identity) const = 0;

    // The original executable, read out of the identified files.
    virtual core::Bytes original(const ImageView& image, const ImageLayout& layout,
                                 const core::Manifest& manifest) const = 0;

    // Places the patched executable among the staged files; returns the disc they now are.
    virtual PatchedDisc build(const BuildJob& job) const = 0;
};

const ImageFormat& gdi_format();
const ImageFormat& cdi_format();

// Every supported format, in the order they are asked.
std::span<const ImageFormat* const> image_formats();

// The format that reads discs of `kind`.
const ImageFormat& format_for(DiscKind kind);

}  // namespace patch_disc
