// Telling whether code under test wrote to a large, mostly sparse file
// without reading all of it.
#pragma once

#include <filesystem>
#include <string>

namespace test_kit {

// A text that any write to `path` changes. On POSIX systems a digest of the
// written regions of the sparse file and where they lie: any write, even of
// zeros into a hole, changes it, yet holes cost nothing to read. Windows does
// not show where a file's holes are, so there it is the modification time and
// size: the caller sets the time to a moment long past after each write of its
// own, and any later write replaces it.
std::string file_fingerprint(const std::filesystem::path& path);

}  // namespace test_kit
