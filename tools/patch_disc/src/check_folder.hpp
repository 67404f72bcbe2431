// Where the check of an archived image extracts it: a private folder under
// the system's temporary folder, removed with its content on every way out.
// It is marked like a patch's staging folder, so that what a killed check
// left is removed by the next check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "staging.hpp"

namespace patch_disc {

inline constexpr const char* CHECK_FOLDER_PREFIX = "dudedozezo-check-";

class CheckFolder {
public:
    // Creates the folder, refusing first when the temporary folder's volume
    // has no room for `image_bytes`.
    explicit CheckFolder(std::uint64_t image_bytes);

    const std::filesystem::path& path() const { return folder_->path(); }

private:
    std::optional<StagingFolder> folder_;
};

}  // namespace patch_disc
