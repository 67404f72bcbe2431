/*
 * Wraps the platform's path calls with this engine's own handling of empty paths and trailing
 * separators.
 */
#include "paths.hpp"

#include "core/failure.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

fs::path resolve_image(const fs::path& image) {
    if (image.empty()) return image;
    return platform::resolved_path(image);
}

fs::path absolute_output(const fs::path& output) {
    fs::path path = platform::absolute_path(output, "create");
    // "/a/out/" has no file name, so its parent "/a/out" is taken; a bare root stays.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool something_at(const fs::path& path) {
    return platform::entry_at(path) != platform::EntryKind::none;
}

}  // namespace patch_disc
