// A new input form and a new output form are each one unit plus one
// registration: a throw-away container view and a throw-away writer, both
// written here, go through the engine's whole check and patch as the shipped
// ones do, without a line of the engine knowing them.
#include "image_view.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/json_text.hpp"
#include "disc_files.hpp"
#include "fixtures.hpp"
#include "image_writer.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "registrations.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::release;

// A container that holds the release's GDI and writes its files out as it
// identifies them, as a compressed container would.
class WritingView final : public patch_disc::ImageView {
public:
    patch_disc::DiscLayout disc(const core::CancelFlag*) const override {
        return patch_disc::disc_in_file(
            "image.gdi", [](std::uint64_t) { return platform::read_text_file(release().gdi); }, release().gdi);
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

std::unique_ptr<patch_disc::ImageView> open_writing_view(const fs::path&, const core::CancelFlag*) {
    return std::make_unique<WritingView>();
}

// An output form that makes one file from the staged files: a line with each one's name and digest.
class ListingWriter final : public patch_disc::ImageWriter {
public:
    std::string_view form() const override { return "listing"; }
    std::string_view label() const override { return "Listing"; }
    bool writes(patch_disc::DiscKind kind) const override { return kind == patch_disc::DiscKind::track_list; }
    bool stages_in_output() const override { return false; }
    patch_disc::BuiltImage write(const patch_disc::WriteJob& job) const override {
        std::string listing;
        for (const patch_disc::StagedFile& file : job.patched.files)
            listing += file.name + " " + core::digest(job.staged / file.name) + "\n";
        platform::write_text_file(job.output / "disc.txt", listing, platform::File::Mode::create_new);
        return {{{"disc.txt", core::digest_on_storage(job.output / "disc.txt", job.cancel)}}, "disc.txt"};
    }
};

TEST(ImageView, AThrowAwayInputFormAndOutputFormGoThroughTheWholePipeline) {
    const patch_disc::InputFormRegistration input({".throwaway", "a test container", false, "", open_writing_view});
    const ListingWriter listing;
    const patch_disc::ImageWriterRegistration output(listing);

    test_kit::ScratchFolder scratch;
    const fs::path image = scratch / "disc.THROWAWAY";
    platform::write_file(image, core::Bytes{});
    fixtures::Recorder recorder;
    const patch_disc::CheckResult checked =
        patch_disc::validate(image, release().package, fixtures::identity(), recorder.callback());
    EXPECT_EQ(core::sha256_hex(checked.executable), release().manifest["output_sha256"]);
    EXPECT_EQ(recorder.events.front().message, fixtures::CHECKING[0]);

    recorder.events.clear();
    const fs::path written = patch_disc::apply(image, scratch / "out", release().package, fixtures::identity(),
                                               recorder.callback(), nullptr, "listing");
    EXPECT_EQ(written, scratch / "out" / "disc.txt");
    // What the identification wrote is the copy: nothing is copied again.
    for (const fixtures::Event& event : recorder.events) EXPECT_FALSE(event.message.starts_with("Copying"));

    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(scratch / "out")) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"disc.txt", patch_disc::REPORT_FILE}));
    // The untouched tracks as the release has them, the data track with the executable in it.
    std::istringstream lines(platform::read_text_file(written));
    std::string name;
    std::string sha256;
    for (std::size_t n = 0; lines >> name >> sha256; ++n) {
        const std::string release_sha256 = release().manifest["tracks"][n]["sha256"];
        EXPECT_EQ(name, "track0" + std::to_string(n + 1) + ".bin");
        EXPECT_EQ(sha256 == release_sha256, n < 2) << name;
    }
    const core::Json report =
        core::parse_json(platform::read_text_file(scratch / "out" / patch_disc::REPORT_FILE), "report");
    EXPECT_EQ(report["tracks"], (core::Json::array({{{"name", "disc.txt"}, {"sha256", core::digest(written)}}})));
}

TEST(ImageView, AFormThatNoWriterWritesForTheDiscIsRefused) {
    test_kit::ScratchFolder scratch;
    platform::write_file(scratch / "image.cdi", core::Bytes{});
    EXPECT_EQ(fixtures::failure_of([&] {
                  patch_disc::apply(scratch / "image.cdi", scratch / "out", release().package, fixtures::identity(), {},
                                    nullptr, "gdi");
              }),
              "The patched image cannot be written as gdi.");
    EXPECT_FALSE(fs::exists(scratch / "out"));
}

}  // namespace
