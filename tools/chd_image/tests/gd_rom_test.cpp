// The GD-ROM CHD writer, checked as players' tools check a CHD: libchdr reads
// every hunk back with its CRC and the track list, and the CHD tool verifies
// the digests and extracts the very tracks that were written.
#include "chd_image/gd_rom.hpp"

#include <gtest/gtest.h>
#include <libchdr/chd.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cd_codecs.hpp"
#include "cd_sector/sector_codec.hpp"
#include "core/failure.hpp"
#include "hunk_map.hpp"
#include "layout.hpp"
#include "platform/file.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/process.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

namespace fs = std::filesystem;
using chd_image::GdRomTrack;
using chd_image::TrackType;

constexpr std::array<std::uint8_t, 12> SYNC = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A raw data sector of random user data with its sync, header, EDC and parity
// right: Mode 1, or Mode 2 Form 1, whose parity takes the header as zero.
core::Bytes raw_sector(std::uint8_t mode, std::uint64_t seed) {
    core::Bytes sector(2352, 0);
    std::copy(SYNC.begin(), SYNC.end(), sector.begin());
    sector[12] = 0x00, sector[13] = 0x02, sector[14] = std::uint8_t(seed % 75), sector[15] = mode;
    const core::Bytes user = test_kit::pattern(2048, seed);
    if (mode == 1) {
        std::copy(user.begin(), user.end(), sector.begin() + 16);
        core::write_le32(sector, 2064, cd_sector::edc(core::ByteView(sector.data(), 2064)));
        cd_sector::write_parity(std::span<std::uint8_t, cd_sector::PARITY_BLOCK_BYTES>(sector.data() + 12, 2340));
    } else {
        core::Bytes stored(cd_sector::SECTOR_BYTES, 0);
        stored[2] = stored[6] = 0x08;  // the submode's data flag, in both copies of the subheader
        std::copy(user.begin(), user.end(), stored.begin() + cd_sector::USER_OFFSET);
        stored = cd_sector::repair(stored);
        std::copy(stored.begin(), stored.end(), sector.begin() + 16);
    }
    return sector;
}

// `sectors` of CD audio: a tone, little-endian as in a track file, which FLAC packs tightly.
core::Bytes tone(std::size_t sectors) {
    core::Bytes audio(sectors * 2352);
    for (std::size_t i = 0; i < audio.size() / 2; ++i) {
        const auto sample = std::int16_t(8000 * std::sin(double(i / 2) * 0.05) + double(i % 7));
        audio[2 * i] = std::uint8_t(std::uint16_t(sample) & 0xFF);
        audio[2 * i + 1] = std::uint8_t(std::uint16_t(sample) >> 8);
    }
    return audio;
}

// A GD-ROM as small as shows every case: a raw data track of random sectors,
// then Mode 1 and Mode 2 sectors whose sync and parity a reader rebuilds (the
// last with a wrong parity byte), with a gap; an audio track of noise then a
// tone, whose gap spans many blank hunks; then a cooked data track of zeros
// and random sectors whose end fills part of a hunk.
struct Disc {
    test_kit::ScratchFolder folder{"dudedozezo-chd-writer-"};
    std::vector<GdRomTrack> tracks;

    Disc() {
        core::Bytes raw = test_kit::pattern(100 * 2352, 1);
        for (std::uint64_t i = 0; i < 200; ++i) {
            const core::Bytes sector = raw_sector(i < 100 ? 1 : 2, 10 + i);
            raw.insert(raw.end(), sector.begin(), sector.end());
        }
        raw[raw.size() - 1] ^= 1;
        add(TrackType::mode1_raw, "track01.bin", raw, 150);
        core::Bytes audio = test_kit::pattern(75 * 2352, 2);
        const core::Bytes music = tone(75);
        audio.insert(audio.end(), music.begin(), music.end());
        add(TrackType::audio, "track02.raw", audio, 1000);
        core::Bytes data(64 * 2048, 0);
        const core::Bytes random = test_kit::pattern(37 * 2048, 3);
        std::copy(random.begin(), random.end(), data.end() - std::ptrdiff_t(random.size()));
        add(TrackType::mode1, "track03.bin", data, 0);
    }

    void add(TrackType type, const std::string& name, const core::Bytes& bytes, std::uint64_t gap) {
        platform::write_file(folder / name, bytes);
        // Frames are counted from the file's size, so the bytes given must be whole sectors: 300 *
        // 2352 bytes make 300 frames. The gap is kept apart and has no bytes in the file.
        const std::uint64_t sector = type == TrackType::mode1 ? 2048 : 2352;
        tracks.push_back({type, folder / name, bytes.size() / sector, gap, "Writing " + name});
    }

    // The descriptor of the same tracks, for the CHD tool.
    fs::path gdi() const {
        // The first line is the number of tracks and must agree with those the constructor adds.
        std::string text = "3\n";
        std::uint64_t lba = 0;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            // The third field is the track's control value: 4 marks data, 0 audio.
            const bool audio = tracks[i].type == TrackType::audio;
            text += std::to_string(i + 1) + " " + std::to_string(lba) + " " + (audio ? "0" : "4") + " " +
                    (tracks[i].type == TrackType::mode1 ? "2048 " : "2352 ") + tracks[i].file.filename().string() +
                    " 0\n";
            // The descriptor has no field for a gap, so it shows only as the distance between a
            // track's end and the next start: the tracks begin at 0, 450 (300 + 150) and 1600 (450
            // + 150 + 1000).
            lba += tracks[i].frames + tracks[i].gap;
        }
        platform::write_text_file(folder / "disc.gdi", text);
        return folder / "disc.gdi";
    }
};

// Takes the arguments by value, since the tool's own path goes in front of them.
test_kit::Outcome chdman(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CHDMAN);
    return test_kit::run(arguments);
}

// Lets a unique_ptr close the CHD, also when a failed ASSERT leaves the test early.
struct ChdCloser {
    void operator()(chd_file* chd) const { chd_close(chd); }
};

TEST(GdRomChd, LibchdrReadsEveryHunkAndTheTrackList) {
    Disc disc;
    std::vector<std::pair<std::string, double>> events;
    chd_image::write_gd_rom(disc.tracks, disc.folder / "disc.chd",
                            [&](const std::string& message, double percent) { events.emplace_back(message, percent); });
    // Fatal on a wrong count, because the lines below index the three events: one for each track,
    // in track order.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (std::pair<std::string, double>{"Writing track01.bin", 0}));
    EXPECT_EQ(events[1].first, "Writing track02.raw");
    EXPECT_GT(events[2].second, events[1].second);

    chd_file* opened = nullptr;
    // The scratch folder's path is ASCII, which the library's narrow paths take on Windows too.
    ASSERT_EQ(chd_open((disc.folder / "disc.chd").string().c_str(), CHD_OPEN_READ, nullptr, &opened), CHDERR_NONE);
    // Declared after the disc and so destroyed before it: the CHD is closed while its scratch
    // folder still exists.
    const std::unique_ptr<chd_file, ChdCloser> chd(opened);
    const chd_header& header = *chd_get_header(opened);
    // 8 frames of 2448 bytes, each a 2352-byte sector with 96 bytes of subcode.
    EXPECT_EQ(header.hunkbytes, 19584u);
    // FRAMES counts the gap and PAD repeats it: track 1 has 300 + 150 = 450 frames, 150 of them
    // PAD. The frames that round a track up to a multiple of 4 appear in neither.
    const std::array<std::string, 3> expected = {
        "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PAD:150 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
        "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:1150 PAD:1000 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
        "TRACK:3 TYPE:MODE1 SUBTYPE:NONE FRAMES:64 PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"};
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        // Zeroed and larger than any expected entry, so the text ends at a zero byte when it is
        // made into a string.
        std::array<char, 256> text{};
        std::uint32_t length = 0;
        ASSERT_EQ(
            chd_get_metadata(opened, GDROM_TRACK_METADATA_TAG, i, text.data(), text.size(), &length, nullptr, nullptr),
            CHDERR_NONE);
        EXPECT_EQ(std::string(text.data()), expected[i]);
    }
    // Every frame: the track's sectors (audio big-endian), blank gaps, each track padded to 4 frames.
    const std::array<std::uint64_t, 3> stored = {452, 1152, 64};
    // The next hunk to read, and so, after the loop, the number of hunks read.
    std::uint64_t hunk = 0;
    core::Bytes bytes(header.hunkbytes);
    // Starts as if a hunk were used up, so that the first frame reads hunk 0. It is not reset
    // between tracks, because they share hunks: track 1 stores 452 frames, 56 hunks and a half, so
    // track 2 begins at the fifth frame of hunk 56.
    std::uint64_t frame_in_hunk = 8;
    for (std::size_t t = 0; t < disc.tracks.size(); ++t) {
        const GdRomTrack& track = disc.tracks[t];
        const core::Bytes file = platform::read_file(track.file);
        // The bytes a sector has in the file: 2352, or 2048 for the cooked track.
        const std::size_t sector = file.size() / track.frames;
        for (std::uint64_t f = 0; f < stored[t]; ++f) {
            if (frame_in_hunk == 8) {
                ASSERT_EQ(chd_read(opened, std::uint32_t(hunk++), bytes.data()), CHDERR_NONE) << hunk;
                frame_in_hunk = 0;
            }
            // Starts blank, so whatever the file does not fill is expected to be zero: the
            // subcode, the last 400 bytes of a cooked frame (2448 - 2048), and the whole of a gap
            // or padding frame.
            core::Bytes want(2448, 0);
            if (f < track.frames) std::copy_n(file.begin() + std::ptrdiff_t(f * sector), sector, want.begin());
            // The file's 16-bit samples are little-endian and the CHD's big-endian, so each pair
            // of bytes is swapped; in a blank frame this changes nothing.
            if (track.type == TrackType::audio)
                for (std::size_t b = 0; b < sector; b += 2) std::swap(want[b], want[b + 1]);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + std::ptrdiff_t(frame_in_hunk * 2448)))
                << "track " << t + 1 << " frame " << f;
            ++frame_in_hunk;
        }
    }
    // The 1668 frames fill 208 hunks and half of another, so 209 are read, and the last must be
    // counted in the header too.
    EXPECT_EQ(hunk, header.hunkcount);
    // The logical size ends with the last stored frame, not with the hunk: 1668 * 2448 bytes,
    // though 209 whole hunks would hold 1672 frames.
    EXPECT_EQ(header.logicalbytes, (452u + 1152u + 64u) * 2448u);
}

TEST(GdRomChd, TheChdToolVerifiesItAndExtractsTheSameTracks) {
    if (test_kit::under_wine()) GTEST_SKIP() << "Wine cannot wait for the build machine's CHD tool.";
    Disc disc;
    chd_image::write_gd_rom(disc.tracks, disc.folder / "disc.chd");
    const test_kit::Outcome verified = chdman({"verify", "-i", (disc.folder / "disc.chd").string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // The tone's hunks are FLAC: the tool's table of hunks by codec lists it.
    const test_kit::Outcome info = chdman({"info", "-v", "-i", (disc.folder / "disc.chd").string()});
    const std::size_t table = info.out.find("Hunks  Percent  Name");
    ASSERT_NE(table, std::string::npos) << info.out;
    EXPECT_NE(info.out.find("CD FLAC", table), std::string::npos) << info.out;

    const fs::path extracted = disc.folder / "extracted";
    fs::create_directory(extracted);
    const test_kit::Outcome extract =
        chdman({"extractcd", "-i", (disc.folder / "disc.chd").string(), "-o", (extracted / "disc.gdi").string()});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    const std::array<const char*, 3> names = {"disc01.bin", "disc02.raw", "disc03.bin"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(platform::read_file(extracted / names[i]), platform::read_file(disc.tracks[i].file)) << names[i];

    // Its digests are the ones the CHD tool gives the same tracks.
    const fs::path made = disc.folder / "made.chd";
    const test_kit::Outcome create = chdman({"createcd", "-i", disc.gdi().string(), "-o", made.string(), "-c", "cdzl"});
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    const core::Bytes ours = platform::read_file(disc.folder / "disc.chd");
    const core::Bytes theirs = platform::read_file(made);
    EXPECT_TRUE(std::equal(ours.begin() + 64, ours.begin() + 104, theirs.begin() + 64)) << "raw and overall SHA-1";
}

TEST(GdRomChd, ACancelLeavesTheWritingAtOnce) {
    Disc disc;
    test_kit::TrippingCancel cancel(5);
    // The empty braces pass no progress callback. The exact type matters: CancelledError is not a
    // Failure, so a refusal, such as a file that cannot be written, does not pass for a
    // cancellation.
    EXPECT_THROW(chd_image::write_gd_rom(disc.tracks, disc.folder / "disc.chd", {}, &cancel), core::CancelledError);
}

TEST(CdCodecs, ClearsTheSyncAndParityOnlyOfSectorsWhoseReaderRebuildsThem) {
    const auto with = [](core::Bytes sector, std::size_t at, std::uint8_t value) {
        sector[at] = value;
        return sector;
    };
    const core::Bytes mode1 = raw_sector(1, 5);
    const core::Bytes mode2 = raw_sector(2, 6);
    struct Case {
        const char* name;
        core::Bytes sector;
        bool rebuilt;
    } cases[] = {
        {"Mode 1", mode1, true},
        {"Mode 2 Form 1", mode2, true},
        {"Mode 2 parity over its address", with(mode1, 15, 2), false},
        {"a user byte changed", with(mode1, 100, mode1[100] ^ 1), false},
        {"a P byte changed", with(mode1, 2076, mode1[2076] ^ 1), false},
        {"a sync byte changed", with(mode1, 5, 0xFE), false},
        {"random", test_kit::pattern(2352, 7), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Bytes sector = c.sector;
        EXPECT_EQ(chd_image::clear_rebuildable_fields(sector), c.rebuilt);
        if (!c.rebuilt) {
            EXPECT_EQ(sector, c.sector);
            continue;
        }
        // Sync and parity are zero; the header, the data and the EDC stay.
        EXPECT_TRUE(std::all_of(sector.begin(), sector.begin() + 12, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(sector.begin() + 2076, sector.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(sector.begin() + 12, sector.begin() + 2076, c.sector.begin() + 12));
    }
}

// The nine digits are the customary check input for CRCs. The result depends on the initial value
// as well as the polynomial: starting from 0 instead of 0xFFFF would give 0x31C3.
TEST(HunkMap, Crc16IsTheCcittOne) {
    const std::string text = "123456789";
    EXPECT_EQ(chd_image::crc16(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              0x29B1);
}

}  // namespace
