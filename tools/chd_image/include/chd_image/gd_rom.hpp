// Writing a GD-ROM as a CHD (version 5): its tracks as CD frames of 2,352
// bytes of sector and 96 of subcode, in hunks of 8 frames, each hunk stored
// as a copy of an earlier identical one, compressed with the CD codec that
// makes it smallest, or as it is. The metadata is the GD-ROM track list that
// the CHD tools write for a GDI.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cancel.hpp"

namespace chd_image {

enum class TrackType {
    mode1,      // 2,048-byte sectors of user data, at the start of each frame
    mode1_raw,  // whole 2,352-byte Mode 1 sectors
    audio,      // 2,352 bytes of 16-bit stereo samples, little-endian in the track file
};

struct GdRomTrack {
    TrackType type = TrackType::mode1;
    std::filesystem::path file;  // the track's sectors, one after the other
    std::uint64_t frames = 0;    // the sectors the file holds
    std::uint64_t gap = 0;       // blank frames after them, up to the next track
    std::string message;         // what progress says while the track is written
};

// Writes `tracks` as the new CHD `target`, reporting each track's message as
// it begins with its share of the whole, and testing `cancel` before every
// hunk is read (at most one batch of 32 hunks is compressed after it). The
// file is written behind: its final digest flushes it.
void write_gd_rom(const std::vector<GdRomTrack>& tracks, const std::filesystem::path& target,
                  const core::Progress& progress = {}, const core::CancelFlag* cancel = nullptr);

}  // namespace chd_image
