// Patches under real-world faults: full disks, hard kills, two patches at once,
// and sources that are read-only or reached through links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/json_text.hpp"
#include "synthetic/scratch.hpp"
#include "test_support/process.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;
using test_support::Process;

const std::string DRIVER = APPLY_DRIVER;

std::vector<fs::path> staging_folders(const fs::path& parent) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(parent))
        if (entry.path().filename().string().starts_with(".dudedozezo-patch-")) found.push_back(entry.path());
    return found;
}

// A finished output folder: its report lists every image file with a matching digest.
void expect_complete(const fs::path& output, std::size_t file_count) {
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output)) ++files;
    EXPECT_EQ(files, file_count) << output;
    const core::Json report = core::parse_json(core::read_text_file(output / "DudedOzezo-patch-report.json"), "report");
    for (const auto& track : report["tracks"])
        EXPECT_EQ(core::digest(output / track["name"].get<std::string>()), track["sha256"].get<std::string>());
}

struct Source {
    fs::path image;
    std::vector<fs::path> files;
    std::vector<std::string> digests;
    std::size_t output_files;
};

Source gdi_source() {
    const auto& release = synthetic::shared_release();
    Source source{release.gdi, {}, {}, 5};
    for (const char* name : {"disc.gdi", "track01.bin", "track02.raw", "track03.bin"})
        source.files.push_back(release.gdi.parent_path() / name);
    for (const auto& file : source.files) source.digests.push_back(core::digest(file));
    return source;
}

Source cdi_source() {
    const auto& release = synthetic::shared_release(true);
    Source source{release.cdi, {release.cdi}, {}, 2};
    source.digests.push_back(release.source_sha256);
    return source;
}

void expect_source_unchanged(const Source& source) {
    for (std::size_t i = 0; i < source.files.size(); ++i)
        EXPECT_EQ(core::digest(source.files[i]), source.digests[i]) << source.files[i];
}

TEST(FullDisk, PatchEndsWithTheSystemsTextAndLeavesNothing) {
    const Source source = gdi_source();
    synthetic::ScratchFolder parent;
    // Limits that stop the copy of track 1, of track 3, and the patched executable.
    for (const char* limit : {"300000", "1500000", "5000000"}) {
        const fs::path output = parent / "out";
        const Outcome outcome =
            test_support::run({DRIVER, source.image, output, synthetic::shared_release().package, limit});
        EXPECT_EQ(outcome.status, 1) << limit;
        EXPECT_NE(outcome.err.find("File too large."), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(".dudedozezo-patch-"), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(staging_folders(parent.path()).empty());
    }
    expect_source_unchanged(source);
}

TEST(FullDisk, CdiCopyEndsWithTheSystemsTextAndLeavesNothing) {
    const Source source = cdi_source();
    synthetic::ScratchFolder parent;
    const fs::path output = parent / "out";
    const Outcome outcome =
        test_support::run({DRIVER, source.image, output, synthetic::shared_release(true).package, "100000000"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("disc.cdi: File too large."), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(staging_folders(parent.path()).empty());
    expect_source_unchanged(source);
}

void kill_at_a_spread_of_moments(const Source& source, int moments) {
    synthetic::ScratchFolder parent;
    const fs::path package = synthetic::shared_release().package;
    // One undisturbed run tells how long a patch takes here.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test_support::run({DRIVER, source.image, parent / "timing", package}).status, 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    fs::remove_all(parent / "timing");

    int completed = 0;
    for (int k = 0; k < moments; ++k) {
        const fs::path output = parent / ("out" + std::to_string(k));
        Process patch({DRIVER, source.image, output, package});
        std::this_thread::sleep_for(duration * k / moments);
        patch.kill();
        const Outcome outcome = patch.wait();
        if (fs::exists(output)) {
            ++completed;
            expect_complete(output, source.output_files);
        } else {
            EXPECT_FALSE(fs::is_symlink(output));
        }
        const auto staging = staging_folders(parent.path());
        EXPECT_LE(staging.size(), 1u) << "after a kill at moment " << k;
        for (const auto& folder : staging) fs::remove_all(folder);
        if (outcome.status == 0) {
            EXPECT_TRUE(fs::exists(output));
        }
    }
    expect_source_unchanged(source);
    EXPECT_LT(completed, moments) << "no kill landed before the patch finished";
}

TEST(HardKill, GdiOutputIsAbsentOrComplete) {
    kill_at_a_spread_of_moments(gdi_source(), 12);
}

TEST(HardKill, CdiOutputIsAbsentOrComplete) {
    kill_at_a_spread_of_moments(cdi_source(), 6);
}

TEST(Concurrency, TwoPatchesIntoOneParent) {
    const Source source = gdi_source();
    const fs::path package = synthetic::shared_release().package;
    synthetic::ScratchFolder parent;
    {
        Process a({DRIVER, source.image, parent / "a", package});
        Process b({DRIVER, source.image, parent / "b", package});
        EXPECT_EQ(a.wait().status, 0);
        EXPECT_EQ(b.wait().status, 0);
        expect_complete(parent / "a", 5);
        expect_complete(parent / "b", 5);
    }
    for (int round = 0; round < 3; ++round) {
        const fs::path same = parent / ("same" + std::to_string(round));
        Process a({DRIVER, source.image, same, package});
        Process b({DRIVER, source.image, same, package});
        const Outcome first = a.wait();
        const Outcome second = b.wait();
        EXPECT_EQ((first.status == 0) + (second.status == 0), 1);
        const Outcome& refused = first.status == 0 ? second : first;
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.err == "Output already exists; choose a new folder.\n" ||
                    refused.err == "Output folder appeared while patching; choose a new folder.\n")
            << refused.err;
        expect_complete(same, 5);
    }
    EXPECT_TRUE(staging_folders(parent.path()).empty());
    expect_source_unchanged(source);
}

TEST(Source, TrackLinkedFromOutsideIsOnlyRead) {
    const auto& release = synthetic::shared_release();
    synthetic::ScratchFolder scratch;
    const fs::path folder = scratch / "linked";
    fs::create_directory(folder);
    for (const char* name : {"disc.gdi", "track01.bin", "track02.raw"})
        fs::copy_file(release.gdi.parent_path() / name, folder / name);
    const fs::path outside = scratch / "elsewhere-track03.bin";
    fs::copy_file(release.gdi.parent_path() / "track03.bin", outside);
    fs::create_symlink(outside, folder / "track03.bin");
    fs::permissions(outside, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct stat before {};
    ::stat(outside.c_str(), &before);
    const std::string digest = core::digest(outside);

    const Outcome outcome = test_support::run({DRIVER, folder / "disc.gdi", scratch / "out", release.package});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_complete(scratch / "out", 5);
    struct stat after {};
    ::stat(outside.c_str(), &after);
    EXPECT_EQ(core::digest(outside), digest);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

}  // namespace
