// The CDI release: one image file, identified whole by its size and digest
// before its data track is trusted. Its patched disc is a copy of the image
// with the patched executable relocated inside it by the CDI packer.
#include "cdi_image/disc.hpp"
#include "cdi_image/pack.hpp"
#include "core/failure.hpp"
#include "image_format.hpp"
#include "platform/file.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr const char* IMAGE_FILE = "disc.cdi";
constexpr const char* UNSUPPORTED =
    "Unsupported, damaged or already patched CDI. Use Duded Ozezo (English Final ver.).cdi from the original English "
    "Final archive.";

class CdiImage final : public ImageFormat {
public:
    DiscKind reads() const override { return DiscKind::cdi_image; }
    std::string_view verified_suffix() const override { return " CDI"; }
    std::string_view output_form() const override { return "cdi"; }

    ImageLayout layout(DiscLayout disc, const core::Manifest&, const core::ReleaseIdentity& identity) const override {
        // The image is its only file.
        ExpectedFile image{.name = disc.image,
                           .output = IMAGE_FILE,
                           .size = cdi_image::SOURCE_SIZE,
                           .sha256 = identity.source_sha256,
                           .checking = "Checking English Final CDI\u2026",
                           .copying = "Copying original CDI\u2026",
                           .refusal = UNSUPPORTED};
        return {std::move(disc), {std::move(image)}};
    }

    core::Bytes original(const ImageView& image, const ImageLayout& layout, const core::Manifest&) const override {
        platform::File file = image.open(layout.files.at(0).name);
        return cdi_image::executable(file);
    }

    PatchedDisc build(const BuildJob& job) const override {
        PatchedDisc patched;
        patched.disc.kind = DiscKind::cdi_image;
        patched.disc.image = IMAGE_FILE;
        patched.files.push_back({IMAGE_FILE, std::nullopt});
        // The writer puts the image on storage with its digest.
        patched.record =
            cdi_image::pack(job.folder / IMAGE_FILE, job.checked.executable, job.checked.manifest,
                            job.identity.supported_sha256, job.cancel, job.progress, platform::Durability::buffered);
        return patched;
    }
};

}  // namespace

const ImageFormat& cdi_format() {
    static const CdiImage format;
    return format;
}

}  // namespace patch_disc
