#include "archived_image.hpp"

#include <vector>

#include "core/failure.hpp"
#include "platform/path_text.hpp"
#include "disc_archive/refusals.hpp"
#include "image_format.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> image_extensions() {
    std::vector<std::string_view> extensions;
    for (const ImageFormat* format : image_formats()) extensions.push_back(format->extension());
    return extensions;
}

}  // namespace

ArchivedImage::ArchivedImage(const fs::path& archive, const core::CancelFlag* cancel)
    : archive_(archive, cancel), image_(disc_archive::choose_image(archive_.members(), image_extensions())) {
    size(image_);
}

std::string ArchivedImage::image_name() const {
    // The chosen member's path is safe and ends in its file name.
    return disc_archive::member_path(member(image_).name)->back();
}

std::uint64_t ArchivedImage::size(std::size_t index) const {
    const disc_archive::Member& found = member(index);
    // Both formats state every file's size; only a damaged member list lacks one.
    if (!found.size)
        throw core::Failure(disc_archive::DAMAGED + disc_archive::shown_name(found.name) + " has no size in its header.");
    return *found.size;
}

std::size_t ArchivedImage::beside(std::string_view name) const {
    // Several members that differ only in letter case are refused as several images there.
    const auto found = disc_archive::find_beside(archive_.members(), image_, name);
    if (!found) throw core::Failure(disc_archive::NO_IMAGE);
    size(*found);
    return *found;
}

std::string ArchivedImage::read(std::size_t index, const core::CancelFlag* cancel) const {
    return archive_.read(index, cancel);
}

std::vector<std::string> ArchivedImage::extract(const ExtractionPlan& plan, const fs::path& folder,
                                                platform::Durability durability, const core::Progress& progress,
                                                const core::CancelFlag* cancel) const {
    std::vector<disc_archive::Target> targets;
    for (const PlannedFile& file : plan.files)
        targets.push_back({file.member, folder / platform::utf8_path(file.name), file.message});
    return archive_.extract(targets, progress, cancel, durability);
}

}  // namespace patch_disc
