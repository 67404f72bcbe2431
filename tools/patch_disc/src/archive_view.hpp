// An image inside a zip or 7z archive: the one member that is a disc's
// descriptor or image and the members beside it. Sizes come from the member
// headers; digests from the one extraction, which hashes as it writes.
#pragma once

#include <filesystem>
#include <memory>

#include "core/cancel.hpp"
#include "image_view.hpp"

namespace patch_disc {

// Lists the archive at `archive` and chooses its image; refuses an archive
// that disc_archive::choose_image refuses, or whose image has no stated size.
std::unique_ptr<ImageView> open_archive_view(const std::filesystem::path& archive, const core::CancelFlag* cancel);

}  // namespace patch_disc
