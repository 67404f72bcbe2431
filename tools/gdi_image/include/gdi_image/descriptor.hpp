// The GDI descriptor: reading the supported three-track form and writing a fresh one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gdi_image {

// The refusal of a descriptor that is not the supported three-track form.
inline constexpr const char* UNSUPPORTED_GDI = "Expected the supported three-track Duded Ozezo GDI.";

// A number field of a track line. Any run of decimal digits is a valid field;
// one too large for 64 bits is held as absent, which matches no expected track.
using TrackNumber = std::optional<std::int64_t>;

struct TrackRecord {
    TrackNumber number = 0;
    TrackNumber lba = 0;
    int control = 0;
    int sector = 0;
    std::string name;  // UTF-8, relative to the descriptor's folder
    bool operator==(const TrackRecord&) const = default;
};

// Exactly three track records in file order, or a Failure.
std::vector<TrackRecord> parse_gdi(const std::filesystem::path& path);

// The same over a descriptor's bytes already read from `path` (which names it in messages).
std::vector<TrackRecord> parse_gdi_text(std::string_view bytes, const std::filesystem::path& path);

// The text of disc.gdi naming track01.bin to track03.bin, with host line ends,
// for records that the image check has matched (so every number is present).
std::string gdi_text(const std::vector<TrackRecord>& tracks);

}  // namespace gdi_image
