// Windows forms of the platform operations.
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/path_text.hpp"
#include "core/platform.hpp"
#include "windows_text.hpp"

namespace core {
namespace {

[[noreturn]] void fail(const char* action, const std::filesystem::path& path, DWORD error) {
    throw Failure(windows_file_error_text(action, path, error));
}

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
        throw Failure(std::string(FAILED) + ": " + windows_error_reason(::GetLastError()) + ".");
    const OwnedHandle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        throw Failure(std::string(FAILED) + ": " + windows_error_reason(::GetLastError()) + ".");
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        throw Failure(std::string(FAILED) + ": " + windows_error_reason(::GetLastError()) + ".");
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

// A path as the system spells it for a handle, without the "\\?\" prefix
// that marks a long path ("\\?\UNC\server\share" becomes "\\server\share").
std::filesystem::path final_path(HANDLE handle, const std::filesystem::path& shown) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0) fail("examine", shown, ::GetLastError());
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length);
    }
    static constexpr std::wstring_view UNC_PREFIX = L"\\\\?\\UNC\\";
    static constexpr std::wstring_view LONG_PREFIX = L"\\\\?\\";
    if (buffer.starts_with(UNC_PREFIX)) return L"\\\\" + buffer.substr(UNC_PREFIX.size());
    if (buffer.starts_with(LONG_PREFIX)) return buffer.substr(LONG_PREFIX.size());
    return buffer;
}

}  // namespace

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses to replace anything
    // at `to`; the rename itself is written through to storage.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    // Something at `to` that cannot be replaced may be reported as access denied.
    if (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    fail("rename to", to, error);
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
    error = ::CreateDirectoryW(folder.c_str(), &attributes) ? ERROR_SUCCESS : ::GetLastError();
    return error == ERROR_SUCCESS;
}

}  // namespace

std::filesystem::path create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
    // Another folder may already have the name picked; a new name is drawn then.
    for (;;) {
        const std::filesystem::path folder = parent / utf8_path(std::string(prefix) + random_suffix());
        DWORD error = ERROR_SUCCESS;
        if (create_private(folder, error)) return folder;
        if (error != ERROR_ALREADY_EXISTS) fail("create a folder in", parent, error);
    }
}

bool create_private_folder_at(const std::filesystem::path& folder) {
    DWORD error = ERROR_SUCCESS;
    if (create_private(folder, error)) return true;
    if (error == ERROR_ALREADY_EXISTS) return false;
    fail("create a folder in", folder.parent_path(), error);
}

// The system cannot flush a folder's entries; the renames that publish our
// results are written through when they happen (rename_no_replace), so there
// is nothing left to flush. A folder that does not exist still fails.
void sync_folder(const std::filesystem::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail("open", folder, ::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) fail("open", folder, ERROR_DIRECTORY);
}

EntryKind entry_at(const std::filesystem::path& path) {
    // GetFileAttributesW describes a link itself, not its target.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::none;
        fail("examine", path, error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::other;
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (error) throw Failure(file_error_text("open", path, error));
    // Backup semantics: a folder opens too. No access is asked for, only the name.
    const HANDLE handle = ::CreateFileW(absolute.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const OwnedHandle file(handle);
        return final_path(file.get(), path);
    }
    const DWORD open_error = ::GetLastError();
    // What does not exist keeps its name under its resolved parent.
    if ((open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND) && absolute.has_filename() &&
        absolute.parent_path() != absolute)
        return resolved_path(absolute.parent_path()) / absolute.filename();
    fail("open", path, open_error);
}

std::filesystem::path running_program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            throw Failure("The running program's path could not be found: " + windows_error_reason(::GetLastError()) +
                          ".");
        // A full buffer means the name may have been cut short.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::filesystem::path module(buffer);
    // Opening the file and asking for its final name resolves links and junctions.
    const HANDLE handle = ::CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail("open", module, ::GetLastError());
    const OwnedHandle file(handle);
    return final_path(file.get(), module);
}

std::uint64_t free_space(const std::filesystem::path& folder) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) fail("examine", folder, ::GetLastError());
    return available.QuadPart;
}

}  // namespace core
