// The CD codecs of a CHD: a hunk of frames split into its sectors and its
// subcode, each part compressed on its own: the sectors with LZMA (cdlz) or
// Deflate (cdzl), the subcode with Deflate.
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
};

// The codecs in the order the header lists them; a hunk's type is its codec's place here.
inline constexpr std::array<CdCodec, 2> CD_CODECS = {CdCodec::cdlz, CdCodec::cdzl};

// One hunk of frames compressed with `codec`, or nothing when it would not be
// smaller than the hunk itself.
std::optional<core::Bytes> compress_cd_hunk(CdCodec codec, core::ByteView hunk);

}  // namespace chd_image
