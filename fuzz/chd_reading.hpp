// What the CHD harnesses do with each CHD they make: open it as the view
// does, then write out every track it lists. Every CHD gives a disc listed
// track by track, and tracks that are written out or refused, or one
// refusal of the CHD; a refusal is one of the view's sentences or the
// system's ("Cannot ...").
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "chd_view.hpp"
#include "core/bytes.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace fuzz {

// A track is written for at most this many 1 MiB blocks: a small input can
// state a track of billions of frames, all copies of one hunk.
inline constexpr long BLOCK_LIMIT = 16;
inline constexpr std::string_view WRONG_TRACK = "wrong track";

inline bool is_known_chd_refusal(std::string_view text) {
    using namespace patch_disc::chd_refusal;
    for (const char* whole : {NOT_A_CHD, CHECKSUM, NEEDS_PARENT, UNSUPPORTED, NOT_A_DISC, HUNKS_TOO_LARGE,
                              TOO_MANY_HUNKS, NOT_THREE_TRACKS})
        if (text == whole) return true;
    return text.starts_with(DAMAGED) || text.starts_with(PREGAP) || text.starts_with(TRACK_TYPE) ||
           text.starts_with("Cannot ") || text == WRONG_TRACK;
}

// The view opens files only: each CHD is written to one file beside a
// folder for its tracks, both removed when the process ends.
struct ChdScratch {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("fuzz-chd-" + std::to_string(::getpid()));
    ChdScratch() { std::filesystem::create_directories(folder / "tracks"); }
    ~ChdScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

inline void read_chd(core::ByteView bytes) {
    static const ChdScratch scratch;
    const std::filesystem::path chd = scratch.folder / "input.chd";
    const std::filesystem::path tracks = scratch.folder / "tracks";
    platform::write_file(chd, bytes);
    try {
        const auto view = patch_disc::open_chd_view(chd, nullptr);
        // A CHD the view opens is always a disc listed track by track.
        const patch_disc::DiscLayout disc = view->disc(nullptr);
        if (disc.kind != patch_disc::DiscKind::track_list || disc.tracks.empty()) __builtin_trap();
        for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
            patch_disc::ExpectedFile file;
            file.name = disc.tracks[i].file;
            file.output = "track" + std::to_string(i);
            file.refusal = WRONG_TRACK;
            test_kit::TrippingCancel cancel(BLOCK_LIMIT);
            try {
                view->identify({file}, tracks, platform::Durability::buffered, {}, &cancel);
            } catch (const core::CancelledError&) {
            } catch (const core::Failure& refusal) {
                if (!is_known_chd_refusal(refusal.what())) __builtin_trap();
            }
        }
    } catch (const core::Failure& refusal) {
        if (!is_known_chd_refusal(refusal.what())) __builtin_trap();
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(tracks)) std::filesystem::remove(entry, ignored);
}

}  // namespace fuzz
