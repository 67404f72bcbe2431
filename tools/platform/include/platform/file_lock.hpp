// Marker files held under an exclusive lock that the system releases when the
// process that holds it ends, however it ends: a held mark proves that its
// owner is alive.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file.hpp"

namespace platform {

class FileLock {
public:
    // Creates the file `path`, locks it and writes `content`; it stays locked
    // for the life of the returned object. Fails with the system's text.
    // Where files cannot be held from their creation (POSIX), another process
    // may take the new file for abandoned and remove it before it is locked;
    // callers that depend on the name check that it still exists afterwards.
    static FileLock create(const std::filesystem::path& path, std::string_view content);

    // Locks the existing file `path` if no one holds it and it holds `content`
    // or a beginning of it (down to nothing), as a creator that died while
    // writing it leaves it; nothing when it is missing, a link, different or
    // locked by another process.
    static std::optional<FileLock> take_abandoned(const std::filesystem::path& path, std::string_view content);

    // True when the file holds the whole content: its creator finished
    // writing it. A created lock always does.
    bool written_whole() const { return written_whole_; }

private:
    FileLock(std::unique_ptr<File> file, bool written_whole) : file_(std::move(file)), written_whole_(written_whole) {}
    std::unique_ptr<File> file_;
    bool written_whole_;
};

}  // namespace platform
