// Pieces shared by the image check and output assembly.
#pragma once

#include <filesystem>
#include <string>

#include "patch_disc/gdi.hpp"

namespace patch_disc {

enum class ImageKind { gdi, cdi, unsupported };

// From the file name's extension, any letter case; a leading period is not one.
ImageKind image_kind(const std::filesystem::path& image);

// Per-track steps report 0, 100/3 and 200/3 for tracks 1 to 3.
inline double track_percent(int n) { return (n - 1) * 100.0 / 3.0; }

// A track record's file, which always lies in the descriptor's own folder.
inline std::filesystem::path track_file(const std::filesystem::path& descriptor, const TrackRecord& record) {
    return descriptor.parent_path() / record.name;
}

// "track01.bin" to "track03.bin": the output's name for the n-th track.
inline std::string output_track_name(int n) { return "track0" + std::to_string(n) + ".bin"; }

}  // namespace patch_disc
