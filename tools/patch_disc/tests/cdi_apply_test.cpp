// The engine's entry points on the synthetic CDI image: the whole patch through
// apply, and cancellation while copying and while writing sectors.
#include <set>

#include "core/digest.hpp"
#include "fixtures.hpp"

namespace {

using namespace fixtures;

const synthetic::Written& cdi_release() {
    return synthetic::shared_release(true);
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(ApplyCdi, PatchesAnImageNamedInCapitals) {
    test_kit::ScratchFolder folder;
    // A hard link, so the capitals belong to the image's own name and not to a link.
    const fs::path image = folder / "DUDED.CDI";
    // Link and release image are one file, and the release is shared with the other tests: a write
    // through this path would spoil it for them. Both names must lie on the same file system.
    fs::create_hard_link(cdi_release().cdi, image);
    const fs::path output = folder / "out";
    Recorder recorder;
    // The ending is recognised in capitals, yet the output gets its fixed name, disc.cdi.
    EXPECT_EQ(patch_disc::apply(image, output, cdi_release().package, cdi_release().identity(), recorder.callback()),
              output / "disc.cdi");

    const std::string product = cdi_release().manifest["product"];
    // An ASSERT, since events are read by index below. The first four and the last are fixed; six
    // demands at least one more report from the writing in between.
    ASSERT_GE(recorder.events.size(), 6u);
    EXPECT_EQ(recorder.events[0], (Event{"Checking English Final CDI\u2026", 0}));
    EXPECT_EQ(recorder.events[1], (Event{"Verified: " + product + " CDI", 100}));
    EXPECT_EQ(recorder.events[2], (Event{"Copying original CDI\u2026", 0}));
    EXPECT_EQ(recorder.events[3], (Event{"Writing CDI sectors and error correction\u2026", 0}));
    EXPECT_EQ(recorder.events.back(), (Event{"Patch complete. Original image unchanged.", 100}));

    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"DUDED.CDI", "out"}));
    EXPECT_EQ(entries(output), (std::set<std::string>{"disc.cdi", patch_disc::REPORT_FILE}));
    const core::Json report = core::parse_json(platform::read_text_file(output / patch_disc::REPORT_FILE), "report");
    std::vector<std::string> keys;
    // Collected in stored order, so the order of the report is checked too: six keys of the CDI
    // record first, then product, server and tracks.
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"original_lba", "patched_lba", "bytes", "output_sha256", "format",
                                              "runtime_validation", "product", "server", "tracks"}));
    EXPECT_EQ(report["format"], "CDI");
    EXPECT_EQ(report["server"], cdi_release().manifest["server"]);
    EXPECT_EQ(report["tracks"][0]["name"], "disc.cdi");
    EXPECT_EQ(report["tracks"][0]["sha256"], core::digest(output / "disc.cdi"));
    // The source still has its digest after the patch.
    EXPECT_EQ(core::digest(image), cdi_release().source_sha256);

    // The patched image is no longer the supported release.
    EXPECT_EQ(
        failure_of([&] { patch_disc::validate(output / "disc.cdi", cdi_release().package, cdi_release().identity()); }),
        "Unsupported, damaged or already patched CDI. Use Duded Ozezo (English Final ver.).cdi from the "
        "original English Final archive.");
}

TEST(ApplyCdi, CancellingWhileCopyingOrWritingLeavesNothing) {
    test_kit::ScratchFolder folder;
    const long image_blocks = long(core::blocks_for(platform::file_size(cdi_release().cdi), core::BLOCK_SIZE));
    // The patched executable is the original with append.bin added, in sectors of 2048 bytes.
    // 5,000 and 100 bytes would make 5,100, that is 3 sectors.
    const long sectors = long(core::blocks_for(cdi_release().manifest["executable_size"].get<long>() +
                                                   long(platform::file_size(cdi_release().package / "append.bin")),
                                               2048));
    // Tests of the flag: the check's start, each hashed block, each copied block,
    // then one per sector of the blank test and one per sector written.
    const long copying = 1 + image_blocks + image_blocks / 2;
    // Both counts aim at the middle of their stage. With 10 image blocks and 4 sectors, copying is
    // 1 + 10 + 5 = 16 and writing is 1 + 20 + 4 + 2 = 27.
    const long writing = 1 + 2 * image_blocks + sectors + sectors / 2;
    for (const long k : {copying, writing}) {
        TrippingCancel cancel(k);
        Recorder recorder;
        EXPECT_EQ(failure_of([&] {
                      patch_disc::apply(cdi_release().cdi, folder / "out", cdi_release().package,
                                        cdi_release().identity(), recorder.callback(), &cancel);
                  }),
                  core::CancelledError::MESSAGE);
        EXPECT_TRUE(entries(folder.path()).empty()) << "cancelled at test " << k;
        // The last event names the stage that was interrupted. Without this, a wrong count could
        // cancel somewhere else and the test would still pass.
        EXPECT_EQ(recorder.events.back().message,
                  k == copying ? "Copying original CDI\u2026" : "Writing CDI sectors and error correction\u2026");
    }
}

}  // namespace
