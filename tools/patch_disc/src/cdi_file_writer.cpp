// The CDI file: the staged image is the output. Its digest puts it on
// storage, reading each stretch back once it is there, so the reading goes on
// while the storage works.
#include "core/digest.hpp"
#include "image_writer.hpp"

namespace patch_disc {

namespace {

class CdiFileWriter final : public ImageWriter {
public:
    std::string_view form() const override { return "cdi"; }
    std::string_view label() const override { return "CDI file"; }
    bool writes(DiscKind kind) const override { return kind == DiscKind::cdi_image; }
    bool stages_in_output() const override { return true; }

    BuiltImage write(const WriteJob& job) const override {
        BuiltImage built;
        for (const StagedFile& file : job.patched.files)
            built.files.push_back({file.name, core::digest_on_storage(job.output / file.name, job.cancel)});
        built.descriptor = job.patched.disc.image;
        return built;
    }
};

}  // namespace

const ImageWriter& cdi_file_writer() {
    static const CdiFileWriter writer;
    return writer;
}

}  // namespace patch_disc
