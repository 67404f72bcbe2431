// The CDI format unit over the synthetic release's full-size image.
#include <gtest/gtest.h>

#include <set>

#include "cdi_image/disc.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/package.hpp"
#include "fixtures.hpp"
#include "image_format.hpp"
#include "image_writer.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "sector_check.hpp"
#include "staging.hpp"
#include "synthetic/release.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"

namespace {

namespace fs = std::filesystem;
using core::Bytes;
using fixtures::failure_of;

// Three tests compare against this whole text: a wrong size, a wrong content and an already
// patched image must all be refused in the same words.
constexpr const char* REFUSED =
    "Unsupported, damaged or already patched CDI. Use Duded Ozezo (English Final ver.).cdi from the original "
    "English Final archive.";

using Events = std::vector<std::pair<std::string, double>>;

const synthetic::Written& release() {
    return synthetic::shared_release(true);
}

core::ReleaseIdentity identity() {
    return release().identity();
}

// The image check through the engine, which hands a CDI image to its format unit.
Bytes check(const fs::path& image, const core::Progress& progress = {}, const core::CancelFlag* cancel = nullptr) {
    return patch_disc::validate(image, release().package, identity(), progress, cancel).executable;
}

// The CDI unit's part of a patch from the image file `image`, in a staging folder made in `parent`.
// What the format placed and what the writer wrote.
struct Built {
    core::Json record;
    std::vector<patch_disc::OutputFile> files;
    std::string descriptor;
};

// Runs the steps in the order a patch needs: lay out the open image, stage its copy in the staging
// folder's disc folder, let the format change that copy, then let the writer name and digest the
// result. The caller owns `staging`, so the output stays readable until that object goes.
Built build(const fs::path& image, const patch_disc::StagingFolder& staging, const Bytes& patched,
            const core::Progress& progress = {}, const core::CancelFlag* cancel = nullptr) {
    // Filled in by hand instead of coming from `check`, so a source the check would refuse can
    // still reach the copy. The test with a small source depends on this.
    const patch_disc::CheckResult checked{release().manifest, patched, {}, "cdi"};
    const core::ReleaseIdentity id = identity();
    const auto view = patch_disc::open_image_view(image, nullptr);
    const patch_disc::ImageLayout layout = patch_disc::cdi_format().layout(view->disc(nullptr), checked.manifest, id);
    const fs::path disc = staging.disc();
    view->stage(layout.files, disc, progress, cancel);
    const patch_disc::PatchedDisc placed =
        patch_disc::cdi_format().build({layout, checked, id, disc, progress, cancel});
    // The disc folder is given twice, so the writer finds the placed files where its output
    // belongs.
    const patch_disc::BuiltImage written = patch_disc::cdi_file_writer().write({placed, disc, disc, progress, cancel});
    return {placed.record, written.files, written.descriptor};
}

// The expected executable, made from the release's original file, manifest and append alone. No
// CDI is read, so it is independent of the code under test.
Bytes patched_executable() {
    return core::patch_executable(platform::read_file(release().original), release().manifest,
                                  core::read_append(release().package));
}

// Returned by value, so the directory can be used after the image file is closed.
cdi_image::Directory directory_of(const fs::path& image) {
    platform::File file(image, platform::File::Mode::read);
    cdi_image::Disc disc(file);
    return disc.directory();
}

// A copy that keeps the source's holes, so it costs little disk.
void sparse_copy(const fs::path& from, const fs::path& to) {
    platform::File source(from, platform::File::Mode::read);
    platform::File target(to, platform::File::Mode::create_new);
    Bytes block(core::BLOCK_SIZE);
    std::uint64_t at = 0;
    while (const std::size_t count = source.read_some(block)) {
        // Only the first `count` bytes are tested and written, because after a short read the rest
        // of the block still holds the previous one. A block of zeros is skipped, which leaves a
        // hole.
        if (std::any_of(block.begin(), block.begin() + std::ptrdiff_t(count), [](std::uint8_t b) { return b; }))
            target.write_at(at, core::ByteView(block.data(), count));
        // Advances past skipped blocks too, so the next write lands at its source offset and `at`
        // ends as the source's size.
        at += count;
    }
    target.close();
    // Zeros at the end of the source were never written, so the target may still be short. This
    // gives it the full length, without which the check would refuse it for its size.
    fs::resize_file(to, at);
}

TEST(CdiImage, CheckAndBuildMakeAPatchedCopyThatDiffersOnlyInItsWrittenSectors) {
    const fs::path source = release().cdi;
    const std::string product = release().manifest["product"];
    Events events;
    auto progress = [&](const std::string& m, double p) { events.emplace_back(m, p); };
    const Bytes patched = check(source, progress);
    EXPECT_EQ(patched, patched_executable());
    EXPECT_EQ(events, (Events{{"Checking English Final CDI…", 0}, {"Verified: " + product + " CDI", 100}}));

    test_kit::ScratchFolder scratch;
    // Declared after `scratch`, so it is destroyed first and removes its folder while the parent
    // still exists.
    patch_disc::StagingFolder staging(scratch.path());
    events.clear();
    const Built built = build(source, staging, patched, progress);
    const fs::path output = staging.disc() / "disc.cdi";

    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(staging.disc())) files.insert(entry.path().filename());
    EXPECT_EQ(files, (std::set<fs::path>{"disc.cdi"}));
    EXPECT_EQ(built.descriptor, "disc.cdi");

    const cdi_image::Directory before = directory_of(source);
    const cdi_image::RootRecord boot = before.records.at("1ST_READ.BIN");
    const cdi_image::RootRecord dummy = before.records.at("DUMMY.DAT");
    EXPECT_NE(boot.record_lba, dummy.record_lba);  // the synthetic root spreads them over two sectors
    const std::int64_t blocks = std::int64_t(core::blocks_for(patched.size(), 2048));
    // The executable takes the last whole sectors of DUMMY.DAT's extent. For example, an extent at
    // 1000 of 20480 bytes has 10 sectors, so an executable of 3 sectors starts at 1000 + 10 - 3 =
    // 1007.
    const std::int64_t new_lba = dummy.extent_lba + dummy.data_length / 2048 - blocks;

    // Progress: the copy, then the write loop every 128 sectors, never 100 from the loop.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (Events::value_type{"Copying original CDI…", 0}));
    // With 300 sectors, for example, the loop reports at 0, 128 and 256, which with the copy's
    // event makes four.
    EXPECT_EQ(events.size(), 1 + std::size_t(core::blocks_for(std::uint64_t(blocks), 128)));
    // The last report is at the highest multiple of 128 below `blocks`: for 300 sectors, 299 / 128
    // * 128 = 256, or about 85.3 percent. The doubles must match exactly, so the order of the
    // operations matters.
    EXPECT_EQ(events.back().second, double((blocks - 1) / 128 * 128) * 100.0 / double(blocks));

    const core::Json expected = {{"original_lba", boot.extent_lba},
                                 {"patched_lba", new_lba},
                                 {"bytes", patched.size()},
                                 {"output_sha256", release().manifest["output_sha256"]},
                                 {"format", "CDI"},
                                 {"runtime_validation", "pending cold boot"}};
    EXPECT_EQ(built.record.dump(), expected.dump());
    ASSERT_EQ(built.files.size(), 1u);
    EXPECT_EQ(built.files[0].name, "disc.cdi");
    // Digests the file as it lies on disk after the build, so a digest taken before the last
    // sector was written would fail.
    EXPECT_EQ(built.files[0].sha256, core::digest(output));

    // The written sectors: the executable's, the loader's and the two record sectors.
    std::set<std::int64_t> written = {cdi_image::LOADER_LBA, boot.record_lba, dummy.record_lba};
    for (std::int64_t lba = new_lba; lba < new_lba + blocks; ++lba) written.insert(lba);
    auto in_written_sector = [&](std::uint64_t offset) {
        // The offset is unsigned: without this test the subtraction below would wrap for bytes
        // ahead of the first sector.
        if (offset < cdi_image::DATA_OFFSET) return false;
        const auto lba = std::int64_t((offset - cdi_image::DATA_OFFSET) / cdi_image::SECTOR) + cdi_image::BASE;
        // Bytes from `END` on belong to no sector that may change, so a difference there counts as
        // stray.
        return lba < cdi_image::END && written.contains(lba);
    };
    {
        platform::File a(source, platform::File::Mode::read);
        platform::File b(output, platform::File::Mode::read);
        // Stops the test on unequal sizes, since the loop below runs only as long as the source
        // has bytes.
        ASSERT_EQ(a.size(), b.size());
        Bytes left(core::BLOCK_SIZE), right(core::BLOCK_SIZE);
        std::uint64_t at = 0, stray = 0;
        while (const std::size_t count = a.read_some(left)) {
            ASSERT_EQ(b.read_some(right), count);
            // Compares whole blocks first and looks at single bytes only in a block that differs,
            // which keeps a full-size image quick to compare.
            if (!std::equal(left.begin(), left.begin() + std::ptrdiff_t(count), right.begin()))
                for (std::size_t i = 0; i < count; ++i)
                    if (left[i] != right[i] && !in_written_sector(at + i)) ++stray;
            at += count;
        }
        EXPECT_EQ(stray, 0u) << "bytes changed outside the written sectors";
    }
    platform::File original_file(source, platform::File::Mode::read);
    platform::File output_file(output, platform::File::Mode::read);
    cdi_image::Disc was(original_file), now(output_file);
    for (const std::int64_t lba : written) {
        const Bytes raw = now.raw(lba);
        EXPECT_EQ(sector_check::syndrome_failures(raw), "") << "LBA " << lba;
        // The code covers the 8 subheader bytes and the 2048 data bytes, 2056 in all, and must
        // have been computed again after the data changed.
        EXPECT_EQ(core::read_le32(raw, cd_sector::EDC_OFFSET), cd_sector::edc(core::ByteView(raw.data(), 2056)));
        EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 8, was.raw(lba).begin())) << "subheader of LBA " << lba;
    }
    const cdi_image::Directory after = now.directory();
    // The file's start and size change, but its directory record stays in the same sector at the
    // same offset.
    EXPECT_EQ(after.records.at("1ST_READ.BIN"),
              (cdi_image::RootRecord{std::uint32_t(new_lba), std::uint32_t(patched.size()), boot.record_lba,
                                     boot.record_offset}));
    // DUMMY.DAT keeps its start and now ends where the executable begins, so the two extents never
    // overlap. In the example above it shrinks to (1007 - 1000) * 2048 = 14336 bytes.
    EXPECT_EQ(after.records.at("DUMMY.DAT"),
              (cdi_image::RootRecord{dummy.extent_lba, std::uint32_t(new_lba - dummy.extent_lba) * 2048,
                                     dummy.record_lba, dummy.record_offset}));
    // The loader sector holds the executable's length as well, and it must agree with the
    // directory record.
    EXPECT_EQ(core::read_le32(now.read(cdi_image::LOADER_LBA, 2048), cdi_image::LOADER_AT), patched.size());
    EXPECT_EQ(cdi_image::executable(output), patched);

    // The patched copy is no supported source any more.
    EXPECT_EQ(failure_of([&] { check(output); }), REFUSED);
}

TEST(CdiImage, OnlyTheSupportedImageIsAccepted) {
    test_kit::ScratchFolder scratch;
    // Set from its second test on: the check tests it once before reading anything.
    fixtures::TrippingCancel cancelled(2);

    // A wrong size is refused without hashing: the flag is not tested again.
    const fs::path tiny = scratch / "tiny.cdi";
    platform::write_file(tiny, Bytes{0});
    // A second test of the flag would have ended in a cancellation, so getting the refusal shows
    // that the size alone decided.
    EXPECT_EQ(failure_of([&] { check(tiny, {}, &cancelled); }), REFUSED);
    EXPECT_EQ(cancelled.tests(), 1);

    // The right size with one changed byte is hashed, then refused the same way.
    const fs::path changed = scratch / "changed.cdi";
    sparse_copy(release().cdi, changed);
    {
        platform::File file(changed, platform::File::Mode::read_write);
        // Overwrites one byte in place, so the size still matches and only the digest can tell the
        // copy from the release.
        file.write_at(cdi_image::DATA_OFFSET + 100'000'000, Bytes{1});
    }
    fixtures::TrippingCancel hashing(2);
    // The cancellation proves that hashing was reached, as the flag trips on a test that the wrong
    // size never got to. The next line runs without a flag to see the refusal itself.
    EXPECT_THROW(check(changed, {}, &hashing), core::CancelledError);
    EXPECT_EQ(failure_of([&] { check(changed); }), REFUSED);

    EXPECT_EQ(failure_of([&] { check(scratch / "missing.cdi"); }),
              "Cannot read " + (scratch / "missing.cdi").string() + ": " +
                  test_kit::missing_reason(scratch / "missing.cdi") + ".");
}

TEST(CdiImage, CopyIsIdentifiedAgainAndCancellable) {
    const Bytes patched = patched_executable();
    {
        // A source that no longer hashes to the supported digest.
        test_kit::ScratchFolder scratch;
        patch_disc::StagingFolder staging(scratch.path());
        const fs::path small = scratch / "small.cdi";
        // Three full blocks and five bytes, so the copy also has to handle a short last block
        // before it compares digests.
        platform::write_file(small, Bytes(3 * core::BLOCK_SIZE + 5, 7));
        EXPECT_EQ(failure_of([&] { build(small, staging, patched); }),
                  "Source changed while copying; please check it again.");
    }
    {
        test_kit::ScratchFolder scratch;
        patch_disc::StagingFolder staging(scratch.path());
        fixtures::TrippingCancel third(3);
        EXPECT_THROW(build(release().cdi, staging, patched, {}, &third), core::CancelledError);
        // The staging object is still alive after the throw, so the partial copy can be measured.
        // Fewer than three blocks shows that the copy stopped midway.
        EXPECT_LT(platform::file_size(staging.disc() / "disc.cdi"), 3 * core::BLOCK_SIZE);
    }
    {
        // Cancelled in the write loop: the flag is set when its first progress event arrives.
        test_kit::ScratchFolder scratch;
        patch_disc::StagingFolder staging(scratch.path());
        core::CancelFlag cancel;
        Events events;
        auto progress = [&](const std::string& m, double p) {
            events.emplace_back(m, p);
            // Set from inside the callback, so the cancel falls at a known point: after the copy
            // is complete and as the first sectors are written.
            if (m == "Writing CDI sectors and error correction…") cancel.set();
        };
        EXPECT_THROW(build(release().cdi, staging, patched, progress, &cancel), core::CancelledError);
        // No further event follows, so the loop noticed the flag before its next report, 128
        // sectors on.
        EXPECT_EQ(events, (Events{{"Copying original CDI…", 0}, {"Writing CDI sectors and error correction…", 0}}));
    }
}

}  // namespace
