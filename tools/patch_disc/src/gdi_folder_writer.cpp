// The GDI folder: the staged tracks are the output's track files, and a fresh
// descriptor names them. Each track is put on storage by its digest, which
// reads every stretch back once it is there, so the reading goes on while the
// storage works.
#include <string>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "gdi_image/descriptor.hpp"
#include "image_writer.hpp"
#include "platform/file.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr const char* DESCRIPTOR_FILE = "disc.gdi";

std::vector<gdi_image::TrackRecord> track_records(const DiscLayout& disc) {
    std::vector<gdi_image::TrackRecord> records;
    for (const DiscTrack& track : disc.tracks)
        records.push_back({track.number, track.start, track.control, track.sector_bytes, track.file});
    return records;
}

class GdiFolderWriter final : public ImageWriter {
public:
    std::string_view form() const override { return "gdi"; }
    std::string_view label() const override { return "GDI folder"; }
    bool writes(DiscKind kind) const override { return kind == DiscKind::track_list; }
    bool stages_in_output() const override { return true; }

    BuiltImage write(const WriteJob& job) const override {
        const std::size_t count = job.patched.files.size();
        // Flushed after the tracks: a journaling file system commits every
        // file's pending writes with it, and the tracks' digests would wait for that.
        platform::write_text_file(job.output / DESCRIPTOR_FILE, gdi_image::gdi_text(track_records(job.patched.disc)),
                                  platform::File::Mode::create_new);
        BuiltImage built;
        for (std::size_t i = 0; i < count; ++i) {
            const StagedFile& file = job.patched.files[i];
            core::report(job.progress,
                         "Verifying output track " + std::to_string(i + 1) + " of " + std::to_string(count) + "\u2026",
                         double(i) * 100.0 / double(count));
            const std::string sha256 = core::digest_on_storage(job.output / file.name, job.cancel);
            if (file.unchanged_sha256 && sha256 != *file.unchanged_sha256)
                throw core::Failure("Unmodified track verification failed.");
            built.files.push_back({file.name, sha256});
        }
        platform::File(job.output / DESCRIPTOR_FILE, platform::File::Mode::read_write).flush();
        built.descriptor = DESCRIPTOR_FILE;
        return built;
    }
};

}  // namespace

const ImageWriter& gdi_folder_writer() {
    static const GdiFolderWriter writer;
    return writer;
}

}  // namespace patch_disc
