// The pipeline that every image format shares. The check identifies the image
// byte for byte and builds the patched executable, writing nothing; the patch
// checks again from scratch, builds the output in a staging folder beside it,
// reports what it wrote, and publishes the folder with one rename.
// The image is opened once as a view of its files. A view that identifies
// files where they lie (a folder) checks them whole first, and in a patch the
// same reading copies them into the staging folder, which the copy step then
// compares with the source instead of copying; one that writes
// them as it hashes them (an archive) is checked as far as its headers allow,
// then written: into a private temporary folder for the check, and straight
// into the staging folder for the patch, where the writing is the copy and its
// digests are the re-check. Output files are handed to storage as they are
// written and flushed by their final digest, which reads each stretch back
// once it is on storage: the reading goes on while the storage works.
#include <cerrno>
#include <memory>
#include <optional>

#include "check_folder.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/package.hpp"
#include "image_format.hpp"
#include "image_view.hpp"
#include "image_writer.hpp"
#include "patch_disc/inputs.hpp"
#include "patch_disc/patch_disc.hpp"
#include "paths.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/folders.hpp"
#include "staging.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_A_FILE =
    "The selected image is not a file; select the .cdi, .gdi or .chd image, or the archive it came in.";
constexpr const char* APPEARED = "Output folder appeared while patching; choose a new folder.";
constexpr const char* DESCRIPTOR_CHANGED = "Source descriptor changed while copying.";
// Where the image's files are staged for a writer that makes the output from them.
constexpr const char* STAGED_FILES = "files";

struct Checked {
    const ImageFormat& format;
    CheckResult result;
};

// The image opened as a view, its format found, and the files it must hold named.
struct Opened {
    const InputForm& input;
    std::unique_ptr<ImageView> view;
    const ImageFormat& format;
    core::Manifest manifest;
    ImageLayout layout;
};

core::Manifest read_patch_manifest(const fs::path& package, const core::CancelFlag* cancel) {
    core::checkpoint(cancel);
    core::Manifest manifest = core::read_manifest(package);
    if (manifest.format() != 1) throw core::Failure("Unsupported patch format.");
    return manifest;
}

// `image` resolved, refused unless it is a regular file (or nothing, which its
// open then reports): an image or archive is read whole, and a FIFO or device
// would hold the read for ever before any cancel is tested.
fs::path source_image(const fs::path& image) {
    fs::path source = resolve_image(image);
    if (platform::is_special_file(source)) throw core::Failure(NOT_A_FILE);
    return source;
}

// Opens the image at `image` (resolved) and reads what its format needs
// before identifying it; refuses what can be refused without hashing.
Opened open_image(const fs::path& image, core::Manifest manifest, const core::ReleaseIdentity& identity,
                  const core::CancelFlag* cancel) {
    const InputForm& input = input_form_of(image);
    std::unique_ptr<ImageView> view = input.open(image, cancel);
    DiscLayout disc = view->disc(cancel);
    const ImageFormat& format = format_for(disc.kind);
    ImageLayout layout = format.layout(std::move(disc), manifest, identity);
    view->prepare(layout.files);
    return {input, std::move(view), format, std::move(manifest), std::move(layout)};
}

// The output form asked for, else the one the image was chosen in when a
// writer writes it for this disc, else the release's own.
std::string_view chosen_form(std::string_view asked, const Opened& opened) {
    if (!asked.empty()) return asked;
    if (find_writer(opened.input.output_form, opened.format.reads()) != nullptr) return opened.input.output_form;
    return opened.format.output_form();
}

// Every form that a writer writes a disc of the opened image's kind in.
std::vector<OutputForm> output_forms(const Opened& opened) {
    std::vector<OutputForm> forms;
    for (const ImageWriter* writer : image_writers())
        if (writer->writes(opened.format.reads()))
            forms.push_back({std::string(writer->form()), std::string(writer->label())});
    return forms;
}

// Identifies the image's files (writing them into `folder` where the view
// writes as it hashes) and builds the patched executable from its original.
// The manifest passes into the result.
Checked identify(Opened& opened, const fs::path& folder, platform::Durability durability, const fs::path& package,
                 const core::Progress& progress, const core::CancelFlag* cancel) {
    opened.view->identify(opened.layout.files, folder, durability, progress, cancel);
    const core::Bytes original = opened.format.original(*opened.view, opened.layout, opened.manifest);
    const core::Bytes append = core::read_append(package);
    core::Bytes executable = core::patch_executable(original, opened.manifest, append);
    core::report(progress, "Verified: " + opened.manifest.product() + std::string(opened.format.verified_suffix()),
                 100);
    CheckResult result{std::move(opened.manifest), std::move(executable), output_forms(opened),
                       std::string(chosen_form({}, opened))};
    return {opened.format, std::move(result)};
}

// The bytes of the image's files, which identified files have.
std::uint64_t image_size(const std::vector<ExpectedFile>& files) {
    std::uint64_t total = 0;
    for (const ExpectedFile& file : files)
        if (!file.size || __builtin_add_overflow(total, *file.size, &total)) return UINT64_MAX;
    return total;
}

// The size of the executable that patch_executable will build: the original and the appended blob.
std::uint64_t patched_executable_size(const core::Manifest& manifest, const fs::path& package) {
    const std::int64_t original = manifest.executable_size();
    return std::uint64_t(std::max<std::int64_t>(original, 0)) + platform::file_size(package / core::APPEND_FILE);
}

// The report: the record of the step that wrote the executable, then what
// the release and the output are.
core::Json report_of(const PatchedDisc& patched, const BuiltImage& built, const core::Manifest& manifest) {
    core::Json report = patched.record;
    report["product"] = manifest.product();
    report["server"] = manifest.server();
    report["tracks"] = core::Json::array();
    for (const OutputFile& file : built.files)
        report["tracks"].push_back({{"name", file.name}, {"sha256", file.sha256}});
    return report;
}

// Where the image's files are staged for `writer`: in the output folder, when
// they become its files, else beside it.
fs::path staged_files(const StagingFolder& staging, const ImageWriter& writer) {
    if (writer.stages_in_output()) return staging.disc();
    const fs::path folder = staging.path() / STAGED_FILES;
    if (!platform::create_folder(folder)) throw core::Failure(platform::file_error_text("create", folder, EEXIST));
    return folder;
}

// Puts the identified files into `folder`, then tests that the disc is still
// the one identified: a descriptor on disk can change meanwhile.
void stage_files(const ImageView& view, const ImageLayout& layout, const fs::path& folder,
                 const core::Progress& progress, const core::CancelFlag* cancel) {
    view.stage(layout.files, folder, progress, cancel);
    if (view.disc(cancel) != layout.disc) throw core::Failure(DESCRIPTOR_CHANGED);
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
    Opened opened = open_image(source, read_patch_manifest(package, cancel), identity, cancel);
    if (opened.view->identifies_in_place())
        return identify(opened, {}, platform::Durability::buffered, package, progress, cancel).result;

    const CheckFolder folder(image_size(opened.layout.files));
    return identify(opened, folder.path(), platform::Durability::buffered, package, progress, cancel).result;
}

namespace {

// The patch of an opened image, from the staging folder beside `target` to the
// published output.
fs::path assemble(Opened& opened, const ImageWriter& writer, const fs::path& target, const fs::path& package,
                  const core::ReleaseIdentity& identity, const core::Progress& progress,
                  const core::CancelFlag* cancel) {
    const fs::path parent = target.parent_path();
    // A writer that makes the output from files staged beside it needs room
    // for both; the output is no larger than the image it is made from.
    std::uint64_t image_bytes = image_size(opened.layout.files);
    if (!writer.stages_in_output() && __builtin_mul_overflow(image_bytes, 2, &image_bytes)) image_bytes = UINT64_MAX;
    // Before the free-space tests, so that the space of what dead patches left counts.
    remove_abandoned_staging(parent);
    // Files identified where they lie are checked whole first, and copied into
    // the staging folder by the same reading when it has room for them; files
    // written as they are hashed are written into the staging folder once there is room.
    std::optional<StagingFolder> staging;
    fs::path staged;
    const auto make_staging = [&] {
        staging.emplace(parent);
        staged = staged_files(*staging, writer);
    };
    std::optional<Checked> checked;
    std::uint64_t executable_bytes = 0;
    if (opened.view->identifies_in_place()) {
        if (has_room_for_output(platform::free_space(parent), image_bytes, 0)) make_staging();
        checked.emplace(identify(opened, staged, platform::Durability::written_behind, package, progress, cancel));
        executable_bytes = checked->result.executable.size();
    } else {
        executable_bytes = patched_executable_size(opened.manifest, package);
    }
    // What the check copied is part of the output, and no longer free.
    std::uint64_t free_bytes = platform::free_space(parent);
    if (__builtin_add_overflow(free_bytes, opened.view->bytes_copied(), &free_bytes)) free_bytes = UINT64_MAX;
    if (!has_room_for_output(free_bytes, image_bytes, executable_bytes))
        throw core::Failure("Insufficient free space for the patched image.");

    if (!staging) make_staging();
    if (!checked)
        // Written behind: each output file's digest flushes it.
        checked.emplace(identify(opened, staged, platform::Durability::written_behind, package, progress, cancel));
    const CheckResult& result = checked->result;
    stage_files(*opened.view, opened.layout, staged, progress, cancel);
    const PatchedDisc patched = checked->format.build({opened.layout, result, identity, staged, progress, cancel});
    const BuiltImage built = writer.write({patched, staged, staging->disc(), progress, cancel});
    platform::write_text_file(staging->disc() / REPORT_FILE,
                              core::to_json_text(report_of(patched, built, result.manifest)),
                              platform::File::Mode::create_new, platform::Durability::on_storage);
    // Every file is on storage already; the folder's entries follow, so that a
    // published folder never comes back from a crash with files missing.
    platform::sync_folder(staging->disc());

    // Nothing may have appeared at the output meanwhile, and the one rename
    // either publishes the whole folder or changes nothing.
    core::checkpoint(cancel);
    if (something_at(target) || !platform::rename_no_replace(staging->disc(), target)) throw core::Failure(APPEARED);
    // Made inside the private staging folder, the output would keep its
    // owner-only permissions where a move keeps them (Windows).
    platform::inherit_parent_permissions(target);
    // The rename itself is an entry of the parent: "Patch complete" means it is on storage.
    platform::sync_folder(parent);
    staging->remove();
    core::report(progress, "Patch complete. Original image unchanged.", 100);
    return target / built.descriptor;
}

}  // namespace

fs::path apply(const fs::path& image, const fs::path& output, const fs::path& package,
               const core::ReleaseIdentity& identity, const core::Progress& progress, const core::CancelFlag* cancel,
               std::string_view output_form) {
    const fs::path source = source_image(image);
    const fs::path target = absolute_output(output);
    if (something_at(target)) throw core::Failure("Output already exists; choose a new folder.");
    const fs::path parent = target.parent_path();
    if (!platform::is_folder(parent)) throw core::Failure("Output parent folder does not exist.");

    Opened opened = open_image(source, read_patch_manifest(package, cancel), identity, cancel);
    const ImageWriter& writer = writer_for(chosen_form(output_form, opened), opened.format.reads());
    try {
        return assemble(opened, writer, target, package, identity, progress, cancel);
    } catch (const core::Failure& failure) {
        // The system's sentences name the hidden staging folder's files; the player chose the output.
        throw core::Failure(naming_output(failure.what(), target));
    }
}

}  // namespace patch_disc
