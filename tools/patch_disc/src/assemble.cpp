// Output assembly: checks the image again, builds the patched image in a
// staging folder beside the output and publishes it with one folder rename.
#include "cdi_disc/cdi_image.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "engine.hpp"
#include "pack_boot_disc/pack_boot_disc.hpp"
#include "patch_disc/patch_disc.hpp"
#include "paths.hpp"
#include "staging.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

// Shared by both refusals in publish, so the early test and the failed rename read the same to the
// user.
constexpr const char* APPEARED = "Output folder appeared while patching; choose a new folder.";
constexpr const char* PATCHED_FILE = "patched.bin";

// Copies `source` to the new file `target` in blocks, hashing what it reads.
std::string copy_hashing(const fs::path& source, const fs::path& target, core::Bytes& buffer,
                         const core::CancelFlag* cancel) {
    core::File in(source, core::File::Mode::read);
    core::File out(target, core::File::Mode::create_new);
    core::Sha256 sha;
    // A read of zero bytes ends the loop. The caller sizes `buffer`, which sets both the block
    // size and how often a cancel is noticed.
    while (const std::size_t count = in.read_some(buffer)) {
        core::checkpoint(cancel);
        const core::ByteView block(buffer.data(), count);
        sha.update(block);
        out.write_all(block);
    }
    out.close();
    return sha.finish();
}

// Sums the manifest's track sizes. A negative size or an overflow gives UINT64_MAX, which
// has_room_for_output then refuses: adding even a 1-byte executable to it overflows.
std::uint64_t gdi_image_size(const core::Json& manifest) {
    std::uint64_t total = 0;
    for (const core::Json& track : core::array_member(manifest, "tracks")) {
        const std::int64_t size = core::integer_member(track, "size");
        // The check has matched every size with a real file, so none is negative.
        if (size < 0 || __builtin_add_overflow(total, std::uint64_t(size), &total)) return UINT64_MAX;
    }
    return total;
}

// The last steps of both branches: nothing may have appeared at the output,
// and the one rename either publishes the whole folder or changes nothing.
void publish(const fs::path& staged_disc, const fs::path& output, const core::CancelFlag* cancel) {
    // The last point where a cancel counts; nothing after the rename tests it, so a published
    // folder is never reported as cancelled.
    core::checkpoint(cancel);
    if (something_at(output)) throw core::Failure(APPEARED);
    // Something could still appear between the test above and this call, so the rename itself must
    // refuse to replace.
    if (!core::rename_no_replace(staged_disc, output)) throw core::Failure(APPEARED);
}

// Needs `checked.tracks` to be set, which apply tests first. All work happens on copies in the
// staging folder; the source is only read. Track numbers run from 1 to 3, their records from 0 to
// 2.
fs::path build_gdi(const fs::path& descriptor, const fs::path& output, const CheckResult& checked,
                   StagingFolder& staging, const core::Progress& progress, const core::CancelFlag* cancel) {
    const std::vector<TrackRecord>& tracks = *checked.tracks;
    const core::Json& expected = core::array_member(checked.manifest, "tracks");
    const fs::path disc = staging.disc();

    core::Bytes buffer(core::BLOCK_SIZE);
    for (int n = 1; n <= 3; ++n) {
        core::report(progress, "Copying track " + std::to_string(n) + " of 3\u2026", track_percent(n));
        // The digest covers the very bytes that were copied, so a source altered since validate is
        // caught here, before the packer changes track 3.
        const std::string copied =
            copy_hashing(track_file(descriptor, tracks[n - 1]), disc / output_track_name(n), buffer, cancel);
        if (copied != core::text_member(expected[n - 1], "sha256"))
            throw core::Failure("Source changed while copying; please check it again.");
    }
    buffer = {};
    // The track digests say nothing about the descriptor, so it is parsed again and must still
    // equal the list that gdi_text writes out below.
    if (parse_gdi(descriptor) != tracks) throw core::Failure("Source descriptor changed while copying.");

    // Placed in staging.path() rather than `disc`, the folder that publish renames. The packer
    // takes the executable as a file, hence the write.
    const fs::path patched = staging.path() / PATCHED_FILE;
    core::write_file(patched, checked.executable, core::File::Mode::create_new);
    core::checkpoint(cancel);
    core::report(progress, "Applying verified patch\u2026", 0);
    core::Json report = pack_boot_disc::pack(disc / output_track_name(3), patched, checked.manifest);
    core::write_text_file(disc / "disc.gdi", gdi_text(tracks), core::File::Mode::create_new);

    report["product"] = core::member(checked.manifest, "product");
    report["server"] = core::member(checked.manifest, "server");
    report["tracks"] = core::Json::array();
    for (int n = 1; n <= 3; ++n) {
        core::report(progress, "Verifying output track " + std::to_string(n) + " of 3\u2026", track_percent(n));
        const std::string name = output_track_name(n);
        // Read back from the staged file rather than reusing `copied`, so tracks 1 and 2 are also
        // shown to be unchanged after packing.
        const std::string sha256 = core::digest(disc / name, cancel);
        // Track 3 was just rewritten by the packer; only the untouched tracks have a known digest.
        if (n < 3 && sha256 != core::text_member(expected[n - 1], "sha256"))
            throw core::Failure("Unmodified track verification failed.");
        report["tracks"].push_back({{"name", name}, {"sha256", sha256}});
    }
    // Written after the digests it records and before publish, so that the one rename carries it
    // along.
    core::write_text_file(disc / REPORT_FILE, core::to_json_text(report), core::File::Mode::create_new);

    publish(disc, output, cancel);
    // Only after publish has moved the disc folder out; what is left is working data such as the
    // patched executable.
    staging.remove();
    core::report(progress, "Patch complete. Original image unchanged.", 100);
    return output / "disc.gdi";
}

// The packer builds the whole disc folder in staging; this branch adds only the shared publishing
// step and the final path.
fs::path build_cdi(const fs::path& image, const fs::path& output, const CheckResult& checked,
                   StagingFolder& staging, const core::Progress& progress, const core::CancelFlag* cancel) {
    cdi_disc::build_output(image, staging.disc(), checked.manifest, checked.executable, progress, cancel);
    publish(staging.disc(), output, cancel);
    core::report(progress, "Patch complete. Original image unchanged.", 100);
    return output / "disc.cdi";
}

}  // namespace

// For an image of 700 bytes and an executable of 100, `free_bytes` must be at least 800 plus
// SPACE_MARGIN; exactly that much is enough. A sum that overflows counts as no room, since a
// wrapped total would be small and pass.
bool has_room_for_output(std::uint64_t free_bytes, std::uint64_t image_size, std::uint64_t executable_size) {
    std::uint64_t required = 0;
    if (__builtin_add_overflow(image_size, executable_size, &required) ||
        __builtin_add_overflow(required, SPACE_MARGIN, &required))
        return false;
    return free_bytes >= required;
}

// Refuses bad paths before the long validation, and creates the staging folder only once the image
// and the free space have passed.
fs::path apply(const fs::path& image, const fs::path& output, const fs::path& package, const core::Progress& progress,
               const core::CancelFlag* cancel) {
    const fs::path source = resolve_image(image);
    const fs::path target = absolute_output(output);
    if (something_at(target)) throw core::Failure("Output already exists; choose a new folder.");
    const fs::path parent = target.parent_path();
    std::error_code error;
    // With `error` passed, a failed lookup gives false instead of throwing, and so ends in the
    // same refusal.
    if (!fs::is_directory(parent, error)) throw core::Failure("Output parent folder does not exist.");

    const CheckResult checked = validate(source, package, progress, cancel);
    // A GDI source is only the descriptor, so its size comes from the manifest's tracks; a CDI is
    // one file and is measured directly.
    const std::uint64_t image_size = checked.tracks ? gdi_image_size(checked.manifest) : core::file_size(source);
    if (!has_room_for_output(core::free_space(parent), image_size, checked.executable.size()))
        throw core::Failure("Insufficient free space for the patched image.");

    // Staged in the output's own parent because a folder rename works only within one file system.
    StagingFolder staging(parent);
    if (checked.tracks) return build_gdi(source, target, checked, staging, progress, cancel);
    return build_cdi(source, target, checked, staging, progress, cancel);
}

}  // namespace patch_disc
