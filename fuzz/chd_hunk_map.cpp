// Fuzzes the hunk map behind the CHD view: each input is a list of map
// entries (a type and the hunk or unit it refers to) for a small three-track
// GD-ROM CHD that is otherwise well formed, written as version 5 or 4. Every
// hunk is read, so every reference the map can state is followed: to itself,
// to a later hunk, into a cycle, to a parent that is not there.
#include <string>

#include "chd_reading.hpp"
#include "crafted_chd.hpp"

namespace {

constexpr std::uint32_t FRAME_BYTES = 2448;
constexpr std::uint32_t FRAMES_PER_HUNK = 8;
constexpr std::size_t MAX_HUNKS = 64;
constexpr std::size_t ENTRY_BYTES = 3;                  // type, then a 16-bit reference
constexpr std::uint8_t TYPES = 16;                      // what the map's 4-bit codes can name
constexpr std::uint32_t GD_ROM_TRACK_TAG = 0x43484744;  // "CHGD"

// Three tracks over `frames` frames, each a whole number of the tracks' padding.
std::vector<fixtures::crafted::Metadata> three_tracks(std::uint32_t frames) {
    const std::uint32_t each = frames / 3 / 4 * 4;
    std::vector<fixtures::crafted::Metadata> tracks;
    for (int n = 1; n <= 3; ++n) {
        const std::string text = "TRACK:" + std::to_string(n) + (n == 2 ? " TYPE:AUDIO" : " TYPE:MODE1_RAW") +
                                 " SUBTYPE:NONE FRAMES:" + std::to_string(each) +
                                 " PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
        tracks.push_back({GD_ROM_TRACK_TAG, 1, core::Bytes(text.begin(), text.end() + 1)});
    }
    return tracks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fixtures::crafted;
    if (size < 1 + ENTRY_BYTES) return 0;
    Chd chd;
    chd.version = data[0] % 2 ? 4 : 5;
    chd.codec = ZSTD_CODEC;
    chd.hunk_bytes = FRAME_BYTES * FRAMES_PER_HUNK;
    chd.unit_bytes = FRAME_BYTES;
    const core::Bytes zeros(chd.hunk_bytes, 0);
    for (std::size_t at = 1; at + ENTRY_BYTES <= size && chd.hunks.size() < MAX_HUNKS; at += ENTRY_BYTES) {
        std::uint8_t type = data[at] % TYPES;
        const std::uint64_t reference = std::uint64_t(data[at + 1]) << 8 | data[at + 2];
        // A version 4 map knows stored hunks and references only.
        if (chd.version == 4 && type != SELF && type != PARENT) type = STORED;
        Hunk hunk{type, {}, crc16(zeros), reference};
        if (type == STORED) hunk.data = zeros;
        // A "compressed" hunk holds the entry's own bytes, which no codec takes.
        if (type <= 3) hunk.data.assign(data + at, data + at + ENTRY_BYTES);
        chd.hunks.push_back(std::move(hunk));
    }
    chd.logical_bytes = std::uint64_t(chd.hunks.size()) * chd.hunk_bytes;
    chd.metadata = three_tracks(std::uint32_t(chd.hunks.size()) * FRAMES_PER_HUNK);
    fuzz::read_chd(file_bytes(chd));
    return 0;
}
