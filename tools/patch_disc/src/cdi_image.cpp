// The CDI release: one image file, identified whole by its size and digest
// before its data track is trusted. Its output is a copy of the image with the
// patched executable relocated inside it by the CDI packer.
#include "archived_image.hpp"
#include "cdi_image/disc.hpp"
#include "cdi_image/pack.hpp"
#include "copy.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"
#include "image_format.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr const char* IMAGE_FILE = "disc.cdi";
constexpr const char* CHECKING = "Checking English Final CDI\u2026";
constexpr const char* UNSUPPORTED =
    "Unsupported, damaged or already patched CDI. Use Duded Ozezo (English Final ver.).cdi from the original English "
    "Final archive.";

class CdiImage final : public ImageFormat {
public:
    std::string_view extension() const override { return ".cdi"; }
    std::string_view verified_suffix() const override { return " CDI"; }

    FoundImage check(const fs::path& image, const core::Manifest&, const core::ReleaseIdentity& identity,
                     const core::Progress& progress, const core::CancelFlag* cancel) const override {
        core::report(progress, CHECKING, 0);
        // The cheap size test comes first, so a wrong file is refused without being read.
        if (platform::file_size(image) != cdi_image::SOURCE_SIZE || core::digest(image, cancel) != identity.source_sha256)
            throw core::Failure(UNSUPPORTED);
        return {std::nullopt, cdi_image::executable(image)};
    }

    std::uint64_t image_size(const fs::path& image, const core::Manifest&) const override {
        return platform::file_size(image);
    }

    ExtractionPlan plan(const ArchivedImage& archive, const core::Manifest&, const core::CancelFlag*) const override {
        // A member of the wrong size is refused before a byte of it is decompressed.
        if (archive.size(archive.image()) != cdi_image::SOURCE_SIZE) throw core::Failure(UNSUPPORTED);
        return {{{archive.image(), IMAGE_FILE, CHECKING}}, cdi_image::SOURCE_SIZE, std::nullopt};
    }

    FoundImage check_extracted(const ExtractionPlan&, const fs::path& folder, const std::vector<std::string>& sha256,
                               const core::Manifest&, const core::ReleaseIdentity& identity) const override {
        if (sha256.at(0) != identity.source_sha256) throw core::Failure(UNSUPPORTED);
        return {std::nullopt, cdi_image::executable(folder / IMAGE_FILE)};
    }

    BuiltImage build(const BuildJob& job) const override {
        const fs::path target = job.staging.disc() / IMAGE_FILE;
        // An image from an archive is already there: its extraction was the copy, and its digest the re-check.
        if (!job.extracted) {
            core::report(job.progress, "Copying original CDI\u2026", 0);
            copy_identified(job.image, target, job.identity.source_sha256, job.cancel);
        }
        BuiltImage built;
        built.record = cdi_image::pack(target, job.checked.executable, job.checked.manifest,
                                      job.identity.supported_sha256, job.cancel, job.progress);
        built.files.push_back({IMAGE_FILE, core::digest(target, job.cancel)});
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
