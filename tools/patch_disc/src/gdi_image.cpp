// The GDI release: a descriptor and three track files. Its check matches every
// track with the manifest's expected tracks; its output is a byte copy of the
// tracks with the patched executable packed into track 3 by the boot-track
// packer, and a fresh descriptor.
#include <optional>
#include <string>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "gdi_image/boot_track.hpp"
#include "image_format.hpp"
#include "platform/file.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr int TRACKS = 3;
constexpr std::int64_t SECTOR_BYTES = 2048;  // the data track's sectors, where the executable lies
constexpr const char* DESCRIPTOR_FILE = "disc.gdi";
constexpr const char* PATCHED_FILE = "patched.bin";  // the executable handed to the packer, outside the output
// A descriptor that must be decompressed is read into memory; three track
// lines are far smaller than this, and a larger one is not the supported descriptor.
constexpr std::uint64_t DESCRIPTOR_LIMIT = 65'536;

// Per-track steps report 0, 100/3 and 200/3 for tracks 1 to 3.
double track_percent(int n) {
    return (n - 1) * 100.0 / TRACKS;
}

std::string numbered(const char* step, int n) {
    return step + std::to_string(n) + " of 3\u2026";
}

// "track01.bin" to "track03.bin": the output's name for the n-th track.
std::string output_track_name(int n) {
    return "track0" + std::to_string(n) + ".bin";
}

std::string damaged(int n) {
    return "Unsupported or damaged track " + std::to_string(n) + ".";
}

bool record_matches(const gdi_image::TrackRecord& record, const core::ExpectedTrack& expected) {
    return record.number == expected.number.get() && record.lba == expected.lba.get() &&
           record.control == expected.control.get() && record.sector == expected.sector.get();
}

// The expected size, which no track of a negative size matches.
std::optional<std::uint64_t> expected_size(const core::ExpectedTrack& expected) {
    const std::int64_t size = expected.size.get();
    if (size < 0) return std::nullopt;
    return std::uint64_t(size);
}

// The original executable as track 3 holds it, or as much of it as the file
// has: a short read is refused later by its size. A position before the track
// or past its end yields nothing.
core::Bytes read_original_executable(const ImageView& image, const std::string& track3, std::int64_t original_lba,
                                     std::int64_t track_lba, std::int64_t executable_size) {
    std::int64_t sectors = 0;
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(original_lba, track_lba, &sectors) ||
        __builtin_mul_overflow(sectors, SECTOR_BYTES, &offset) || offset < 0 || executable_size <= 0)
        return {};
    return image.read(track3, std::uint64_t(offset), std::uint64_t(executable_size));
}

// The manifest's tracks, which must be as many as the descriptor's.
const std::vector<core::ExpectedTrack>& expected_tracks(const core::Manifest& manifest,
                                                        const std::vector<gdi_image::TrackRecord>& tracks) {
    const std::vector<core::ExpectedTrack>& expected = manifest.tracks();
    if (expected.size() != tracks.size()) throw core::Failure("Unsupported track layout.");
    return expected;
}

// The descriptor's track records: the descriptor is the file chosen as the image.
std::vector<gdi_image::TrackRecord> read_descriptor(const ImageView& image, const core::CancelFlag* cancel) {
    const std::string name = image.image_name();
    const std::optional<std::string> text = image.read_whole(name, DESCRIPTOR_LIMIT, cancel);
    if (!text) throw core::Failure(gdi_image::UNSUPPORTED_GDI);
    return gdi_image::parse_gdi_text(*text, image.shown_path(name));
}

class GdiImage final : public ImageFormat {
public:
    std::string_view extension() const override { return ".gdi"; }
    std::string_view verified_suffix() const override { return ""; }

    ImageLayout layout(const ImageView& image, const core::Manifest& manifest, const core::ReleaseIdentity&,
                       const core::CancelFlag* cancel) const override {
        ImageLayout layout;
        layout.tracks = read_descriptor(image, cancel);
        const std::vector<gdi_image::TrackRecord>& tracks = *layout.tracks;
        const std::vector<core::ExpectedTrack>& expected = expected_tracks(manifest, tracks);
        for (int n = 1; n <= TRACKS; ++n) {
            const core::ExpectedTrack& track = expected[n - 1];
            layout.files.push_back({.name = tracks[n - 1].name,
                                    .output = output_track_name(n),
                                    .ruled_out = !record_matches(tracks[n - 1], track),
                                    .size = expected_size(track),
                                    .sha256 = track.sha256.get(),
                                    .checking = numbered("Checking track ", n),
                                    .copying = numbered("Copying track ", n),
                                    .refusal = damaged(n)});
        }
        return layout;
    }

    core::Bytes original(const ImageView& image, const ImageLayout& layout,
                         const core::Manifest& manifest) const override {
        // Track 3's record has matched its expected one, so its LBA is present.
        const gdi_image::TrackRecord& track3 = layout.tracks->at(2);
        return read_original_executable(image, track3.name, manifest.original_lba(), *track3.lba,
                                        manifest.executable_size());
    }

    BuiltImage build(const BuildJob& job) const override {
        const std::vector<gdi_image::TrackRecord>& tracks = *job.checked.tracks;
        const std::vector<core::ExpectedTrack>& expected = job.checked.manifest.tracks();
        const fs::path disc = job.staging.disc();

        job.stage_files();
        if (read_descriptor(job.source, job.cancel) != tracks)
            throw core::Failure("Source descriptor changed while copying.");

        const fs::path patched = job.staging.path() / PATCHED_FILE;
        platform::write_file(patched, job.checked.executable, platform::File::Mode::create_new);
        core::checkpoint(job.cancel);
        core::report(job.progress, "Applying verified patch\u2026", 0);
        BuiltImage built;
        // Each track is put on storage by its digest below, which reads every
        // stretch back once it is there, so the reading goes on while the storage works.
        built.record = gdi_image::pack(disc / output_track_name(3), patched, job.checked.manifest,
                                       job.identity.supported_sha256, platform::Durability::buffered);
        // Flushed after the tracks: a journaling file system commits every
        // file's pending writes with it, and the tracks' digests would wait for that.
        platform::write_text_file(disc / DESCRIPTOR_FILE, gdi_image::gdi_text(tracks),
                                  platform::File::Mode::create_new);

        for (int n = 1; n <= TRACKS; ++n) {
            core::report(job.progress, numbered("Verifying output track ", n), track_percent(n));
            const std::string name = output_track_name(n);
            const std::string sha256 = core::digest_on_storage(disc / name, job.cancel);
            // Track 3 was just rewritten by the packer; only the untouched tracks have a known digest.
            if (n < TRACKS && sha256 != expected[n - 1].sha256.get())
                throw core::Failure("Unmodified track verification failed.");
            built.files.push_back({name, sha256});
        }
        platform::File(disc / DESCRIPTOR_FILE, platform::File::Mode::read_write).flush();
        built.descriptor = DESCRIPTOR_FILE;
        return built;
    }
};

}  // namespace

const ImageFormat& gdi_format() {
    static const GdiImage format;
    return format;
}

}  // namespace patch_disc
