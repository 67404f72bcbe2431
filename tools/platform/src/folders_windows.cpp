// Windows forms of the folder operations, every path in extended-length form.
#include <windows.h>

#include <memory>

#include "long_path.hpp"
#include "platform/failure.hpp"
#include "platform/folders.hpp"
#include "windows_text.hpp"

namespace platform {
namespace {

struct SearchCloser {
    void operator()(HANDLE search) const { ::FindClose(search); }
};
using OwnedSearch = std::unique_ptr<std::remove_pointer_t<HANDLE>, SearchCloser>;

EntryKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::other;
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool create_folder(const std::filesystem::path& folder) {
    // No security attributes: the folder inherits its parent's access list.
    if (::CreateDirectoryW(system_path(folder, "create").c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    fail_with_system_error("create", folder, error);
}

bool is_folder(const std::filesystem::path& path) {
    // Opening follows links, which the attributes alone do not.
    const HANDLE handle =
        ::CreateFileW(system_path(path, "examine").c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool read = ::GetFileInformationByHandle(handle, &information) != 0;
    ::CloseHandle(handle);
    return read && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<FolderEntry> folder_entries(const std::filesystem::path& folder) {
    // A drive's root, and a folder written with a final separator (as the
    // system gives its temporary folder), already end with one; doubled, the
    // extended-length form names nothing.
    std::wstring pattern = system_path(folder);
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE first =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) fail_with_system_error("open", folder, ::GetLastError());
    const OwnedSearch search(first);
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        entries.push_back({std::filesystem::path(found.cFileName), kind_of(found.dwFileAttributes)});
    } while (::FindNextFileW(search.get(), &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) fail_with_system_error("read", folder, error);
    return entries;
}

bool remove_entry(const std::filesystem::path& path) {
    const std::wstring native = system_path(path, "remove");
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (is_missing(error)) return false;
        fail_with_system_error("remove", path, error);
    }
    // A link to a folder is itself a folder entry, removed as one; its target stays.
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder ? ::RemoveDirectoryW(native.c_str()) : ::DeleteFileW(native.c_str())) return true;
    const DWORD error = ::GetLastError();
    if (is_missing(error)) return false;
    fail_with_system_error("remove", path, error);
}

bool remove_tree(const std::filesystem::path& path) {
    if (entry_at(path) == EntryKind::folder)
        for (const FolderEntry& entry : folder_entries(path)) remove_tree(path / entry.name);
    return remove_entry(path);
}

}  // namespace platform
