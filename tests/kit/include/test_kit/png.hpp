// Pictures the tests keep (what a window or a box showed), as PNG files any
// viewer opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace test_kit {

// Writes `rgb`, `height` rows of `width` pixels of 3 bytes each, top row first.
void write_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgb);

// The folder the suite's pictures go to, made when missing: "pictures" beside
// the running test program.
std::filesystem::path pictures_folder();

}  // namespace test_kit
