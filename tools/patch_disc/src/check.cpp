// The image check: proves the image is a supported release, byte for byte,
// and builds the patched executable from it. It writes nothing.
#include <algorithm>
#include <cctype>

#include "cdi_disc/cdi_image.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/package.hpp"
#include "engine.hpp"
#include "patch_disc/patch_disc.hpp"
#include "paths.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

// Only the last extension counts, in any letter case: "disc.v2.GDI" gives ".gdi", while
// "disc.gdi.zip" is unsupported. The file itself is not opened.
ImageKind image_kind(const fs::path& image) {
    std::string name = image.filename().string();
    // Leading periods are dropped so that a hidden file's name is not taken for an extension:
    // ".gdi" becomes "gdi", has no period left and is unsupported. A name of periods alone becomes
    // empty and ends the same way.
    name.erase(0, name.find_first_not_of('.'));
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return ImageKind::unsupported;
    std::string extension = name.substr(dot);
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can have.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".gdi") return ImageKind::gdi;
    if (extension == ".cdi") return ImageKind::cdi;
    return ImageKind::unsupported;
}

namespace {

// The original executable as track 3 holds it, or as much of it as the file
// has: a short read is refused later by its size. A position before the track
// or past its end yields nothing.
core::Bytes read_original_executable(const fs::path& track3, std::int64_t original_lba, std::int64_t track_lba,
                                     std::int64_t executable_size) {
    std::int64_t sectors = 0;
    std::int64_t offset = 0;
    // The executable starts as many 2048-byte sectors into the file as its address lies past the
    // track's: addresses 45100 and 45000 give 100 sectors, offset 204800. Both steps are tested
    // for overflow, since the numbers come from the manifest and the descriptor.
    if (__builtin_sub_overflow(original_lba, track_lba, &sectors) || __builtin_mul_overflow(sectors, 2048, &offset) ||
        offset < 0 || executable_size <= 0)
        return {};
    core::File file(track3, core::File::Mode::read);
    const std::uint64_t size = file.size();
    // Also keeps the subtraction below from wrapping round.
    if (std::uint64_t(offset) >= size) return {};
    // The buffer is bounded by what the file has left, so an overlarge stated size cannot cause an
    // overlarge allocation.
    core::Bytes data(std::min<std::uint64_t>(std::uint64_t(executable_size), size - std::uint64_t(offset)));
    data.resize(file.read_at(std::uint64_t(offset), data));
    return data;
}

// Compares the descriptor's fields first, then the file's size, and hashes the whole file only
// when those agree. Each mismatch gives the same message.
void check_track(int n, const TrackRecord& record, const core::Json& expected, const fs::path& file,
                 const core::CancelFlag* cancel) {
    const core::Failure damaged("Unsupported or damaged track " + std::to_string(n) + ".");
    if (record.number != core::integer_member(expected, "number") || record.lba != core::integer_member(expected, "lba") ||
        record.control != core::integer_member(expected, "control") ||
        record.sector != core::integer_member(expected, "sector"))
        throw damaged;
    const std::int64_t size = core::integer_member(expected, "size");
    // A negative size is refused before the cast, which would turn -1 into the largest unsigned
    // value.
    if (size < 0 || core::file_size(file) != std::uint64_t(size)) throw damaged;
    if (core::digest(file, cancel) != core::text_member(expected, "sha256")) throw damaged;
}

}  // namespace

CheckResult validate(const fs::path& image, const fs::path& package, const core::Progress& progress,
                     const core::CancelFlag* cancel) {
    const fs::path descriptor = resolve_image(image);
    core::checkpoint(cancel);
    CheckResult result;
    result.manifest = core::read_manifest(package);
    if (core::member(result.manifest, "format") != 1) throw core::Failure("Unsupported patch format.");

    switch (image_kind(descriptor)) {
        case ImageKind::cdi:
            // A CDI image is checked wholly by its own module, so this result leaves `tracks`
            // unfilled.
            result.executable = cdi_disc::validate_image(descriptor, package, result.manifest, progress, cancel);
            return result;
        case ImageKind::unsupported:
            throw core::Failure(
                "Extract the English Final archive and select its .cdi, or select the supported DCHQ Final English "
                ".gdi. Extract CHD to GDI first.");
        case ImageKind::gdi: break;
    }

    std::vector<TrackRecord> tracks = parse_gdi(descriptor);
    const core::Json& expected = core::array_member(result.manifest, "tracks");
    // With equal counts, one index addresses a track in both lists.
    if (expected.size() != tracks.size()) throw core::Failure("Unsupported track layout.");
    for (int n = 1; n <= 3; ++n) {
        core::report(progress, "Checking track " + std::to_string(n) + " of 3\u2026", track_percent(n));
        check_track(n, tracks[n - 1], expected[n - 1], track_file(descriptor, tracks[n - 1]), cancel);
    }

    // Read only after the loop has matched track 3's digest and its address, from which the offset
    // is counted.
    const core::Bytes original =
        read_original_executable(track_file(descriptor, tracks[2]), core::integer_member(result.manifest, "original_lba"),
                                 tracks[2].lba, core::integer_member(result.manifest, "executable_size"));
    const core::Bytes append = core::read_append(package);
    result.executable = core::patch_executable(original, result.manifest, append);
    core::report(progress, "Verified: " + core::text_member(result.manifest, "product"), 100);
    // Moved last, because the reads above still use `tracks`.
    result.tracks = std::move(tracks);
    return result;
}

}  // namespace patch_disc
