// The CHD file: the patched disc's tracks, staged beside the output, written
// as one GD-ROM CHD (disc.chd), which emulators read as the disc itself. Its
// digest puts it on storage, reading each stretch back once it is there.
#include <string>

#include "chd_image/gd_rom.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "image_writer.hpp"
#include "platform/file.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr const char* CHD_FILE = "disc.chd";
constexpr int AUDIO_CONTROL = 0;
constexpr int COOKED_SECTOR_BYTES = 2048;

chd_image::TrackType type_of(const DiscTrack& track) {
    if (track.control == AUDIO_CONTROL) return chd_image::TrackType::audio;
    return track.sector_bytes == COOKED_SECTOR_BYTES ? chd_image::TrackType::mode1 : chd_image::TrackType::mode1_raw;
}

// Each track with its frames and the blank frames up to the next track's start.
std::vector<chd_image::GdRomTrack> gd_rom_tracks(const DiscLayout& disc, const fs::path& staged) {
    std::vector<chd_image::GdRomTrack> tracks;
    const std::size_t count = disc.tracks.size();
    for (std::size_t i = 0; i < count; ++i) {
        const DiscTrack& track = disc.tracks[i];
        const fs::path file = staged / track.file;
        const std::uint64_t frames = platform::file_size(file) / std::uint64_t(track.sector_bytes);
        std::uint64_t gap = 0;
        if (i + 1 < count) {
            const std::int64_t span = *disc.tracks[i + 1].start - *track.start;
            if (span < 0 || std::uint64_t(span) < frames) throw core::Failure("Unsupported track layout.");
            gap = std::uint64_t(span) - frames;
        }
        tracks.push_back({type_of(track), file, frames, gap,
                          "Compressing track " + std::to_string(i + 1) + " of " + std::to_string(count) + "\u2026"});
    }
    return tracks;
}

class ChdFileWriter final : public ImageWriter {
public:
    std::string_view form() const override { return "chd"; }
    std::string_view label() const override { return "CHD file"; }
    bool writes(DiscKind kind) const override { return kind == DiscKind::track_list; }
    bool stages_in_output() const override { return false; }

    BuiltImage write(const WriteJob& job) const override {
        const fs::path target = job.output / CHD_FILE;
        chd_image::write_gd_rom(gd_rom_tracks(job.patched.disc, job.staged), target, job.progress, job.cancel);
        core::report(job.progress, "Verifying output CHD\u2026", 100);
        return {{{CHD_FILE, core::digest_on_storage(target, job.cancel)}}, CHD_FILE};
    }
};

}  // namespace

const ImageWriter& chd_file_writer() {
    static const ChdFileWriter writer;
    return writer;
}

}  // namespace patch_disc
