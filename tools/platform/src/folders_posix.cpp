// POSIX forms of the folder operations.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/folders.hpp"

namespace platform {
namespace {

[[noreturn]] void fail(const char* action, const std::filesystem::path& path, int error_number) {
    throw Failure(file_error_text(action, path, error_number));
}

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace

bool create_folder(const std::filesystem::path& folder) {
    // The process's umask takes its bits away from 0777.
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    // Anything holding the name gives EEXIST, a file or a link too, so false does not promise a
    // folder.
    if (errno == EEXIST) return false;
    fail("create", folder, errno);
}

bool is_folder(const std::filesystem::path& path) {
    // stat follows links, so a link to a folder counts as one; a failed look reads as false.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<FolderEntry> folder_entries(const std::filesystem::path& folder) {
    const std::unique_ptr<DIR, FolderCloser> listing(::opendir(folder.c_str()));
    if (!listing) fail("open", folder, errno);
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart; it
        // is cleared each turn because the work on an entry may leave it set.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::filesystem::path name(entry->d_name);
        entries.push_back({name, entry_at(folder / name)});
    }
    if (errno != 0) fail("read", folder, errno);
    return entries;
}

bool remove_entry(const std::filesystem::path& path) {
    const EntryKind kind = entry_at(path);
    if (kind == EntryKind::none) return false;
    if ((kind == EntryKind::folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0) return true;
    // It went away after entry_at saw it, which counts as never having been there.
    if (errno == ENOENT) return false;
    fail("remove", path, errno);
}

bool remove_tree(const std::filesystem::path& path) {
    // The listing is complete before anything is removed, and the contents go first because rmdir
    // refuses a folder that is not empty.
    if (entry_at(path) == EntryKind::folder)
        for (const FolderEntry& entry : folder_entries(path)) remove_tree(path / entry.name);
    return remove_entry(path);
}

}  // namespace platform
