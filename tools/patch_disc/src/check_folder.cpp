#include "check_folder.hpp"

#include <system_error>

#include "core/failure.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file_system.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

CheckFolder::CheckFolder(std::uint64_t image_bytes) {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error)
        throw core::Failure("The temporary folder cannot be used to check the archive: " + error.message() + ".");
    // Before the free-space test, so that the space of what dead checks left counts.
    remove_abandoned_staging(temporary, CHECK_FOLDER_PREFIX);
    if (!has_room_for_output(platform::free_space(temporary), image_bytes, 0))
        throw core::Failure("Insufficient free space in the temporary folder to check the archive.");
    folder_.emplace(temporary, CHECK_FOLDER_PREFIX);
}

}  // namespace patch_disc
