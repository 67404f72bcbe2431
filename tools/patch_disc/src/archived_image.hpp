// An image inside a zip or 7z archive: the one member that the formats'
// extensions choose, the members beside it, and their extraction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "platform/file.hpp"
#include "disc_archive/archive.hpp"

namespace patch_disc {

struct ExtractionPlan;

class ArchivedImage {
public:
    // Lists the archive at `archive` and chooses its image; refuses an archive
    // that disc_archive::choose_image refuses, or whose image has no stated size.
    ArchivedImage(const std::filesystem::path& archive, const core::CancelFlag* cancel);

    std::size_t image() const { return image_; }
    // The image member's own file name, which tells its format.
    std::string image_name() const;
    const disc_archive::Member& member(std::size_t index) const { return archive_.members()[index]; }
    // The size that a member's header states, which every member used here has.
    std::uint64_t size(std::size_t index) const;

    // The file member called `name` in the image's folder; refuses the archive
    // as holding no supported image when there is none.
    std::size_t beside(std::string_view name) const;

    // The bytes of a member, read whole: the caller bounds its stated size.
    std::string read(std::size_t index, const core::CancelFlag* cancel) const;

    // Writes the plan's files into `folder` in one pass; returns their SHA-256 in the plan's order.
    std::vector<std::string> extract(const ExtractionPlan& plan, const std::filesystem::path& folder,
                                     platform::Durability durability, const core::Progress& progress,
                                     const core::CancelFlag* cancel) const;

private:
    disc_archive::Archive archive_;
    std::size_t image_ = 0;
};

}  // namespace patch_disc
