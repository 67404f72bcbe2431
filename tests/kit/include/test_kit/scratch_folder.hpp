// A private folder for one test, benchmark or fuzzing process, removed with
// everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace test_kit {

class ScratchFolder {
public:
    // Made in `parent`, the system's temporary folder unless given, with a
    // name that begins with `prefix`.
    explicit ScratchFolder(const std::string& prefix = "dudedozezo-test-",
                           const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A folder in memory where the system has one (/dev/shm), else the temporary
// folder: for work that syncs its writes and would wait for a disk each time.
std::filesystem::path memory_backed_folder();

}  // namespace test_kit
