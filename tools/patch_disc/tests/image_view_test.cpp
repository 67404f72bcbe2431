// A container is one view: the GDI format identifies and builds from a view
// written here, which presents the release's tracks the way a compressed
// container would (a descriptor of its own, files written as they are identified).
#include "image_view.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/package.hpp"
#include "fixtures.hpp"
#include "image_format.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "staging.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::release;

class WritingView final : public patch_disc::ImageView {
public:
    std::string image_name() const override { return "image.gdi"; }
    fs::path shown_path(std::string_view name) const override { return platform::utf8_path(name); }
    std::optional<std::string> read_whole(std::string_view, std::uint64_t, const core::CancelFlag*) const override {
        return platform::read_text_file(release().gdi);
    }
    bool identifies_in_place() const override { return false; }
    void prepare(const std::vector<patch_disc::ExpectedFile>& files) override {
        for (const patch_disc::ExpectedFile& file : files)
            if (file.ruled_out || file.size != platform::file_size(source(file.name)))
                throw core::Failure(file.refusal);
    }
    void identify(const std::vector<patch_disc::ExpectedFile>& files, const fs::path& folder, platform::Durability,
                  const core::Progress& progress, const core::CancelFlag*) override {
        for (const patch_disc::ExpectedFile& file : files) {
            core::report(progress, file.checking, 0);
            const fs::path target = folder / file.output;
            fs::copy_file(source(file.name), target);
            written_[file.name] = target;
            if (core::digest(target) != file.sha256) throw core::Failure(file.refusal);
        }
    }

protected:
    fs::path located(std::string_view name) const override { return written_.at(std::string(name)); }

private:
    static fs::path source(std::string_view name) { return release().gdi.parent_path() / std::string(name); }

    std::map<std::string, fs::path> written_;
};

TEST(ImageView, AViewThatWritesAsItIdentifiesIsAllTheGdiFormatNeeds) {
    const patch_disc::ImageFormat& format = *patch_disc::format_named("image.gdi");
    const core::Manifest manifest = core::read_manifest(release().package);
    const core::ReleaseIdentity identity = fixtures::identity();
    WritingView view;
    const patch_disc::ImageLayout layout = format.layout(view, manifest, identity, nullptr);
    view.prepare(layout.files);

    test_kit::ScratchFolder scratch;
    const patch_disc::StagingFolder staging(scratch.path());
    fixtures::Recorder recorder;
    view.identify(layout.files, staging.disc(), platform::Durability::buffered, recorder.callback(), nullptr);
    const core::Bytes original = format.original(view, layout, manifest);
    EXPECT_EQ(original, platform::read_file(release().original));

    const patch_disc::CheckResult checked{
        manifest, layout.tracks, core::patch_executable(original, manifest, core::read_append(release().package))};
    const patch_disc::BuiltImage built =
        format.build({view, layout, checked, identity, staging, recorder.callback(), nullptr});
    // What the identification wrote is the copy: nothing is copied again.
    for (const fixtures::Event& event : recorder.events) EXPECT_FALSE(event.message.starts_with("Copying"));
    ASSERT_EQ(built.files.size(), 3u);
    for (const patch_disc::OutputFile& file : built.files)
        EXPECT_EQ(file.sha256, core::digest(staging.disc() / file.name)) << file.name;
    EXPECT_TRUE(fs::exists(staging.disc() / built.descriptor));
}

}  // namespace
