/*
 * Ties a temporary folder's life to an object's, and keeps such folders in statics so that a
 * release, with or without a CDI, is written on first use and its files last until the program
 * exits.
 */
#include "synthetic/scratch.hpp"

#include <memory>
#include <mutex>

#include "platform/file_system.hpp"

namespace synthetic {

ScratchFolder::ScratchFolder(const std::string& prefix)
    : path_(platform::create_private_folder(std::filesystem::temp_directory_path(), prefix)) {}

ScratchFolder::~ScratchFolder() {
    // Failures go into this code instead of being thrown, because an exception that leaves a
    // destructor ends the program.
    std::error_code error;
    // Tests make read-only files and folders; give write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                     error);
    // The walk yields what lies inside the folder, not the folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

const Written& shared_release(bool with_cdi) {
    static std::mutex lock;
    static std::unique_ptr<ScratchFolder> folders[2];
    static std::unique_ptr<Written> releases[2];
    std::lock_guard guard(lock);
    const int which = with_cdi ? 1 : 0;
    // If writing throws, the slot stays empty and the next call starts over in a new folder.
    if (!releases[which]) {
        folders[which] = std::make_unique<ScratchFolder>("dudedozezo-release-");
        Options options;
        options.with_cdi = with_cdi;
        releases[which] = std::make_unique<Written>(write_release(folders[which]->path(), options));
    }
    return *releases[which];
}

}  // namespace synthetic
