// Windows forms of the platform operations.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "long_path.hpp"
#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "windows_text.hpp"

namespace platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The current user's SID in its text form ("S-1-5-21-...").
std::wstring current_user_sid() {
    static const char* const FAILED = "The current user's identity could not be read from the system";
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle))
        throw Failure(std::string(FAILED) + ": " + windows_error_reason(::GetLastError()));
    const OwnedHandle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        throw Failure(std::string(FAILED) + ": " + windows_error_reason(::GetLastError()));
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        throw Failure(std::string(FAILED) + ": " + windows_error_reason(::GetLastError()));
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return std::wstring(text);
}

// Full control for the user and for the system itself, inherited by
// everything created inside, and nothing inherited from the parent folder
// ("P": protected), so that no one else is granted anything.
std::wstring private_folder_sddl() {
    return L"D:P(A;OICI;FA;;;" + current_user_sid() + L")(A;OICI;FA;;;SY)";
}

std::string random_suffix() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
    std::string suffix(6, '\0');
    for (char& c : suffix) c = ALPHABET[pick(source)];
    return suffix;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How long a publishing rename that another program's handle blocks is tried
// again: antivirus and the search indexer open new files for a moment.
constexpr std::chrono::milliseconds RENAME_PATIENCE{2000};
constexpr std::chrono::milliseconds RENAME_RETRY_STEP{50};

}  // namespace

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = system_path(from);
    const std::wstring target = system_path(to, "rename to");
    const auto deadline = std::chrono::steady_clock::now() + RENAME_PATIENCE;
    for (;;) {
        // Without MOVEFILE_REPLACE_EXISTING the system refuses to replace
        // anything at `to`. Storage is reached by flushing both folders
        // afterwards (sync_folder): MOVEFILE_WRITE_THROUGH only applies to a
        // move that copies.
        if (::MoveFileExW(source.c_str(), target.c_str(), 0)) return true;
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
        // Something at `to` that cannot be replaced may be reported as access denied.
        if (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
            return false;
        const bool held_for_a_moment = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held_for_a_moment || std::chrono::steady_clock::now() >= deadline)
            fail_with_system_error("rename to", to, error);
        std::this_thread::sleep_for(RENAME_RETRY_STEP);
    }
}

namespace {

// Creates `folder` owner-only; on failure, false with the system's error code in `error`.
bool create_private(const std::filesystem::path& folder, DWORD& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(private_folder_sddl().c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        error = ::GetLastError();
        return false;
    }
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    error = ::CreateDirectoryW(system_path(folder, "create").c_str(), &attributes) ? ERROR_SUCCESS : ::GetLastError();
    return error == ERROR_SUCCESS;
}

}  // namespace

std::filesystem::path create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
    // Another folder may already have the name picked; a new name is drawn then.
    for (;;) {
        const std::filesystem::path folder = parent / utf8_path(std::string(prefix) + random_suffix());
        DWORD error = ERROR_SUCCESS;
        if (create_private(folder, error)) return folder;
        if (error != ERROR_ALREADY_EXISTS) fail_with_system_error("create a folder in", parent, error);
    }
}

bool create_private_folder_at(const std::filesystem::path& folder) {
    DWORD error = ERROR_SUCCESS;
    if (create_private(folder, error)) return true;
    if (error == ERROR_ALREADY_EXISTS) return false;
    fail_with_system_error("create a folder in", folder.parent_path(), error);
}

void hide_entry(const std::filesystem::path& path) {
    const std::wstring native = system_path(path);
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail_with_system_error("examine", path, ::GetLastError());
    if (!::SetFileAttributesW(native.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN))
        fail_with_system_error("hide", path, ::GetLastError());
}

namespace {

// Drops `path`'s own access entries and its protection from inheritance, so
// that it holds what its parent folder passes on to new entries, and no more.
void inherit_from_parent(const std::filesystem::path& path) {
    ACL empty{};
    if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        fail_with_system_error("change the permissions of", path, ::GetLastError());
    std::wstring native = system_path(path);
    const DWORD error = ::SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, &empty, nullptr);
    if (error != ERROR_SUCCESS) fail_with_system_error("change the permissions of", path, error);
}

// Each entry after its folder, which it inherits from. The system passes a
// folder's new entries on to what is inside it as well; doing it entry by
// entry does not depend on that, and the output holds few entries.
void inherit_tree(const std::filesystem::path& path, EntryKind kind) {
    inherit_from_parent(path);
    if (kind != EntryKind::folder) return;
    for (const FolderEntry& entry : folder_entries(path)) inherit_tree(path / entry.name, entry.kind);
}

}  // namespace

void inherit_parent_permissions(const std::filesystem::path& folder) {
    inherit_tree(folder, entry_at(folder));
}

void sync_folder(const std::filesystem::path& folder) {
    // A folder opens only with backup semantics. Of the write access that
    // FlushFileBuffers needs, adding an entry (FILE_APPEND_DATA, for a folder
    // adding a subfolder) is the least, and one that whoever made entries in
    // the folder holds: a drive's root lets users add folders and no more.
    const HANDLE handle = ::CreateFileW(system_path(folder).c_str(), FILE_APPEND_DATA, SHARE_ALL, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail_with_system_error("open", folder, ::GetLastError());
    const OwnedHandle owned(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) fail_with_system_error("open", folder, ::GetLastError());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        fail_with_system_error("open", folder, ERROR_DIRECTORY);
    // Some file systems cannot flush a folder at all; they keep nothing to flush.
    if (::FlushFileBuffers(handle)) return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_FUNCTION) fail_with_system_error("write", folder, error);
}

EntryKind entry_at(const std::filesystem::path& path) {
    // GetFileAttributesW describes a link itself, not its target.
    const DWORD attributes = ::GetFileAttributesW(system_path(path, "examine").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::none;
        fail_with_system_error("examine", path, error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::other;
}

std::filesystem::path absolute_path(const std::filesystem::path& path, const char* action) {
    return std::filesystem::path(full_path(path, action));
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    const std::filesystem::path absolute = absolute_path(path, "open");
    // Backup semantics: a folder opens too. No access is asked for, only the name.
    const HANDLE handle = ::CreateFileW(system_path(absolute).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const OwnedHandle file(handle);
        const std::filesystem::path shown = shown_path(absolute.native());
        const std::filesystem::path final = final_path(file.get(), shown);
        // Wine names a folder that ends in a period without it: a name that
        // leads nowhere stands for nothing, and the path opened stands instead.
        if (::GetFileAttributesW(system_path(final).c_str()) == INVALID_FILE_ATTRIBUTES) return shown;
        return final;
    }
    const DWORD open_error = ::GetLastError();
    // What does not exist keeps its name under its resolved parent.
    if ((open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND) && absolute.has_filename() &&
        absolute.parent_path() != absolute)
        return resolved_path(absolute.parent_path()) / absolute.filename();
    fail_with_system_error("open", path, open_error);
}

std::filesystem::path running_program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            throw Failure("The running program's path could not be found: " + windows_error_reason(::GetLastError()));
        // A full buffer means the name may have been cut short.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::filesystem::path module(buffer);
    // Opening the file and asking for its final name resolves links and junctions.
    const HANDLE handle = ::CreateFileW(system_path(module).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail_with_system_error("open", module, ::GetLastError());
    const OwnedHandle file(handle);
    return final_path(file.get(), module);
}

std::uint64_t free_space(const std::filesystem::path& folder) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder_query_path(folder).c_str(), &available, nullptr, nullptr))
        fail_with_system_error("examine", folder, ::GetLastError());
    return available.QuadPart;
}

}  // namespace platform
