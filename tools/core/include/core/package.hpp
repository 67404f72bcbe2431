// The patch package: manifest.json, append.bin and CONNECTION.txt in one folder,
// and patch_executable, which turns the original executable into the patched one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/manifest.hpp"

namespace core {

inline constexpr const char* MANIFEST_FILE = "manifest.json";
inline constexpr const char* APPEND_FILE = "append.bin";
inline constexpr const char* CONNECTION_FILE = "CONNECTION.txt";

// The patch manifest, read as UTF-8 (a byte-order mark allowed) on every
// system; fails naming the file when it is missing, unreadable, not UTF-8, not
// JSON or not a JSON object. Its entries are checked as they are used.
Manifest read_manifest(const std::filesystem::path& package);
Bytes read_append(const std::filesystem::path& package);
// CONNECTION.txt decoded strictly as UTF-8 (a byte-order mark is kept).
std::string read_connection_text(const std::filesystem::path& package);

// Applies the manifest's changes to `original`, appends `append`, and proves
// each input and the result by its digest.
Bytes patch_executable(ByteView original, const Manifest& manifest, ByteView append);

}  // namespace core
