// The GDI release: a descriptor and three track files. Its check matches every
// track with the manifest's expected tracks; its output is a byte copy of the
// tracks with the patched executable packed into track 3 by the boot-track
// packer, and a fresh descriptor.
#include <algorithm>
#include <optional>
#include <string>

#include "archived_image.hpp"
#include "copy.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "image_format.hpp"
#include "gdi_image/boot_track.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr int TRACKS = 3;
constexpr std::int64_t SECTOR_BYTES = 2048;  // the data track's sectors, where the executable lies
constexpr const char* DESCRIPTOR_FILE = "disc.gdi";
constexpr const char* PATCHED_FILE = "patched.bin";  // the executable handed to the packer, outside the output
// A descriptor in an archive is read into memory; three track lines are far
// smaller than this, and a larger member is not the supported descriptor.
constexpr std::uint64_t DESCRIPTOR_LIMIT = 65'536;

// Per-track steps report 0, 100/3 and 200/3 for tracks 1 to 3.
double track_percent(int n) { return (n - 1) * 100.0 / TRACKS; }

std::string numbered(const char* step, int n) { return step + std::to_string(n) + " of 3\u2026"; }

// A track record's file, which always lies in the descriptor's own folder.
fs::path track_file(const fs::path& descriptor, const gdi_image::TrackRecord& record) {
    return descriptor.parent_path() / record.name;
}

// "track01.bin" to "track03.bin": the output's name for the n-th track.
std::string output_track_name(int n) { return "track0" + std::to_string(n) + ".bin"; }

core::Failure damaged(int n) { return core::Failure("Unsupported or damaged track " + std::to_string(n) + "."); }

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

void check_track(int n, const gdi_image::TrackRecord& record, const core::ExpectedTrack& expected, const fs::path& file,
                 const core::CancelFlag* cancel) {
    // The cheap tests come first, so a wrong file is refused without being read.
    if (!record_matches(record, expected)) throw damaged(n);
    const auto size = expected_size(expected);
    if (!size || platform::file_size(file) != *size || core::digest(file, cancel) != expected.sha256.get())
        throw damaged(n);
}

// The original executable as track 3 holds it, or as much of it as the file
// has: a short read is refused later by its size. A position before the track
// or past its end yields nothing.
core::Bytes read_original_executable(const fs::path& track3, std::int64_t original_lba, std::int64_t track_lba,
                                     std::int64_t executable_size) {
    std::int64_t sectors = 0;
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(original_lba, track_lba, &sectors) ||
        __builtin_mul_overflow(sectors, SECTOR_BYTES, &offset) || offset < 0 || executable_size <= 0)
        return {};
    platform::File file(track3, platform::File::Mode::read);
    const std::uint64_t size = file.size();
    if (std::uint64_t(offset) >= size) return {};
    core::Bytes data(std::min<std::uint64_t>(std::uint64_t(executable_size), size - std::uint64_t(offset)));
    data.resize(file.read_at(std::uint64_t(offset), data));
    return data;
}

// The manifest's tracks, which must be as many as the descriptor's.
const std::vector<core::ExpectedTrack>& expected_tracks(const core::Manifest& manifest,
                                                         const std::vector<gdi_image::TrackRecord>& tracks) {
    const std::vector<core::ExpectedTrack>& expected = manifest.tracks();
    if (expected.size() != tracks.size()) throw core::Failure("Unsupported track layout.");
    return expected;
}

// The original executable in `track3`, whose record has matched its expected one, so its LBA is present.
core::Bytes original_of(const fs::path& track3, const std::vector<gdi_image::TrackRecord>& tracks,
                        const core::Manifest& manifest) {
    return read_original_executable(track3, manifest.original_lba(), *tracks[2].lba, manifest.executable_size());
}

class GdiImage final : public ImageFormat {
public:
    std::string_view extension() const override { return ".gdi"; }
    std::string_view verified_suffix() const override { return ""; }

    FoundImage check(const fs::path& descriptor, const core::Manifest& manifest, const core::ReleaseIdentity&,
                     const core::Progress& progress, const core::CancelFlag* cancel) const override {
        std::vector<gdi_image::TrackRecord> tracks = gdi_image::parse_gdi(descriptor);
        const std::vector<core::ExpectedTrack>& expected = expected_tracks(manifest, tracks);
        for (int n = 1; n <= TRACKS; ++n) {
            core::report(progress, numbered("Checking track ", n), track_percent(n));
            check_track(n, tracks[n - 1], expected[n - 1], track_file(descriptor, tracks[n - 1]), cancel);
        }
        core::Bytes original = original_of(track_file(descriptor, tracks[2]), tracks, manifest);
        return {std::move(tracks), std::move(original)};
    }

    std::uint64_t image_size(const fs::path&, const core::Manifest& manifest) const override {
        std::uint64_t total = 0;
        for (const core::ExpectedTrack& track : manifest.tracks()) {
            // The check has matched every size with a real file, so none is negative.
            const std::int64_t size = track.size.get();
            if (size < 0 || __builtin_add_overflow(total, std::uint64_t(size), &total)) return UINT64_MAX;
        }
        return total;
    }

    ExtractionPlan plan(const ArchivedImage& archive, const core::Manifest& manifest,
                        const core::CancelFlag* cancel) const override {
        const disc_archive::Member& descriptor = archive.member(archive.image());
        if (archive.size(archive.image()) > DESCRIPTOR_LIMIT) throw core::Failure(gdi_image::UNSUPPORTED_GDI);
        ExtractionPlan plan;
        plan.tracks = gdi_image::parse_gdi_text(archive.read(archive.image(), cancel),
                                     platform::utf8_path(disc_archive::shown_name(descriptor.name)));
        const std::vector<gdi_image::TrackRecord>& tracks = *plan.tracks;
        const std::vector<core::ExpectedTrack>& expected = expected_tracks(manifest, tracks);
        // Every track's cheap tests before any is decompressed; the digests follow the extraction.
        for (int n = 1; n <= TRACKS; ++n) {
            if (!record_matches(tracks[n - 1], expected[n - 1])) throw damaged(n);
            const std::size_t member = archive.beside(tracks[n - 1].name);
            const auto size = expected_size(expected[n - 1]);
            if (!size || archive.size(member) != *size) throw damaged(n);
            plan.files.push_back({member, output_track_name(n), numbered("Checking track ", n)});
            plan.size += archive.size(member);
        }
        return plan;
    }

    FoundImage check_extracted(const ExtractionPlan& plan, const fs::path& folder,
                               const std::vector<std::string>& sha256, const core::Manifest& manifest,
                               const core::ReleaseIdentity&) const override {
        const std::vector<core::ExpectedTrack>& expected = manifest.tracks();
        for (int n = 1; n <= TRACKS; ++n)
            if (sha256.at(n - 1) != expected[n - 1].sha256.get()) throw damaged(n);
        return {plan.tracks, original_of(folder / output_track_name(3), *plan.tracks, manifest)};
    }

    BuiltImage build(const BuildJob& job) const override {
        const std::vector<gdi_image::TrackRecord>& tracks = *job.checked.tracks;
        const std::vector<core::ExpectedTrack>& expected = job.checked.manifest.tracks();
        const fs::path disc = job.staging.disc();

        // Tracks from an archive are already there: their extraction was the copy, and their digests the re-check.
        if (!job.extracted) {
            for (int n = 1; n <= TRACKS; ++n) {
                core::report(job.progress, numbered("Copying track ", n), track_percent(n));
                copy_identified(track_file(job.image, tracks[n - 1]), disc / output_track_name(n),
                                expected[n - 1].sha256.get(), job.cancel);
            }
            if (gdi_image::parse_gdi(job.image) != tracks) throw core::Failure("Source descriptor changed while copying.");
        }

        const fs::path patched = job.staging.path() / PATCHED_FILE;
        platform::write_file(patched, job.checked.executable, platform::File::Mode::create_new);
        core::checkpoint(job.cancel);
        core::report(job.progress, "Applying verified patch\u2026", 0);
        BuiltImage built;
        built.record = gdi_image::pack(disc / output_track_name(3), patched, job.checked.manifest,
                                            job.identity.supported_sha256);
        platform::write_text_file(disc / DESCRIPTOR_FILE, gdi_image::gdi_text(tracks), platform::File::Mode::create_new,
                              platform::Durability::on_storage);

        for (int n = 1; n <= TRACKS; ++n) {
            core::report(job.progress, numbered("Verifying output track ", n), track_percent(n));
            const std::string name = output_track_name(n);
            const std::string sha256 = core::digest(disc / name, job.cancel);
            // Track 3 was just rewritten by the packer; only the untouched tracks have a known digest.
            if (n < TRACKS && sha256 != expected[n - 1].sha256.get())
                throw core::Failure("Unmodified track verification failed.");
            built.files.push_back({name, sha256});
        }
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
