// The pipeline that every image format shares. The check identifies the image
// byte for byte and builds the patched executable, writing nothing; the patch
// checks again from scratch, builds the output in a staging folder beside it,
// reports what it wrote, and publishes the folder with one rename.
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "image_format.hpp"
#include "patch_disc/patch_disc.hpp"
#include "paths.hpp"
#include "staging.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr const char* APPEARED = "Output folder appeared while patching; choose a new folder.";

struct Checked {
    const ImageFormat& format;
    CheckResult result;
};

// `image` is already resolved: absolute, with its links followed.
Checked check(const fs::path& image, const fs::path& package, const core::ReleaseIdentity& identity,
              const core::Progress& progress, const core::CancelFlag* cancel) {
    core::checkpoint(cancel);
    core::Manifest manifest = core::read_manifest(package);
    if (manifest.format() != 1) throw core::Failure("Unsupported patch format.");
    const ImageFormat* format = format_for(image);
    if (format == nullptr)
        throw core::Failure(
            "Extract the English Final archive and select its .cdi, or select the supported DCHQ Final English "
            ".gdi. Extract CHD to GDI first.");

    FoundImage found = format->check(image, manifest, identity, progress, cancel);
    const core::Bytes append = core::read_append(package);
    core::Bytes executable = core::patch_executable(found.original, manifest, append);
    core::report(progress, "Verified: " + manifest.product() + std::string(format->verified_suffix()), 100);
    return {*format, {std::move(manifest), std::move(found.tracks), std::move(executable)}};
}

// The report: the record of the step that wrote the executable, then what
// the release and the output are.
core::Json report_of(const BuiltImage& built, const core::Manifest& manifest) {
    core::Json report = built.record;
    report["product"] = manifest.product();
    report["server"] = manifest.server();
    report["tracks"] = core::Json::array();
    for (const OutputFile& file : built.files) report["tracks"].push_back({{"name", file.name}, {"sha256", file.sha256}});
    return report;
}

}  // namespace

bool has_room_for_output(std::uint64_t free_bytes, std::uint64_t image_size, std::uint64_t executable_size) {
    std::uint64_t required = 0;
    if (__builtin_add_overflow(image_size, executable_size, &required) ||
        __builtin_add_overflow(required, SPACE_MARGIN, &required))
        return false;
    return free_bytes >= required;
}

CheckResult validate(const fs::path& image, const fs::path& package, const core::ReleaseIdentity& identity,
                     const core::Progress& progress, const core::CancelFlag* cancel) {
    return check(resolve_image(image), package, identity, progress, cancel).result;
}

fs::path apply(const fs::path& image, const fs::path& output, const fs::path& package,
               const core::ReleaseIdentity& identity, const core::Progress& progress, const core::CancelFlag* cancel) {
    const fs::path source = resolve_image(image);
    const fs::path target = absolute_output(output);
    if (something_at(target)) throw core::Failure("Output already exists; choose a new folder.");
    const fs::path parent = target.parent_path();
    std::error_code error;
    if (!fs::is_directory(parent, error)) throw core::Failure("Output parent folder does not exist.");

    const Checked checked = check(source, package, identity, progress, cancel);
    const CheckResult& result = checked.result;
    // Before the free-space test, so that the space of what dead patches left counts.
    remove_abandoned_staging(parent);
    if (!has_room_for_output(core::free_space(parent), checked.format.image_size(source, result.manifest),
                             result.executable.size()))
        throw core::Failure("Insufficient free space for the patched image.");

    StagingFolder staging(parent);
    const BuiltImage built = checked.format.build({source, result, identity, staging, progress, cancel});
    core::write_text_file(staging.disc() / REPORT_FILE, core::to_json_text(report_of(built, result.manifest)),
                          core::File::Mode::create_new, core::Durability::on_storage);
    // Every file is on storage already; the folder's entries follow, so that a
    // published folder never comes back from a crash with files missing.
    core::sync_folder(staging.disc());

    // Nothing may have appeared at the output meanwhile, and the one rename
    // either publishes the whole folder or changes nothing.
    core::checkpoint(cancel);
    if (something_at(target) || !core::rename_no_replace(staging.disc(), target)) throw core::Failure(APPEARED);
    // The rename itself is an entry of the parent: "Patch complete" means it is on storage.
    core::sync_folder(parent);
    staging.remove();
    core::report(progress, "Patch complete. Original image unchanged.", 100);
    return target / built.descriptor;
}

}  // namespace patch_disc
