// The CD codecs of a CHD: a hunk of frames split into its sectors and its
// subcode, each part compressed on its own: the sectors with LZMA (cdlz),
// Deflate (cdzl) or, for audio, FLAC (cdfl), the subcode with Deflate. A data
// sector whose sync and parity the reader can rebuild is stored with them
// cleared (cdlz and cdzl).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.hpp"

namespace chd_image {

enum class CdCodec : std::uint32_t {
    cdlz = 0x63646C7A,  // "cdlz"
    cdzl = 0x63647A6C,  // "cdzl"
    cdfl = 0x6364666C,  // "cdfl"
};

// The codecs in the order the header lists them; a hunk's type is its codec's place here.
inline constexpr std::array<CdCodec, 3> CD_CODECS = {CdCodec::cdlz, CdCodec::cdzl, CdCodec::cdfl};

// Whether `codec` is worth trying on a hunk: FLAC only where audio is.
constexpr bool suits(CdCodec codec, bool holds_audio) {
    return codec != CdCodec::cdfl || holds_audio;
}

// A hunk of frames split for the codecs.
struct CdHunk {
    core::ByteView frames;  // the hunk as read
    std::size_t bytes = 0;  // of the hunk
    core::Bytes rebuilt;    // a bit per frame, first frame lowest: its sync and parity are cleared
    core::Bytes sectors;
    core::Bytes subcode;
};

CdHunk split_cd_hunk(core::ByteView hunk);

// Clears the sync and the P and Q parity of a raw `sector` when a reader
// rebuilds exactly those bytes: the standard sync, and the parity as it
// computes it (with a zero header in Mode 2). Returns whether it did.
bool clear_rebuildable_fields(std::span<std::uint8_t> sector);

// The hunk compressed with `codec`, or nothing when it would not be smaller than the hunk itself.
std::optional<core::Bytes> compress_cd_hunk(CdCodec codec, const CdHunk& hunk);

}  // namespace chd_image
