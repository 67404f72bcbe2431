#include <array>

#include "archive_view.hpp"
#include "chd_view.hpp"
#include "folder_view.hpp"
#include "image_view.hpp"

namespace patch_disc {

namespace {

// A container that an image can be chosen in, known by its file name.
struct Container {
    bool (*holds)(const std::filesystem::path& image);
    std::unique_ptr<ImageView> (*open)(const std::filesystem::path& image, const core::CancelFlag* cancel);
};

constexpr std::array CONTAINERS = {
    Container{is_archive, open_archive_view},
    Container{is_chd, open_chd_view},
};

}  // namespace

std::unique_ptr<ImageView> open_image_view(const std::filesystem::path& image, const core::CancelFlag* cancel) {
    for (const Container& container : CONTAINERS)
        if (container.holds(image)) return container.open(image, cancel);
    // Any other file is an image itself, read in its folder.
    return open_folder_view(image);
}

}  // namespace patch_disc
