// The files a disc is chosen as, on disk or in an archive: a GDI descriptor,
// which lists the track files beside it, or a CDI image, which is the disc
// whole. Views that hold such files read the disc's layout here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "disc_layout.hpp"

namespace patch_disc {

// The lowercase extensions, period included, of the files a disc is chosen as.
std::span<const std::string_view> disc_file_extensions();

// Whether `file_name` (any letter case) is a file a disc is chosen as.
bool is_disc_file(std::string_view file_name);

// Reads the whole of a small file, or nothing when it must be decompressed
// and its stated size is over `limit`.
using ReadWhole = std::function<std::optional<std::string>(std::uint64_t limit)>;

// The disc that the file `name` describes or holds; a descriptor is read
// through `read` and named in messages as `shown`.
DiscLayout disc_in_file(std::string_view name, const ReadWhole& read, const std::filesystem::path& shown);

}  // namespace patch_disc
