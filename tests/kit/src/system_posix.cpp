
/*
 * Supplies the POSIX answers to questions the tests ask of the system: making links, the text for
 * a missing file, and whether a folder is private or a name hidden. Links either succeed, giving
 * true, or throw.
 */
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "test_kit/system.hpp"

namespace test_kit {

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
    return true;
}

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_directory_symlink(target, link);
    return true;
}

std::string missing_reason(const std::filesystem::path&) {
    return std::strerror(ENOENT);
}

bool owner_only(const std::filesystem::path& folder) {
    // The match is exact: mode 0700 passes, while 0750 and 0500 do not.
    return std::filesystem::status(folder).permissions() == std::filesystem::perms::owner_all;
}

bool under_wine() {
    return false;
}

bool hidden(const std::filesystem::path& path) {
    return path.filename().string().starts_with('.');
}

}  // namespace test_kit
