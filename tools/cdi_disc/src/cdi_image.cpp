/*
 * Accepts one known CDI image by size and SHA-256, patches its executable in memory, and later
 * builds a patched copy of the image with a JSON report. The work is split in two: validation
 * returns the patched executable, and the caller hands those bytes to the build step. The build
 * step does not rely on the earlier check but hashes the image again while copying it. The
 * variants without an identity argument pass SOURCE_SHA256 to the others.
 */
#include "cdi_disc/cdi_image.hpp"

#include "cdi_disc/disc.hpp"
#include "cdi_disc/pack.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/package.hpp"

namespace cdi_disc {
namespace {

// Also the track name written into the report.
constexpr const char* OUTPUT_FILE = "disc.cdi";
constexpr const char* REPORT_FILE = "DudedOzezo-patch-report.json";

}  // namespace

// Only the hash can be replaced by the caller; the image must still be exactly SOURCE_SIZE bytes
// long.
core::Bytes validate_image_with_identity(const std::filesystem::path& image, const std::filesystem::path& package,
                                         const core::Json& manifest, const core::Progress& progress,
                                         const core::CancelFlag* cancel, std::string_view source_sha256) {
    core::report(progress, "Checking English Final CDI…", 0);
    // The cheap size test comes first, so a wrong file is refused without being read.
    if (core::file_size(image) != SOURCE_SIZE || core::digest(image, cancel) != source_sha256)
        throw core::Failure(
            "Unsupported, damaged or already patched CDI. Use Duded Ozezo (English Final ver.).cdi from the "
            "original English Final archive.");
    // Reached only after the hash matched, so the directory walk runs on the identified image.
    const core::Bytes original = executable(image);
    const core::Bytes append = core::read_append(package);
    core::Bytes patched = core::patch_executable(original, manifest, append);
    core::report(progress, "Verified: " + core::text_member(manifest, "product") + " CDI", 100);
    return patched;
}

core::Bytes validate_image(const std::filesystem::path& image, const std::filesystem::path& package,
                           const core::Json& manifest, const core::Progress& progress, const core::CancelFlag* cancel) {
    return validate_image_with_identity(image, package, manifest, progress, cancel, SOURCE_SHA256);
}

// The order is fixed: copy, compare the hash, pack, then report. An exception at one of these
// steps leaves what was already written in `staged_disc`; no cleanup happens here.
void build_output_with_identity(const std::filesystem::path& image, const std::filesystem::path& staged_disc,
                                const core::Json& manifest, const core::Bytes& patched, const core::Progress& progress,
                                const core::CancelFlag* cancel, std::string_view source_sha256) {
    const std::filesystem::path target = staged_disc / OUTPUT_FILE;
    core::report(progress, "Copying original CDI…", 0);
    {
        core::File source(image, core::File::Mode::read);
        core::File copy(target, core::File::Mode::create_new);
        core::Sha256 sha;
        core::Bytes block(core::BLOCK_SIZE);
        while (const std::size_t count = source.read_some(block)) {
            core::checkpoint(cancel);
            // The last block can be shorter than the buffer, so both the hash and the copy take
            // just the `count` bytes read.
            const core::ByteView bytes(block.data(), count);
            sha.update(bytes);
            copy.write_all(bytes);
        }
        // Both files are closed before pack receives the target by its path.
        copy.close();
        source.close();
        // The copy is identified again: the image may have changed since the check.
        if (sha.finish() != source_sha256) throw core::Failure("Source changed while copying; please check it again.");
    }

    // Pack gets cancellation as a callback, and the record it returns becomes the base of the
    // report.
    core::Json record = pack(
        target, patched, manifest, [cancel] { core::checkpoint(cancel); }, progress);
    record["product"] = core::member(manifest, "product");
    record["server"] = core::member(manifest, "server");
    // Hashed after packing, so the digest describes the patched copy and not the source.
    record["tracks"] = core::Json::array({{{"name", OUTPUT_FILE}, {"sha256", core::digest(target, cancel)}}});
    core::write_text_file(staged_disc / REPORT_FILE, core::to_json_text(record), core::File::Mode::create_new);
}

void build_output(const std::filesystem::path& image, const std::filesystem::path& staged_disc,
                  const core::Json& manifest, const core::Bytes& patched, const core::Progress& progress,
                  const core::CancelFlag* cancel) {
    build_output_with_identity(image, staged_disc, manifest, patched, progress, cancel, SOURCE_SHA256);
}

}  // namespace cdi_disc
