// POSIX (Linux) forms of the platform operations.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace platform {

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw Failure(file_error_text("rename to", to, errno));
#endif
    // File systems without RENAME_NOREPLACE: a hard link of a folder is not
    // possible, so test and rename; the window between them is the best we have.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) return false;
        throw Failure(file_error_text("rename to", to, errno));
    }
    return true;
}

std::filesystem::path create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
    const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp picks an unused random suffix and makes the folder owner-only (0700).
    if (::mkdtemp(name.data()) == nullptr) throw Failure(file_error_text("create a folder in", parent, errno));
    return std::filesystem::path(name.data());
}

bool create_private_folder_at(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    throw Failure(file_error_text("create a folder in", folder.parent_path(), errno));
}

// A leading period in the name hides it already.
void hide_entry(const std::filesystem::path&) {}

// Permissions are fixed when an entry is made: the output folder was made
// with the ordinary ones, and a rename keeps them.
void inherit_parent_permissions(const std::filesystem::path&) {}

void sync_folder(const std::filesystem::path& folder) {
    int fd = -1;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Failure(file_error_text("open", folder, errno));
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot flush a folder at all; they keep nothing to flush.
    if (result != 0 && error != EINVAL) throw Failure(file_error_text("write", folder, error));
}

EntryKind entry_at(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return EntryKind::none;
        throw Failure(file_error_text("examine", path, errno));
    }
    if (S_ISLNK(info.st_mode)) return EntryKind::link;
    return S_ISDIR(info.st_mode) ? EntryKind::folder : EntryKind::other;
}

std::filesystem::path absolute_path(const std::filesystem::path& path, const char* action) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) throw Failure(file_error_text(action, path, error));
    return absolute.lexically_normal();
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::absolute(path, error);
    if (!error) resolved = std::filesystem::weakly_canonical(resolved, error);
    if (error) throw Failure(file_error_text("open", path, error));
    return resolved;
}

std::filesystem::path running_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw Failure("The running program's path could not be found: " + error.message() + ".");
    return path;
}

std::uint64_t free_space(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) throw Failure(file_error_text("examine", folder, errno));
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

}  // namespace platform
