// The staging folder of one patch: created beside the output, removed with its
// content on every way out of the patch. A patch that is killed cannot remove
// its own, so each one carries a mark that its patch holds locked while it
// runs; a later patch in the same parent removes the folders whose mark no
// living patch holds.
#pragma once

#include <filesystem>
#include <optional>

#include "core/file_lock.hpp"

namespace patch_disc {

// The mark's name inside a staging folder, and what it says.
inline constexpr const char* STAGING_MARK = "patch-in-progress";
inline constexpr std::string_view STAGING_MARK_TEXT =
    "This folder holds a patch in progress; the patcher removes it when the patch ends.\n";

class StagingFolder {
public:
    // Creates a uniquely named, owner-only folder in `parent` with its mark
    // (locked) and the `disc` folder inside it.
    explicit StagingFolder(const std::filesystem::path& parent);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The staged disc folder, which becomes the output folder.
    std::filesystem::path disc() const { return path_ / "disc"; }

    // Removes the folder now; the destructor then has nothing left to do.
    void remove();

private:
    std::filesystem::path path_;
    std::optional<core::FileLock> mark_;
};

// Removes the staging folders in `parent` that patches which died left behind:
// those whose mark no process holds. Folders in use by another patch, and
// folders without our mark, are left alone; so is a leftover that cannot be
// removed, which the next patch tries again.
void remove_abandoned_staging(const std::filesystem::path& parent);

}  // namespace patch_disc
