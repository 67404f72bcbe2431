// A disc kept as a CHD (compressed hunks of CD frames, as emulators keep
// them): its tracks, read through libchdr, presented as a disc listed track
// by track, each track a file, as a GDI descriptor lists them. Each track is decompressed once, hashed as it is written
// into a folder, as an archive's members are.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/cancel.hpp"
#include "image_view.hpp"

namespace patch_disc {

// The refusals of a CHD, each one whole or followed by what it names and a period.
namespace chd_refusal {
inline constexpr const char* NOT_A_CHD = "The file is not a CHD image; select a CHD made from the disc, or its GDI.";
// Followed by the library's own text.
inline constexpr const char* DAMAGED = "The CHD is damaged or incomplete: ";
inline constexpr const char* CHECKSUM = "The CHD is damaged: its data fails its checksums.";
inline constexpr const char* NEEDS_PARENT =
    "The CHD holds only its differences from another CHD; select a CHD made from the whole disc.";
inline constexpr const char* UNSUPPORTED =
    "The CHD is packed in a way the patcher does not unpack; extract it to a GDI and select the GDI.";
inline constexpr const char* NOT_A_DISC = "The CHD holds no CD or GD-ROM image; select a CHD made from the disc.";
inline constexpr const char* HUNKS_TOO_LARGE =
    "The CHD states blocks larger than a disc's CHD has, so it cannot be the supported disc.";
inline constexpr const char* TOO_MANY_HUNKS =
    "The CHD states more frames than a disc holds, so it cannot be the supported disc.";
inline constexpr const char* NOT_THREE_TRACKS =
    "The CHD does not hold three tracks, so it cannot be the supported three-track GDI.";
// Followed by the track's number.
inline constexpr const char* PREGAP = "The CHD stores a pregap that a GDI track cannot have, in track ";
inline constexpr const char* TRACK_TYPE = "The CHD holds a track of a type that a GDI cannot have, track ";
}  // namespace chd_refusal

// Opens the CHD at `image` and reads its track list; refuses a CHD that is
// damaged, holds no CD, or whose tracks a three-track GDI cannot be. Its
// header is checked before the library allocates anything it states: the
// block size and the block count are bounded by what a disc's CHD can have.
std::unique_ptr<ImageView> open_chd_view(const std::filesystem::path& image, const core::CancelFlag* cancel);

}  // namespace patch_disc
