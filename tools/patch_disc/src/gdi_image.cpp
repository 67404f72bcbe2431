// The GDI release: a disc listed track by track (a descriptor and three track
// files, or a CHD's tracks). Its check matches every track with the manifest's
// expected tracks; its patched disc is a byte copy of the tracks with the
// patched executable packed into the data track, the last, by the boot-track packer.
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

constexpr std::int64_t SECTOR_BYTES = 2048;  // the data track's sectors, where the executable lies

std::string numbered(const char* step, std::size_t n, std::size_t count) {
    return step + std::to_string(n) + " of " + std::to_string(count) + "\u2026";
}

// "track01.bin" to "track03.bin": the output's name for the n-th track.
std::string output_track_name(std::size_t n) {
    return "track0" + std::to_string(n) + ".bin";
}

std::string damaged(std::size_t n) {
    return "Unsupported or damaged track " + std::to_string(n) + ".";
}

bool track_matches(const DiscTrack& track, const core::ExpectedTrack& expected) {
    return track.number == expected.number.get() && track.start == expected.lba.get() &&
           track.control == expected.control.get() && track.sector_bytes == expected.sector.get();
}

// The expected size, which no track of a negative size matches.
std::optional<std::uint64_t> expected_size(const core::ExpectedTrack& expected) {
    const std::int64_t size = expected.size.get();
    if (size < 0) return std::nullopt;
    return std::uint64_t(size);
}

// The original executable as the data track holds it, or as much of it as the
// file has: a short read is refused later by its size. A position before the
// track or past its end yields nothing.
core::Bytes read_original_executable(const ImageView& image, const std::string& track_file, std::int64_t original_lba,
                                     std::int64_t track_lba, std::int64_t executable_size) {
    std::int64_t sectors = 0;
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(original_lba, track_lba, &sectors) ||
        __builtin_mul_overflow(sectors, SECTOR_BYTES, &offset) || offset < 0 || executable_size <= 0)
        return {};
    return image.read(track_file, std::uint64_t(offset), std::uint64_t(executable_size));
}

// The manifest's tracks, which must be as many as the disc's.
const std::vector<core::ExpectedTrack>& expected_tracks(const core::Manifest& manifest, const DiscLayout& disc) {
    const std::vector<core::ExpectedTrack>& expected = manifest.tracks();
    if (expected.empty() || expected.size() != disc.tracks.size()) throw core::Failure("Unsupported track layout.");
    return expected;
}

class GdiImage final : public ImageFormat {
public:
    DiscKind reads() const override { return DiscKind::track_list; }
    std::string_view verified_suffix() const override { return ""; }
    std::string_view output_form() const override { return "gdi"; }

    ImageLayout layout(DiscLayout disc, const core::Manifest& manifest, const core::ReleaseIdentity&) const override {
        ImageLayout layout;
        layout.disc = std::move(disc);
        const std::vector<core::ExpectedTrack>& expected = expected_tracks(manifest, layout.disc);
        const std::size_t count = expected.size();
        for (std::size_t n = 1; n <= count; ++n) {
            const core::ExpectedTrack& track = expected[n - 1];
            layout.files.push_back({.name = layout.disc.tracks[n - 1].file,
                                    .output = output_track_name(n),
                                    .ruled_out = !track_matches(layout.disc.tracks[n - 1], track),
                                    .size = expected_size(track),
                                    .sha256 = track.sha256.get(),
                                    .checking = numbered("Checking track ", n, count),
                                    .copying = numbered("Copying track ", n, count),
                                    .refusal = damaged(n)});
        }
        return layout;
    }

    core::Bytes original(const ImageView& image, const ImageLayout& layout,
                         const core::Manifest& manifest) const override {
        // The data track is the last; its record has matched its expected one, so its start is present.
        const DiscTrack& data = layout.disc.tracks.back();
        return read_original_executable(image, data.file, manifest.original_lba(), *data.start,
                                        manifest.executable_size());
    }

    PatchedDisc build(const BuildJob& job) const override {
        const std::vector<core::ExpectedTrack>& expected = job.checked.manifest.tracks();
        core::checkpoint(job.cancel);
        core::report(job.progress, "Applying verified patch\u2026", 0);
        PatchedDisc patched;
        patched.disc = job.layout.disc;
        for (std::size_t n = 1; n <= expected.size(); ++n) {
            const bool data = n == expected.size();
            patched.disc.tracks[n - 1].file = output_track_name(n);
            patched.files.push_back(
                {output_track_name(n), data ? std::nullopt : std::optional<std::string>(expected[n - 1].sha256.get())});
        }
        // The writer puts the track on storage with its digest.
        patched.record =
            gdi_image::pack(job.folder / patched.files.back().name, job.checked.executable, job.checked.manifest,
                            job.identity.supported_sha256, platform::Durability::buffered);
        return patched;
    }
};

}  // namespace

const ImageFormat& gdi_format() {
    static const GdiImage format;
    return format;
}

}  // namespace patch_disc
