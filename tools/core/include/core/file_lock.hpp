// Exclusive locks on marker files that the system releases when the process
// that holds them ends, however it ends: a lock proves that its owner is alive.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace core {

class FileLock {
public:
    // Creates the file `path`, locks it and writes `content`; it stays locked
    // for the life of the returned object. Fails with the system's text.
    static FileLock create(const std::filesystem::path& path, std::string_view content);

    // Locks the existing file `path` if no one holds it and it holds exactly
    // `content`; nothing when it is missing, different or locked by another process.
    static std::optional<FileLock> take_abandoned(const std::filesystem::path& path, std::string_view content);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int handle) : handle_(handle) {}
    int handle_ = -1;
};

}  // namespace core
