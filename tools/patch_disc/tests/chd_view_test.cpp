// A CHD is a view of the GDI release: its tracks, read through the library,
// are the GDI's tracks. The CHDs are made here from the synthetic GDI by the
// CHD tool, with each of the CD codecs it writes.
#include "chd_view.hpp"

#include <gtest/gtest.h>
#include <libchdr/chd.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/digest.hpp"
#include "crafted_chd.hpp"
#include "fixtures.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "test_kit/process.hpp"
#include "test_kit/system.hpp"
#include "zstd_chd.hpp"

namespace {

using namespace fixtures;
namespace refusal = patch_disc::chd_refusal;

constexpr const char* COMPLETE = "Patch complete. Original image unchanged.";

// Runs the CHD tool with `arguments`, which must succeed.
void chdman(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CHDMAN);
    const test_kit::Outcome outcome = test_kit::run(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
}

// The folder that holds this program's CHDs, made once.
const test_kit::ScratchFolder& chd_folder() {
    static const test_kit::ScratchFolder folder("dudedozezo-chd-");
    return folder;
}

// A CHD made by `createcd` from the descriptor or cue sheet `input`, with the codecs `codecs`.
fs::path make_cd(const fs::path& input, const std::string& name, const std::string& codecs) {
    const fs::path chd = chd_folder() / name;
    if (!fs::exists(chd)) chdman({"createcd", "-i", input.string(), "-o", chd.string(), "-c", codecs, "-np", "1"});
    return chd;
}

// The release's GDI as a CHD with `codecs`, as the build made it (the build's
// release has the same tracks as the tests' one); with "zstd", which the tool
// cannot write, the uncompressed one rewritten here.
fs::path release_chd(std::string codecs) {
    if (codecs == "zstd") {
        const fs::path chd = chd_folder() / "release-zstd.chd";
        if (!fs::exists(chd)) fixtures::write_zstd_chd(release_chd("none"), chd);
        return chd;
    }
    std::replace(codecs.begin(), codecs.end(), ',', '_');
    return fs::path(CHD_FOLDER) / ("release-" + codecs + ".chd");
}

// Wine starts the build machine's CHD tool but cannot wait for it: the tests
// that make CHDs of their own run where the tool runs.
#define SKIP_WHERE_THE_CHD_TOOL_CANNOT_RUN() \
    if (test_kit::under_wine()) GTEST_SKIP() << "Wine cannot wait for the build machine's CHD tool."

// Every file of an output folder with its digest.
std::map<std::string, std::string> digests(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = core::digest(entry.path());
    return files;
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string refused(const fs::path& chd) {
    return failure_of([&] { patch_disc::validate(chd, release().package, identity()); });
}

// Audio and data codecs alike; FLAC holds only the audio track, the others fall back to deflate.
// Zstandard is the codec of the newer CHD tools.
class ChdCodec : public testing::TestWithParam<std::string> {};

TEST_P(ChdCodec, CheckAndPatchAreTheGdiRelease) {
    const fs::path chd = release_chd(GetParam());
    Recorder check;
    const patch_disc::CheckResult checked = patch_disc::validate(chd, release().package, identity(), check.callback());
    EXPECT_EQ(checked.executable, patch_disc::validate(release().gdi, release().package, identity()).executable);
    EXPECT_EQ(check.events,
              (std::vector<Event>{{CHECKING[0], 0.0},
                                  {CHECKING[1], 100.0 / 3},
                                  {CHECKING[2], 200.0 / 3},
                                  {"Verified: " + release().manifest["product"].get<std::string>(), 100.0}}));

    test_kit::ScratchFolder folder;
    Recorder patch;
    EXPECT_EQ(
        patch_disc::apply(chd, folder / "from-chd", release().package, identity(), patch.callback(), nullptr, "gdi"),
        folder / "from-chd" / "disc.gdi");
    patch_disc::apply(release().gdi, folder / "from-gdi", release().package, identity());
    // The same track bytes, descriptor and report as from the GDI itself.
    EXPECT_EQ(digests(folder / "from-chd"), digests(folder / "from-gdi"));
    EXPECT_EQ(patch.events.back(), (Event{COMPLETE, 100.0}));
    // What the identification wrote was the copy: nothing is copied again.
    for (const Event& event : patch.events) EXPECT_FALSE(event.message.starts_with("Copying")) << event;
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdCodec,
                         testing::Values("none", "cdzl", "cdlz", "cdfl,cdzl", "cdlz,cdzl,cdfl", "zstd"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ',') c = '_';
                             return name;
                         });

TEST(Chd, IsFoundAtANonAsciiPath) {
    test_kit::ScratchFolder folder;
    const fs::path chd = folder / platform::utf8_path("Dísco Ōzezo \u2713.CHD");
    fs::copy_file(release_chd("cdzl"), chd);
    patch_disc::apply(chd, folder / platform::utf8_path("salida \u00e9"), release().package, identity());
    EXPECT_EQ(entries(folder / platform::utf8_path("salida \u00e9")),
              (std::set<std::string>{"disc.chd", "DudedOzezo-patch-report.json"}));
}

// A cue sheet over small track files written beside it, for the layouts a GDI cannot have.
fs::path cue_sheet(const std::string& name, const std::string& text) {
    const fs::path folder = chd_folder() / name;
    fs::create_directories(folder);
    for (const char* track : {"a.bin", "b.bin", "c.bin", "d.bin"})
        platform::write_file(folder / track, core::Bytes(2352 * 300, 0x5A));
    platform::write_text_file(folder / "disc.cue", text);
    return folder / "disc.cue";
}

TEST(Chd, RefusesLayoutsThatNoGdiCanBe) {
    SKIP_WHERE_THE_CHD_TOOL_CANNOT_RUN();
    const std::string track1 = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    const std::string track3 = "FILE \"c.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n";
    const struct {
        const char* name;
        std::string cue;
        std::string refusal;
    } cases[] = {
        {"one-track", track1, refusal::NOT_THREE_TRACKS},
        {"four-tracks",
         track1 + "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n" + track3 +
             "FILE \"d.bin\" BINARY\n  TRACK 04 AUDIO\n    INDEX 01 00:00:00\n",
         refusal::NOT_THREE_TRACKS},
        {"pregap",
         track1 + "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n" + track3,
         refusal::PREGAP + std::string("2.")},
        {"mode2", track1 + "FILE \"b.bin\" BINARY\n  TRACK 02 MODE2/2336\n    INDEX 01 00:00:00\n" + track3,
         refusal::TRACK_TYPE + std::string("2.")},
    };
    for (const auto& c : cases) {
        const fs::path chd = make_cd(cue_sheet(c.name, c.cue), std::string(c.name) + ".chd", "cdzl");
        EXPECT_EQ(refused(chd), c.refusal) << c.name;
    }
}

TEST(Chd, RefusesAChdThatHoldsNoDisc) {
    SKIP_WHERE_THE_CHD_TOOL_CANNOT_RUN();
    const fs::path raw = chd_folder() / "raw.bin";
    platform::write_file(raw, core::Bytes(65536, 0x11));
    const fs::path chd = chd_folder() / "raw.chd";
    chdman({"createraw", "-i", raw.string(), "-o", chd.string(), "-hs", "4096", "-us", "512"});
    EXPECT_EQ(refused(chd), refusal::NOT_A_DISC);
}

// A copy of the deflate CHD with `change` made to its bytes.
fs::path changed_chd(const std::string& name, const std::function<void(core::Bytes&)>& change) {
    core::Bytes bytes = platform::read_file(release_chd("cdzl"));
    change(bytes);
    const fs::path chd = chd_folder() / name;
    platform::write_file(chd, bytes);
    return chd;
}

// The big-endian 64-bit field at `offset` of a CHD's header.
std::uint64_t header_field(const core::Bytes& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes.at(offset + i);
    return value;
}

TEST(Chd, RefusesADamagedOrTruncatedChdWithTheLibrarysText) {
    constexpr std::size_t HEADER_BYTES = 124;  // of a version 5 CHD
    constexpr std::size_t MAP_OFFSET = 40;     // where the hunk map lies; the tool writes it after the hunks
    EXPECT_EQ(refused(changed_chd("truncated.chd", [](core::Bytes& b) { b.resize(b.size() / 2); })).substr(0, 34),
              std::string(refusal::DAMAGED).substr(0, 34));
    EXPECT_EQ(refused(changed_chd("header-only.chd", [](core::Bytes& b) { b.resize(HEADER_BYTES); })).substr(0, 34),
              std::string(refusal::DAMAGED).substr(0, 34));
    EXPECT_EQ(refused(changed_chd("bad-hunk.chd",
                                  [](core::Bytes& b) {
                                      // Bytes amid the compressed hunks, well past the track metadata.
                                      const std::size_t middle = header_field(b, MAP_OFFSET) / 2;
                                      for (std::size_t i = middle; i < middle + 64; ++i) b[i] ^= 0xA5;
                                  })),
              refusal::CHECKSUM);
}

// The release's CHD rewritten with hunks of zeros (the first one stored,
// every other one the same as it) after `change`: its tracks pass the check of
// their sizes, so that the view reads its hunks, or meets what `change` did
// before.
core::Bytes crafted_release(const std::function<void(fixtures::crafted::Chd&)>& change) {
    static const fixtures::crafted::Chd layout = [] {
        fixtures::crafted::Chd chd = fixtures::crafted::layout_of(release_chd("cdzl"));
        chd.codec = CHD_CODEC_ZSTD;
        chd.hunks = fixtures::crafted::zero_hunks(chd);
        return chd;
    }();
    fixtures::crafted::Chd chd = layout;
    change(chd);
    return fixtures::crafted::file_bytes(chd);
}

// A Zstandard frame that states a 2 GiB window, more than a decoder allows
// unless told to, around `data` as one raw block.
core::Bytes zstd_frame_with_a_huge_window(core::ByteView data) {
    core::Bytes frame = {0x28, 0xB5, 0x2F, 0xFD};  // the frame's magic number, little-endian
    frame.push_back(0x00);                         // no content size, one segment or checksum
    frame.push_back(21 << 3);                      // window 2^(10 + 21) bytes
    const std::uint32_t last_raw_block = 1 | std::uint32_t(data.size()) << 3;
    for (int i = 0; i < 3; ++i) frame.push_back(std::uint8_t(last_raw_block >> (8 * i)));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

// The first track's metadata with the number after `key` replaced by `value`.
void set_in_first_track(fixtures::crafted::Chd& chd, const std::string& key, const std::string& value) {
    std::string text(chd.metadata.at(0).value.begin(), chd.metadata.at(0).value.end());
    const std::size_t start = text.find(key) + key.size();
    text.replace(start, text.find(' ', start) - start, value);
    chd.metadata[0].value.assign(text.begin(), text.end());
}

// `chd` followed by zeros up to `size` bytes.
core::Bytes padded(core::Bytes chd, std::size_t size) {
    chd.resize(std::max(chd.size(), size));
    return chd;
}

// A CHD whose compressed map states `length` bytes, in a file large enough
// that the length could be true.
core::Bytes with_map_length(core::Bytes chd, std::uint32_t length) {
    constexpr std::size_t MAP_OFFSET_AT = 40;
    std::uint64_t map = 0;
    for (std::size_t i = 0; i < 8; ++i) map = map << 8 | chd.at(MAP_OFFSET_AT + i);
    for (std::size_t i = 0; i < 4; ++i) chd.at(map + i) = std::uint8_t(length >> (8 * (3 - i)));
    chd.resize(map + 2 * std::size_t(length));
    return chd;
}

// CHDs a stranger could make: each is refused with one sentence, in a check
// and in a patch alike, before the library follows a reference for ever or
// allocates what the file states; nothing is left in the output's folder.
TEST(Chd, RefusesHostileChdsWithOneSentenceAndLeavesNothing) {
    using namespace fixtures::crafted;
    constexpr std::uint32_t FRAME_BYTES = 2448;
    const std::string invalid_data = refusal::DAMAGED + std::string("invalid data.");
    const auto hunk_to = [](std::uint8_t type, std::uint64_t reference) { return Hunk{type, {}, 0, reference}; };
    const struct {
        const char* name;
        core::Bytes bytes;
        std::string refusal;
    } cases[] = {
        // A hunk "the same as" itself, a later hunk, or the other hunk of a cycle.
        {"self-reference", crafted_release([&](Chd& c) { c.hunks[0] = hunk_to(SELF, 0); }), invalid_data},
        {"later-reference", crafted_release([&](Chd& c) { c.hunks[0] = hunk_to(SELF, 1); }), invalid_data},
        {"cycle", crafted_release([&](Chd& c) { c.hunks[1] = hunk_to(SELF, 2), c.hunks[2] = hunk_to(SELF, 1); }),
         invalid_data},
        {"v4-self-reference", crafted_release([&](Chd& c) { c.version = 4, c.hunks[0] = hunk_to(SELF, 0); }),
         invalid_data},
        // What only a parent CHD holds.
        {"parent-hunk", crafted_release([&](Chd& c) { c.hunks[1] = hunk_to(PARENT, 8); }), refusal::NEEDS_PARENT},
        {"v4-parent-hunk", crafted_release([&](Chd& c) { c.version = 4, c.hunks[1] = hunk_to(PARENT, 0); }),
         refusal::NEEDS_PARENT},
        {"parent-digest", crafted_release([](Chd& c) { c.parent_sha1[0] = 1; }), refusal::NEEDS_PARENT},
        // Sizes the library would allocate before it reads anything more.
        // The library itself refuses more hunks than 8 a byte of the file, so the file is that large.
        {"million-hunks",
         padded(crafted_release([](Chd& c) { c.logical_bytes = 1'000'000ULL * c.hunk_bytes; }), 1'000'000 / 8),
         refusal::TOO_MANY_HUNKS},
        {"huge-hunks", crafted_release([](Chd& c) { c.hunk_bytes = FRAME_BYTES * 54'000; }), refusal::HUNKS_TOO_LARGE},
        {"100-mib-hunk", crafted_release([](Chd& c) { c.hunk_bytes = 100 << 20; }), refusal::NOT_A_DISC},
        {"huge-map", with_map_length(crafted_release([](Chd&) {}), 4 << 20),
         refusal::DAMAGED + std::string("invalid file.")},
        // The frames of a track and its padding, past 32 bits.
        {"frames-wrap", crafted_release([](Chd& c) { set_in_first_track(c, "FRAMES:", "4294967295"); }),
         refusal::DAMAGED + std::string("invalid metadata.")},
        // What the patcher does not unpack.
        {"version-6", crafted_release([](Chd& c) { c.version = 6; }), refusal::UNSUPPORTED},
        {"unknown-codec", crafted_release([](Chd& c) { c.codec = CHD_MAKE_TAG('a', 'b', 'c', 'd'); }),
         refusal::UNSUPPORTED},
        {"zstd-window", crafted_release([](Chd& c) {
             const core::Bytes zeros(c.hunk_bytes, 0);
             c.hunks[0] =
                 Hunk{FIRST_CODEC, zstd_frame_with_a_huge_window(core::ByteView(zeros).first(16)), crc16(zeros), 0};
         }),
         refusal::UNSUPPORTED},
        // No CHD at all.
        {"zip", core::bytes_of("PK\x03\x04 an archive renamed"), refusal::NOT_A_CHD},
        {"empty", {}, refusal::NOT_A_CHD},
        {"spaces", core::Bytes(4096, 0x20), refusal::NOT_A_CHD},
    };
    test_kit::ScratchFolder folder;
    for (const auto& c : cases) {
        const fs::path chd = folder / (std::string(c.name) + ".chd");
        platform::write_file(chd, c.bytes);
        EXPECT_EQ(refused(chd), c.refusal) << c.name;
        test_kit::ScratchFolder output;
        EXPECT_EQ(failure_of([&] { patch_disc::apply(chd, output / "out", release().package, identity()); }), c.refusal)
            << c.name;
        EXPECT_TRUE(fs::is_empty(output.path())) << c.name;
    }
}

TEST(Chd, CancellingAtAnyBlockLeavesNothingBehind) {
    const fs::path chd = release_chd("cdzl");
    test_kit::ScratchFolder folder;
    for (const bool patch : {false, true}) {
        const auto run = [&](const core::CancelFlag* cancel) {
            if (patch)
                patch_disc::apply(chd, folder / "out", release().package, identity(), {}, cancel, "gdi");
            else
                patch_disc::validate(chd, release().package, identity(), {}, cancel);
        };
        TrippingCancel never(1'000'000);
        run(&never);
        fs::remove_all(folder / "out");
        for (long k = 1; k < never.tests(); ++k) {
            TrippingCancel cancel(k);
            EXPECT_EQ(failure_of([&] { run(&cancel); }), core::CancelledError::MESSAGE) << patch << " at " << k;
            EXPECT_TRUE(fs::is_empty(folder.path())) << patch << " at " << k;
        }
    }
}

}  // namespace
