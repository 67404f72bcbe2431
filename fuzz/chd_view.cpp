// Fuzzes the CHD view: libchdr's header, map and metadata readers, the view's
// track list over them, and the hunk reads and decoders behind each track.
// Every input gives a descriptor that the GDI reader accepts, and tracks that
// are written out or refused, or one refusal of the CHD; a refusal is one
// of the view's sentences or the system's ("Cannot ...").
#include "chd_view.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/bytes.hpp"
#include "core/failure.hpp"
#include "gdi_image/descriptor.hpp"
#include "platform/file.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

// A track is written for at most this many 1 MiB blocks: a small input can
// state a track of billions of frames, all copies of one hunk.
constexpr long BLOCK_LIMIT = 16;

// The view opens files only: each input is written to one file beside a
// folder for its tracks, both removed when the process ends.
struct Scratch {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fuzz-chd-view-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(folder / "tracks"); }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const Scratch& scratch() {
    static const Scratch made;
    return made;
}

bool is_known_refusal(std::string_view text) {
    using namespace patch_disc::chd_refusal;
    for (const char* whole : {CHECKSUM, NOT_A_DISC, NOT_THREE_TRACKS})
        if (text == whole) return true;
    return text.starts_with(DAMAGED) || text.starts_with(PREGAP) || text.starts_with(TRACK_TYPE) ||
           text.starts_with("Cannot ") || text == "wrong track";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path chd = scratch().folder / "input.chd";
    const std::filesystem::path tracks = scratch().folder / "tracks";
    platform::write_file(chd, core::ByteView(data, size));
    try {
        const auto view = patch_disc::open_chd_view(chd, nullptr);
        const auto descriptor = view->read_whole(view->image_name(), 65'536, nullptr);
        if (!descriptor) __builtin_trap();
        // The view's descriptor is always one the GDI reader accepts.
        const std::vector<gdi_image::TrackRecord> records = gdi_image::parse_gdi_text(*descriptor, chd);
        for (std::size_t i = 0; i < records.size(); ++i) {
            patch_disc::ExpectedFile file;
            file.name = records[i].name;
            file.output = "track" + std::to_string(i);
            file.refusal = "wrong track";
            test_kit::TrippingCancel cancel(BLOCK_LIMIT);
            try {
                view->identify({file}, tracks, platform::Durability::buffered, {}, &cancel);
            } catch (const core::CancelledError&) {
            } catch (const core::Failure& refusal) {
                if (!is_known_refusal(refusal.what())) __builtin_trap();
            }
        }
    } catch (const core::Failure& refusal) {
        if (!is_known_refusal(refusal.what())) __builtin_trap();
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(tracks)) std::filesystem::remove(entry, ignored);
    return 0;
}
