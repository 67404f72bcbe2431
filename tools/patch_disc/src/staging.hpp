// The staging folder of one patch: created beside the output, removed with its
// content on every way out of the patch.
#pragma once

#include <filesystem>

namespace patch_disc {

class StagingFolder {
public:
    // Creates a uniquely named, owner-only folder in `parent`, with `disc` inside it.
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
};

}  // namespace patch_disc
