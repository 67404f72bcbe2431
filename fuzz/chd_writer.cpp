// Fuzzes the CHD writer with the disc content a player's image can hold: the
// input becomes a raw data track, an audio track and a cooked data track
// (its first bytes choose their lengths and gaps; a raw sector can be given
// its sync and parity, so that the writer clears them), and libchdr must read
// every frame back exactly as written, through every codec the writer chose.
#include <libchdr/chd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cd_sector/sector_codec.hpp"
#include "chd_image/gd_rom.hpp"
#include "platform/file.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

using chd_image::GdRomTrack;
using chd_image::TrackType;

constexpr std::size_t RAW_SECTOR = 2352;
constexpr std::size_t COOKED_SECTOR = 2048;
constexpr std::size_t FRAME = 2448;
constexpr std::size_t SETTINGS = 6;  // three lengths' shares, two gaps, which raw sectors get parity
constexpr std::size_t MAX_GAP = 40;  // frames: more than one hunk of blank frames
constexpr std::array<std::uint8_t, 12> SYNC = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Gives every raw sector whose index has its bit set in `mask` the standard
// sync and the parity a reader computes for its header's mode.
void add_parity(core::Bytes& raw, std::uint8_t mask) {
    for (std::size_t s = 0; s * RAW_SECTOR < raw.size(); ++s) {
        if (!(mask >> (s % 8) & 1)) continue;
        std::uint8_t* sector = raw.data() + s * RAW_SECTOR;
        std::copy(SYNC.begin(), SYNC.end(), sector);
        std::array<std::uint8_t, cd_sector::PARITY_BLOCK_BYTES> block;
        std::copy_n(sector + SYNC.size(), block.size(), block.begin());
        if (block[3] == 2) std::fill_n(block.begin(), cd_sector::HEADER_BYTES, 0);
        cd_sector::write_parity(block);
        std::copy(block.begin() + cd_sector::PARITY_AT, block.end(), sector + SYNC.size() + cd_sector::PARITY_AT);
    }
}

struct ChdCloser {
    void operator()(chd_file* chd) const { chd_close(chd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < SETTINGS) return 0;
    const std::span<const std::uint8_t> content(data + SETTINGS, size - SETTINGS);
    // Each track takes its share of the content, in whole sectors, at least one.
    const std::array<std::size_t, 3> sector_bytes = {RAW_SECTOR, RAW_SECTOR, COOKED_SECTOR};
    const std::array<TrackType, 3> types = {TrackType::mode1_raw, TrackType::audio, TrackType::mode1};
    const std::size_t shares = std::size_t(data[0]) + data[1] + data[2] + 3;
    test_kit::ScratchFolder folder("dudedozezo-fuzz-chd-writer-");
    std::vector<GdRomTrack> tracks;
    std::vector<core::Bytes> files;
    std::size_t taken = 0;
    for (std::size_t t = 0; t < 3; ++t) {
        const std::size_t share = content.size() * (std::size_t(data[t]) + 1) / shares;
        core::Bytes bytes(std::max<std::size_t>(1, share / sector_bytes[t]) * sector_bytes[t], 0);
        const std::size_t copied = std::min(bytes.size(), content.size() - taken);
        std::copy_n(content.begin() + std::ptrdiff_t(taken), copied, bytes.begin());
        taken += copied;
        if (types[t] == TrackType::mode1_raw) add_parity(bytes, data[5]);
        const std::string name = "track0" + std::to_string(t + 1) + ".bin";
        platform::write_file(folder / name, bytes);
        const std::uint64_t gap = t < 2 ? data[3 + t] % MAX_GAP : 0;
        tracks.push_back({types[t], folder / name, bytes.size() / sector_bytes[t], gap, {}});
        files.push_back(std::move(bytes));
    }
    chd_image::write_gd_rom(tracks, folder / "disc.chd");

    chd_file* opened = nullptr;
    if (chd_open((folder / "disc.chd").string().c_str(), CHD_OPEN_READ, nullptr, &opened) != CHDERR_NONE) abort();
    const std::unique_ptr<chd_file, ChdCloser> chd(opened);
    const chd_header& header = *chd_get_header(opened);
    core::Bytes hunk(header.hunkbytes);
    std::uint32_t next_hunk = 0;
    std::size_t frame_in_hunk = header.hunkbytes / FRAME;
    for (std::size_t t = 0; t < 3; ++t) {
        const std::uint64_t frames = (tracks[t].frames + tracks[t].gap + 3) / 4 * 4;
        for (std::uint64_t f = 0; f < frames; ++f) {
            if (frame_in_hunk == header.hunkbytes / FRAME) {
                if (chd_read(opened, next_hunk++, hunk.data()) != CHDERR_NONE) abort();
                frame_in_hunk = 0;
            }
            core::Bytes want(FRAME, 0);
            if (f < tracks[t].frames)
                std::copy_n(files[t].begin() + std::ptrdiff_t(f * sector_bytes[t]), sector_bytes[t], want.begin());
            if (types[t] == TrackType::audio)
                for (std::size_t b = 0; b < RAW_SECTOR; b += 2) std::swap(want[b], want[b + 1]);
            if (!std::equal(want.begin(), want.end(), hunk.begin() + std::ptrdiff_t(frame_in_hunk * FRAME))) abort();
            ++frame_in_hunk;
        }
    }
    if (next_hunk != header.hunkcount) abort();
    return 0;
}
