// An image on disk: the chosen file and the files in its folder, read where they lie.
#pragma once

#include <filesystem>
#include <memory>

#include "core/cancel.hpp"
#include "image_view.hpp"

namespace patch_disc {

// The view of the image file `image` (resolved: absolute, its links followed).
std::unique_ptr<ImageView> open_folder_view(const std::filesystem::path& image, const core::CancelFlag* cancel);

}  // namespace patch_disc
