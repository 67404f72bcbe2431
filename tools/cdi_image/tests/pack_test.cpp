/*
 * Runs cdi_image::pack on small crafted images and reads the result back from the file. PackImage
 * builds an image that pack accepts, and the tests vary its payload, root directory or loader
 * word. The successful runs check the moved data, the directory records, the progress and the
 * sector parity. The refused and cancelled runs compare the file's fingerprint from before and
 * after, so it has to be taken once the crafting is done.
 */
#include "cdi_image/pack.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cdi_image/disc.hpp"
#include "core/failure.hpp"
#include "crafted_image.hpp"
#include "sector_check.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

using core::Bytes;
using crafted::CraftedImage;
using crafted::file;
using crafted::folder;
using test_kit::failure_of;
using test_kit::pattern;

constexpr std::uint32_t BOOT_LBA = 45100;
constexpr std::uint32_t DUMMY_LBA = 45200;
constexpr std::uint32_t DUMMY_SECTORS = 40;

core::Json manifest_for(const Bytes& data) {
    return {{"output_sha256", core::sha256_hex(data)}};
}

// IP.BIN with its loader size word, a root holding 1ST_READ.BIN and DUMMY.DAT
// (whose sectors are written as zero user data under a real subheader), and
// whatever else a test adds to the root.
struct PackImage : CraftedImage {
    Bytes original = pattern(3000, 5);

    // The defaults satisfy pack: the loader word equals the size of `original`. DUMMY.DAT is 100
    // bytes longer than its whole sectors, so its record ends in a partly used sector that pack
    // must not count as room. That is why one sector more than dummy_sectors is written.
    explicit PackImage(std::uint32_t dummy_sectors = DUMMY_SECTORS, std::vector<synthetic::Entry> extra = {},
                       std::uint32_t loader_word = 3000, bool with_dummy = true) {
        Bytes ip = pattern(16 * 2048, 1);
        core::write_le32(ip, cdi_image::LOADER_SIZE_OFFSET, loader_word);
        put(cdi_image::BASE, ip);
        std::vector<synthetic::Entry> entries = {file("1ST_READ.BIN;1", BOOT_LBA, std::uint32_t(original.size()))};
        if (with_dummy) entries.push_back(file("DUMMY.DAT;1", DUMMY_LBA, dummy_sectors * 2048 + 100));
        entries.insert(entries.end(), extra.begin(), extra.end());
        root(entries);
        put(BOOT_LBA, original);
        put(DUMMY_LBA, Bytes(std::size_t(dummy_sectors + 1) * 2048, 0));
    }

    core::Json pack(const Bytes& data, const core::CancelFlag* cancel = nullptr, const core::Progress& progress = {}) {
        return cdi_image::pack(path(), data, manifest_for(data), core::sha256_hex(original), cancel, progress);
    }
    cdi_image::Directory walk() { return crafted::OpenDisc(path()).disc.directory(); }
    Bytes read(std::int64_t lba, std::int64_t size) { return crafted::OpenDisc(path()).disc.read(lba, size); }
};

// Checks a sector in three ways. The syndromes test P and Q without using the codec, the
// comparison with repair also covers the EDC, which the syndromes do not judge, and the first
// eight bytes show that the subheader and its copy survived the write.
void expect_consistent(const CraftedImage& image, std::int64_t lba) {
    const Bytes raw = image.raw_at(lba);
    EXPECT_EQ(sector_check::syndrome_failures(raw), "") << "LBA " << lba;
    EXPECT_EQ(cd_sector::repair(raw), raw) << "LBA " << lba;
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 8, Bytes{0, 0, 8, 0, 0, 0, 8, 0}.begin())) << "LBA " << lba;
}

TEST(CdiPack, MovesTheExecutableIntoDummysTailAndPointsEverythingAtIt) {
    PackImage image;
    const Bytes data = pattern(5 * 2048 + 300, 9);  // six sectors, the last one partly filled
    test_kit::TrippingCancel cancel;
    std::vector<std::pair<std::string, double>> events;
    const core::Json record =
        image.pack(data, &cancel, [&](const std::string& m, double p) { events.emplace_back(m, p); });

    // The target ends with DUMMY.DAT's last whole sector: 45200 + 40 - 6 = 45234.
    const std::int64_t new_lba = DUMMY_LBA + DUMMY_SECTORS - 6;
    const core::Json expected = {{"original_lba", BOOT_LBA}, {"patched_lba", new_lba},
                                 {"bytes", data.size()},     {"output_sha256", core::sha256_hex(data)},
                                 {"format", "CDI"},          {"runtime_validation", "pending cold boot"}};
    EXPECT_EQ(record.dump(), expected.dump());
    // Six sectors stay below the reporting interval of 128, so only the report at 0 appears.
    EXPECT_EQ(events, (std::vector<std::pair<std::string, double>>{{"Writing CDI sectors and error correction…", 0}}));
    EXPECT_EQ(cancel.tests(),
              6 + 6 + 6 + 3);  // zero test, writes, verification of the extent and the three other sectors

    // Both records share the root's one sector; each pass read it afresh, so both changes are there.
    const auto tree = image.walk();
    // The record offsets follow from ISO 9660 record sizes: "." and ".." take 34 bytes each, so
    // the first file is at 68. Its 14-character identifier makes a record of 33 + 14 = 47 bytes,
    // padded to 48, which puts DUMMY.DAT at 116.
    EXPECT_EQ(tree.records.at("1ST_READ.BIN"),
              (cdi_image::RootRecord{std::uint32_t(new_lba), std::uint32_t(data.size()), crafted::ROOT_LBA, 68}));
    EXPECT_EQ(tree.records.at("DUMMY.DAT"),
              (cdi_image::RootRecord{DUMMY_LBA, (DUMMY_SECTORS - 6) * 2048, crafted::ROOT_LBA, 116}));
    EXPECT_EQ(core::read_le32(image.read(cdi_image::LOADER_LBA, 2048), cdi_image::LOADER_AT), data.size());
    EXPECT_EQ(image.read(new_lba, std::int64_t(data.size())), data);
    const Bytes last = image.read(new_lba + 5, 2048);
    EXPECT_TRUE(std::all_of(last.begin() + 300, last.end(), [](std::uint8_t b) { return b == 0; }));
    for (std::int64_t lba = new_lba; lba < new_lba + 6; ++lba) expect_consistent(image, lba);
    expect_consistent(image, cdi_image::LOADER_LBA);
    expect_consistent(image, crafted::ROOT_LBA);
    // The old executable stays where it was.
    EXPECT_EQ(image.read(BOOT_LBA, 3000), image.original);
}

// The boundary case: 40 sectors of data start at DUMMY.DAT's own first sector and leave it with
// length 0. The nested DUMMY.DAT at 45210 lies inside the target range, yet must not count as an
// overlap.
TEST(CdiPack, ExecutableMayFillEveryWholeSectorOfDummy) {
    // A DUMMY.DAT in a subdirectory is no obstacle either.
    PackImage image(DUMMY_SECTORS, {folder("SUB", 45030)});
    std::vector<synthetic::Entry> sub = crafted::dots(45030, 2048, crafted::ROOT_LBA, 2048);
    sub.push_back(file("DUMMY.DAT;1", DUMMY_LBA + 10, 2048));
    image.directory(45030, sub);
    const Bytes data = pattern(DUMMY_SECTORS * 2048, 3);
    EXPECT_EQ(image.pack(data)["patched_lba"], DUMMY_LBA);
    EXPECT_EQ(image.walk().records.at("DUMMY.DAT").data_length, 0u);
    EXPECT_EQ(image.read(DUMMY_LBA, std::int64_t(data.size())), data);
}

// With 300 sectors the reports fall at 0, 128 and 256, about 42.67 and 85.33 percent for the last
// two, and no closing 100 is sent. The doubles are compared exactly, so any rounding in pack would
// show.
TEST(CdiPack, ProgressEvery128SectorsInUnroundedPercentages) {
    PackImage image(300);
    std::vector<double> percents;
    image.pack(pattern(300 * 2048, 4), nullptr, [&](const std::string&, double p) { percents.push_back(p); });
    EXPECT_EQ(percents, (std::vector<double>{0, 128 * 100.0 / 300, 256 * 100.0 / 300}));
}

// One refused pack. `make` and `run` are separate so that the fingerprint can be taken between
// them, after the crafted writes and before pack starts.
struct Refusal {
    const char* what;
    std::function<std::unique_ptr<PackImage>()> make;
    std::function<void(PackImage&)> run;
    const char* message;
};

// The executable that the refused packs are given.
const Bytes& payload() {
    static const Bytes data = pattern(5 * 2048, 9);
    // Five sectors, so in the standard image the target is LBA 45235 to 45239. The cases below
    // place their obstacles by that range.
    return data;
}

std::unique_ptr<PackImage> standard() {
    return std::make_unique<PackImage>();
}

const std::vector<Refusal> refusals = {
    {"data differs from output_sha256", standard,
     [](PackImage& i) {
         Bytes other = payload();
         other[0] ^= 1;
         cdi_image::pack(i.path(), other, manifest_for(payload()), core::sha256_hex(i.original));
     },
     "Patched executable hash mismatch."},
    {"a manifest without output_sha256", standard,
     [](PackImage& i) { cdi_image::pack(i.path(), payload(), core::Json::object(), core::sha256_hex(i.original)); },
     "The patch manifest has no \"output_sha256\" entry."},
    {"1ST_READ.BIN is not the supported original", standard,
     [](PackImage& i) {
         // Same length as the real original but different bytes, so the loader word still fits and
         // only the digest can refuse it.
         cdi_image::pack(i.path(), payload(), manifest_for(payload()), core::sha256_hex(pattern(3000, 6)));
     },
     "Unsupported CDI executable."},
    {"one sector more than DUMMY.DAT holds", standard,
     [](PackImage& i) { i.pack(pattern((DUMMY_SECTORS + 1) * 2048, 2)); }, "CDI payload overlaps a game asset."},
    {"another file in DUMMY.DAT's tail",
     [] { return std::make_unique<PackImage>(DUMMY_SECTORS, std::vector{file("MOVIE.SFD;1", DUMMY_LBA + 39, 10)}); },
     [](PackImage& i) { i.pack(payload()); }, "CDI payload overlaps a game asset."},
    {"a directory in DUMMY.DAT's tail",
     [] {
         auto image = std::make_unique<PackImage>(DUMMY_SECTORS, std::vector{folder("SUB", DUMMY_LBA + 36)});
         // Written after the constructor, which fills DUMMY.DAT's sectors with zeros and would
         // erase it. The directory's own bytes are not zero, so the expected message also shows
         // that overlaps are checked before the padding.
         image->directory(DUMMY_LBA + 36, crafted::dots(DUMMY_LBA + 36, 2048, crafted::ROOT_LBA, 2048));
         return image;
     },
     [](PackImage& i) { i.pack(payload()); }, "CDI payload overlaps a game asset."},
    {"DUMMY.DAT in the system area",
     [] {
         auto image = std::make_unique<PackImage>(DUMMY_SECTORS, std::vector<synthetic::Entry>{}, 3000, false);
         // Replaces the root so that DUMMY.DAT covers LBA 45001 to 45015. A one-sector payload
         // would land on 45015, where no file or directory is recorded, so the system area itself
         // must be protected.
         image->root({file("1ST_READ.BIN;1", BOOT_LBA, 3000), file("DUMMY.DAT;1", cdi_image::BASE + 1, 15 * 2048)});
         return image;
     },
     [](PackImage& i) { i.pack(pattern(2048, 1)); }, "CDI payload overlaps a game asset."},
    {"a nonzero byte in the last target sector",
     [] {
         auto image = std::make_unique<PackImage>();
         Bytes sector(2048, 0);
         // The very last byte of the target range, which a zero test that stopped early would
         // miss.
         sector[2047] = 1;
         image->put(DUMMY_LBA + DUMMY_SECTORS - 1, sector);
         return image;
     },
     [](PackImage& i) { i.pack(payload()); }, "CDI padding is not empty."},
    {"a loader word that is not the executable's size",
     [] { return std::make_unique<PackImage>(DUMMY_SECTORS, std::vector<synthetic::Entry>{}, 3001); },
     [](PackImage& i) { i.pack(payload()); }, "Unsupported CDI bootstrap size."},
    {"no DUMMY.DAT",
     [] { return std::make_unique<PackImage>(DUMMY_SECTORS, std::vector<synthetic::Entry>{}, 3000, false); },
     [](PackImage& i) { i.pack(payload()); }, "The CDI image has no DUMMY.DAT in its root directory."},
    {"no 1ST_READ.BIN",
     [] {
         auto image = std::make_unique<PackImage>();
         // This DUMMY.DAT has room for one sector and the payload needs five, so the expected
         // message also fixes that a missing executable is reported before a lack of room.
         image->root({file("DUMMY.DAT;1", DUMMY_LBA, 2048)});
         return image;
     },
     [](PackImage& i) { i.pack(payload()); }, "The CDI image has no 1ST_READ.BIN in its root directory."},
};

// Every refusal before the first write leaves the file exactly as it was.
class CdiPackRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(CdiPackRefusal, LeavesTheImageUntouched) {
    const Refusal& c = GetParam();
    const auto image = c.make();
    const std::string before = image->fingerprint();
    EXPECT_EQ(failure_of([&] { c.run(*image); }), c.message);
    // The fingerprint changes on any write, so even rewriting a sector with the same bytes would
    // fail here.
    EXPECT_EQ(image->fingerprint(), before);
}

INSTANTIATE_TEST_SUITE_P(BeforeWriting, CdiPackRefusal, testing::ValuesIn(refusals), test_kit::NamedByWhat());

// The payload has five sectors and the zero test asks the flag once for each, so the 5th test is
// the last one before writing begins. Tripping one test later would allow no claim that the file
// is unchanged.
TEST(CdiPack, CancelStopsTheWorkBetweenSectors) {
    PackImage image;
    const std::string before = image.fingerprint();
    // Set at its 5th test, the flag stops the zero test before anything is written.
    test_kit::TrippingCancel cancel(5);
    EXPECT_THROW(image.pack(pattern(5 * 2048, 9), &cancel), core::CancelledError);
    EXPECT_EQ(cancel.tests(), 5);
    EXPECT_EQ(image.fingerprint(), before);
}

}  // namespace
