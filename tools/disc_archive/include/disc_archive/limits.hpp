// What an archive may ask of the patcher. A disc release is one image with at
// most a few tracks and notes beside it; the archive's own headers are read
// against these limits before libarchive is given the archive, so that no
// count or size an uploader writes there decides what the patcher allocates.
#pragma once

#include <cstdint>

namespace disc_archive {

inline constexpr std::uint64_t MIB = 1'048'576;

// Members listed: files, folders and links together.
inline constexpr std::uint64_t MEMBER_LIMIT = 10'000;
// The members' names together, as the archive stores them (UTF-16 in 7z).
inline constexpr std::uint64_t NAME_BYTES_LIMIT = 1 * MIB;
// A 7z archive's header once unpacked: the names, and a few dozen bytes of
// sizes, times and attributes for every member.
inline constexpr std::uint64_t HEADER_LIMIT = 2 * NAME_BYTES_LIMIT + MEMBER_LIMIT * 128;
// What the decoders of one compressed block may hold: an LZMA or LZMA2
// dictionary, a PPMd model, and the side streams of the executable filter
// (BCJ2) together. 7-Zip's largest preset, Ultra, writes a 64 MiB dictionary;
// the rest is room for what that preset adds beside it.
inline constexpr std::uint64_t DECODER_MEMORY_LIMIT = 80 * MIB;

}  // namespace disc_archive
