// The staging folder of one patch: created beside the output, removed with its
// content on every way out of the patch. A patch that is killed cannot remove
// its own, so each one has a mark beside it, named after it, that its patch
// holds locked while it runs; a later patch in the same parent removes the
// folders whose mark no living patch holds. The mark is made before its folder
// and removed after it, so that a kill at any moment leaves no folder unmarked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/line_endings.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file_lock.hpp"

namespace patch_disc {

// What a staging folder's name gains to name its mark, and what the mark says,
// one line of text as the host writes it.
inline constexpr std::string_view STAGING_MARK_SUFFIX = ".in-progress";
inline constexpr std::string_view STAGING_MARK_TEXT =
    core::HOST_LINE_END == "\r\n"
        ? "This folder holds a patch in progress; the patcher removes it when the patch ends.\r\n"
        : "This folder holds a patch in progress; the patcher removes it when the patch ends.\n";

class StagingFolder {
public:
    // Creates a uniquely named, owner-only folder in `parent` with its mark
    // (locked) beside it and the `disc` folder inside it.
    // `prefix` begins the names of this kind of folder (and of their marks).
    explicit StagingFolder(const std::filesystem::path& parent, std::string_view prefix = STAGING_PREFIX);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path mark() const { return mark_of(path_); }
    // The staged disc folder, which becomes the output folder.
    std::filesystem::path disc() const { return path_ / "disc"; }

    // Removes the folder now; the destructor then has nothing left to do.
    void remove();

    // The mark of the staging folder `folder`.
    static std::filesystem::path mark_of(const std::filesystem::path& folder);

private:
    std::filesystem::path path_;
    std::optional<platform::FileLock> mark_;
};

// `message` with every path inside a staging folder in `target`'s parent
// (its mark included) named as the player's output `target`: a file of the
// staged disc as that file of the output, anything else of the patch's own as
// the output folder itself. A player never sees the hidden names.
std::string naming_output(std::string message, const std::filesystem::path& target,
                          std::string_view prefix = STAGING_PREFIX);

// Removes the staging folders in `parent` that patches which died left behind:
// those whose mark no process holds. Folders in use by another patch, and
// folders without our mark, are left alone; so is a leftover that cannot be
// removed, which the next patch tries again.
void remove_abandoned_staging(const std::filesystem::path& parent, std::string_view prefix = STAGING_PREFIX);

}  // namespace patch_disc
