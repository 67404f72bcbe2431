// A disc as an image view holds it, whatever contains it: what a format reads
// to tell whether it may be the release, and where each part's bytes lie in
// the view. A GDI descriptor, an archive's GDI and a CHD's track list all
// give the same value; the format is chosen by its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace patch_disc {

enum class DiscKind {
    track_list,  // listed track by track, each track's bytes in a file of its own
    cdi_image,   // held whole in one CDI image file, which lists its own tracks
};

// A number as the disc states it: absent when it is too large to hold, which
// then matches nothing the release expects.
using DiscNumber = std::optional<std::int64_t>;

struct DiscTrack {
    DiscNumber number = 0;
    DiscNumber start = 0;  // its first sector's address
    int control = 0;       // 4 for data, 0 for audio
    int sector_bytes = 0;  // bytes of each sector as its file holds them
    std::string file;      // the view's name for the file that holds its bytes
    bool operator==(const DiscTrack&) const = default;
};

struct DiscLayout {
    DiscKind kind = DiscKind::track_list;
    std::vector<DiscTrack> tracks;  // for a track list, in disc order
    std::string image;              // for a CDI image, the view's name for that file
    bool operator==(const DiscLayout&) const = default;
};

}  // namespace patch_disc
