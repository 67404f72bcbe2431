// Shared helpers of the engine's tests: copies of the synthetic release that a
// test may change, a progress recorder and a cancel flag that trips on demand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/failure.hpp"
#include "core/json_text.hpp"
#include "core/package.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "synthetic/release.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace fixtures {

namespace fs = std::filesystem;

inline const synthetic::Written& release() {
    return synthetic::shared_release();
}
inline fs::path release_folder() {
    return release().gdi.parent_path();
}
// The identity that a build for the synthetic release carries.
inline core::ReleaseIdentity identity() {
    return release().identity();
}

// A private copy of the release's descriptor and track files in `folder`.
inline fs::path copy_gdi(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(release_folder()))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    return folder / "disc.gdi";
}

// A package folder whose manifest is the release's after `change`.
inline fs::path package_with(const fs::path& folder, const std::function<void(core::Json&)>& change) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(release().package))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    core::Json manifest = release().manifest;
    change(manifest);
    platform::write_text_file(folder / core::MANIFEST_FILE, core::to_json_text(manifest));
    return folder;
}

struct Event {
    std::string message;
    double percent;
    bool operator==(const Event&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << '"' << e.message << "\" " << e.percent;
}

// Records every progress event; `on_event` may act on the file system mid-run.
struct Recorder {
    std::vector<Event> events;
    std::function<void(const std::string&)> on_event;
    core::Progress callback() {
        return [this](const std::string& message, double percent) {
            events.push_back({message, percent});
            if (on_event) on_event(message);
        };
    }
};

using test_kit::TrippingCancel;

using test_kit::failure_of;

// Staging folders and their marks left behind in `parent`.
inline std::vector<std::string> staging_leftovers(const fs::path& parent) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(parent))
        if (entry.path().filename().string().starts_with(patch_disc::STAGING_PREFIX))
            found.push_back(entry.path().filename().string());
    return found;
}

inline std::string damaged(int n) {
    return "Unsupported or damaged track " + std::to_string(n) + ".";
}

inline const char* const CHECKING[] = {"Checking track 1 of 3\u2026", "Checking track 2 of 3\u2026",
                                       "Checking track 3 of 3\u2026"};

}  // namespace fixtures
