// How the engine turns the caller's paths into the ones it works with.
#pragma once

#include <filesystem>

namespace patch_disc {

// Absolute, with every symbolic link followed as far as the path exists, so a
// missing image still reaches the extension test with its own name.
std::filesystem::path resolve_image(const std::filesystem::path& image);

// Absolute against the working folder, links left alone, no trailing separator.
std::filesystem::path absolute_output(const std::filesystem::path& output);

// True when anything, a dangling symbolic link included, is at `path`.
bool something_at(const std::filesystem::path& path);

}  // namespace patch_disc
