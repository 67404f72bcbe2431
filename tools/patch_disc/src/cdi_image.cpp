// The CDI release: one image file, identified whole by its size and digest
// before its data track is trusted. Its output is a copy of the image with the
// patched executable relocated inside it by the CDI packer.
#include "cdi_image/disc.hpp"
#include "cdi_image/pack.hpp"
#include "core/digest.hpp"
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
    std::string_view extension() const override { return ".cdi"; }
    std::string_view verified_suffix() const override { return " CDI"; }

    ImageLayout layout(const ImageView& image, const core::Manifest&, const core::ReleaseIdentity& identity,
                       const core::CancelFlag*) const override {
        // The image is its only file.
        return {{{.name = image.image_name(),
                  .output = IMAGE_FILE,
                  .size = cdi_image::SOURCE_SIZE,
                  .sha256 = identity.source_sha256,
                  .checking = "Checking English Final CDI\u2026",
                  .copying = "Copying original CDI\u2026",
                  .refusal = UNSUPPORTED}},
                std::nullopt};
    }

    core::Bytes original(const ImageView& image, const ImageLayout& layout, const core::Manifest&) const override {
        platform::File file = image.open(layout.files.at(0).name);
        return cdi_image::executable(file);
    }

    BuiltImage build(const BuildJob& job) const override {
        const fs::path target = job.staging.disc() / IMAGE_FILE;
        job.stage_files();
        BuiltImage built;
        // The digest puts the image on storage, reading each stretch back once
        // it is there, so the reading goes on while the storage works.
        built.record =
            cdi_image::pack(target, job.checked.executable, job.checked.manifest, job.identity.supported_sha256,
                            job.cancel, job.progress, platform::Durability::buffered);
        built.files.push_back({IMAGE_FILE, core::digest_on_storage(target, job.cancel)});
        built.descriptor = IMAGE_FILE;
        return built;
    }
};

}  // namespace

const ImageFormat& cdi_format() {
    static const CdiImage format;
    return format;
}

}  // namespace patch_disc
