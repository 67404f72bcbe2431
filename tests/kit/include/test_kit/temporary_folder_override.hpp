// Pointing the system's temporary folder at a folder of the test's own, so
// that what code leaves there can be seen.
#pragma once

#include <filesystem>
#include <optional>

namespace test_kit {

// Sets the variable that the system's temporary folder comes from (TMPDIR;
// TMP on Windows) to `folder` for the object's life, then gives back the
// value it had, or unsets it.
class TemporaryFolderOverride {
public:
    explicit TemporaryFolderOverride(const std::filesystem::path& folder);
    ~TemporaryFolderOverride();
    TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
    TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

private:
    std::optional<std::filesystem::path::string_type> before_;
};

}  // namespace test_kit
