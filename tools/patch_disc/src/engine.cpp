// The pipeline that every image format shares. The check identifies the image
// byte for byte and builds the patched executable, writing nothing; the patch
// checks again from scratch, builds the output in a staging folder beside it,
// reports what it wrote, and publishes the folder with one rename.
// An image in a zip or 7z archive is checked as far as the archive's headers
// allow, then extracted, hashed as it is written: into a private temporary
// folder for the check, and straight into the staging folder for the patch,
// where the extraction is the copy and its digests are the re-check.
#include <optional>

#include "archived_image.hpp"
#include "check_folder.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"
#include "platform/folders.hpp"
#include "core/package.hpp"
#include "platform/file_system.hpp"
#include "disc_archive/members.hpp"
#include "image_format.hpp"
#include "patch_disc/patch_disc.hpp"
#include "paths.hpp"
#include "staging.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_A_FILE =
    "The selected image is not a file; select the .cdi or .gdi image, or the archive it came in.";
constexpr const char* APPEARED = "Output folder appeared while patching; choose a new folder.";
constexpr const char* WRONG_EXTENSION =
    "Extract the English Final archive and select its .cdi, or select the supported DCHQ Final English .gdi. "
    "Extract CHD to GDI first.";

struct Checked {
    const ImageFormat& format;
    CheckResult result;
};

// An archived image whose headers have passed its format's tests.
struct Planned {
    const ImageFormat& format;
    core::Manifest manifest;
    ArchivedImage archive;
    ExtractionPlan plan;
};

core::Manifest read_patch_manifest(const fs::path& package, const core::CancelFlag* cancel) {
    core::checkpoint(cancel);
    core::Manifest manifest = core::read_manifest(package);
    if (manifest.format() != 1) throw core::Failure("Unsupported patch format.");
    return manifest;
}

bool is_archive(const fs::path& image) {
    return disc_archive::is_archive_name(image.filename().string());
}

const ImageFormat& format_of(const ImageFormat* format) {
    if (format == nullptr) throw core::Failure(WRONG_EXTENSION);
    return *format;
}

// `image` resolved, refused unless it is a regular file (or nothing, which its
// open then reports): an image or archive is read whole, and a FIFO or device
// would hold the read for ever before any cancel is tested.
fs::path source_image(const fs::path& image) {
    fs::path source = resolve_image(image);
    if (platform::is_special_file(source)) throw core::Failure(NOT_A_FILE);
    return source;
}

// Builds the patched executable from what the format found.
Checked finish(const ImageFormat& format, FoundImage found, core::Manifest manifest, const fs::path& package,
               const core::Progress& progress) {
    const core::Bytes append = core::read_append(package);
    core::Bytes executable = core::patch_executable(found.original, manifest, append);
    core::report(progress, "Verified: " + manifest.product() + std::string(format.verified_suffix()), 100);
    return {format, {std::move(manifest), std::move(found.tracks), std::move(executable)}};
}

// `image` is already resolved: absolute, with its links followed.
Checked check(const fs::path& image, core::Manifest manifest, const fs::path& package,
              const core::ReleaseIdentity& identity, const core::Progress& progress, const core::CancelFlag* cancel) {
    const ImageFormat& format = format_of(format_for(image));
    FoundImage found = format.check(image, manifest, identity, progress, cancel);
    return finish(format, std::move(found), std::move(manifest), package, progress);
}

Planned plan_archived(const fs::path& archive, core::Manifest manifest, const core::CancelFlag* cancel) {
    ArchivedImage archived(archive, cancel);
    const ImageFormat& format = format_of(format_named(archived.image_name()));
    ExtractionPlan plan = format.plan(archived, manifest, cancel);
    return {format, std::move(manifest), std::move(archived), std::move(plan)};
}

// Extracts the planned files into `folder` (and, for the output, onto storage) and finishes their check.
Checked check_extracted(Planned& planned, const fs::path& folder, platform::Durability durability,
                        const fs::path& package, const core::ReleaseIdentity& identity,
                        const core::Progress& progress, const core::CancelFlag* cancel) {
    const std::vector<std::string> sha256 =
        planned.archive.extract(planned.plan, folder, durability, progress, cancel);
    FoundImage found = planned.format.check_extracted(planned.plan, folder, sha256, planned.manifest, identity);
    return finish(planned.format, std::move(found), std::move(planned.manifest), package, progress);
}

// The size of the executable that patch_executable will build: the original and the appended blob.
std::uint64_t patched_executable_size(const core::Manifest& manifest, const fs::path& package) {
    const std::int64_t original = manifest.executable_size();
    return std::uint64_t(std::max<std::int64_t>(original, 0)) + platform::file_size(package / core::APPEND_FILE);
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
    const fs::path source = source_image(image);
    core::Manifest manifest = read_patch_manifest(package, cancel);
    if (!is_archive(source)) return check(source, std::move(manifest), package, identity, progress, cancel).result;

    Planned planned = plan_archived(source, std::move(manifest), cancel);
    const CheckFolder folder(planned.plan.size);
    return check_extracted(planned, folder.path(), platform::Durability::buffered, package, identity, progress, cancel)
        .result;
}

fs::path apply(const fs::path& image, const fs::path& output, const fs::path& package,
               const core::ReleaseIdentity& identity, const core::Progress& progress, const core::CancelFlag* cancel) {
    const fs::path source = source_image(image);
    const fs::path target = absolute_output(output);
    if (something_at(target)) throw core::Failure("Output already exists; choose a new folder.");
    const fs::path parent = target.parent_path();
    if (!platform::is_folder(parent)) throw core::Failure("Output parent folder does not exist.");

    core::Manifest manifest = read_patch_manifest(package, cancel);
    // An image on disk is checked whole first; an archived one as far as its
    // headers go, and the rest once it is extracted into the staging folder.
    std::optional<Checked> checked;
    std::optional<Planned> planned;
    std::uint64_t image_bytes = 0;
    std::uint64_t executable_bytes = 0;
    if (is_archive(source)) {
        planned.emplace(plan_archived(source, std::move(manifest), cancel));
        image_bytes = planned->plan.size;
        executable_bytes = patched_executable_size(planned->manifest, package);
    } else {
        checked.emplace(check(source, std::move(manifest), package, identity, progress, cancel));
        image_bytes = checked->format.image_size(source, checked->result.manifest);
        executable_bytes = checked->result.executable.size();
    }
    // Before the free-space test, so that the space of what dead patches left counts.
    remove_abandoned_staging(parent);
    if (!has_room_for_output(platform::free_space(parent), image_bytes, executable_bytes))
        throw core::Failure("Insufficient free space for the patched image.");

    StagingFolder staging(parent);
    if (planned)
        checked.emplace(check_extracted(*planned, staging.disc(), platform::Durability::on_storage, package, identity,
                                        progress, cancel));
    const CheckResult& result = checked->result;
    const BuiltImage built = checked->format.build(
        {source, result, identity, staging, progress, cancel, planned.has_value()});
    platform::write_text_file(staging.disc() / REPORT_FILE, core::to_json_text(report_of(built, result.manifest)),
                          platform::File::Mode::create_new, platform::Durability::on_storage);
    // Every file is on storage already; the folder's entries follow, so that a
    // published folder never comes back from a crash with files missing.
    platform::sync_folder(staging.disc());

    // Nothing may have appeared at the output meanwhile, and the one rename
    // either publishes the whole folder or changes nothing.
    core::checkpoint(cancel);
    if (something_at(target) || !platform::rename_no_replace(staging.disc(), target)) throw core::Failure(APPEARED);
    // Made inside the private staging folder, the output would keep its
    // owner-only permissions where a move keeps them (Windows).
    platform::inherit_parent_permissions(target);
    // The rename itself is an entry of the parent: "Patch complete" means it is on storage.
    platform::sync_folder(parent);
    staging.remove();
    core::report(progress, "Patch complete. Original image unchanged.", 100);
    return target / built.descriptor;
}

}  // namespace patch_disc
