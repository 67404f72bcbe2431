#include "test_kit/scratch_folder.hpp"

#include <system_error>

#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "platform/folders.hpp"

namespace test_kit {

ScratchFolder::ScratchFolder(const std::string& prefix, const std::filesystem::path& parent)
    : path_(platform::create_private_folder(parent, prefix)) {}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    // Tests make read-only files and folders; give write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                     error);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    // The platform's removal reaches every name: the C++ library's, on Windows,
    // cannot name a folder ending in a space or a period, and loops for ever on one.
    try {
        platform::remove_tree(path_);
    } catch (const platform::Failure&) {
        std::filesystem::remove_all(path_, error);
    }
}

std::filesystem::path memory_backed_folder() {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code error;
    return std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
}

}  // namespace test_kit
