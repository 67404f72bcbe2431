// A private folder in the system's temporary folder for one test, removed
// with everything in it.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/file_system.hpp"

class TemporaryFolder {
public:
    TemporaryFolder() : path_(platform::create_private_folder(std::filesystem::temp_directory_path(), "core-test-")) {}
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
