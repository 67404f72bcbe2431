#include <windows.h>

#include "long_path.hpp"
#include "platform/failure.hpp"
#include "windows_text.hpp"

namespace platform {
namespace {

// The most characters a path in extended-length form may have, and its final null.
constexpr std::size_t MAX_LONG_PATH = 32768;

constexpr std::wstring_view LONG_PREFIX = L"\\\\?\\";
constexpr std::wstring_view UNC_LONG_PREFIX = L"\\\\?\\UNC\\";
constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";
constexpr std::wstring_view SHARE_PREFIX = L"\\\\";

bool is_drive_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "C:" alone, in whatever form: the drive's root is meant.
bool is_bare_drive(std::wstring_view path) {
    return path.size() == 2 && is_drive_letter(path[0]) && path[1] == L':';
}

}  // namespace

std::wstring extended_length(std::wstring_view full) {
    if (full.starts_with(LONG_PREFIX)) {
        std::wstring path(full);
        if (is_bare_drive(full.substr(LONG_PREFIX.size()))) path += L'\\';
        return path;
    }
    if (full.starts_with(DEVICE_PREFIX)) return std::wstring(full);
    if (full.starts_with(SHARE_PREFIX))
        return std::wstring(UNC_LONG_PREFIX) + std::wstring(full.substr(SHARE_PREFIX.size()));
    if (full.size() >= 3 && is_drive_letter(full[0]) && full[1] == L':' && full[2] == L'\\')
        return std::wstring(LONG_PREFIX) + std::wstring(full);
    return std::wstring(full);
}

std::wstring full_path(const std::filesystem::path& path, const char* action) {
    const std::wstring& written = path.native();
    // Already in the system's own form: the full-path rewriting would spoil it.
    if (written.empty() || written.starts_with(LONG_PREFIX) || written.starts_with(DEVICE_PREFIX)) return written;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(written.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0) throw Failure(windows_file_error_text(action, path, ::GetLastError()));
        // Too small a buffer: the length asked for counts the final null.
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    return full;
}

std::wstring system_path(const std::filesystem::path& path, const char* action) {
    return extended_length(full_path(path, action));
}

std::wstring shown_path(std::wstring_view path) {
    if (path.starts_with(UNC_LONG_PREFIX))
        return std::wstring(SHARE_PREFIX) + std::wstring(path.substr(UNC_LONG_PREFIX.size()));
    if (path.starts_with(LONG_PREFIX)) return std::wstring(path.substr(LONG_PREFIX.size()));
    return std::wstring(path);
}

std::wstring folder_query_path(const std::filesystem::path& folder) {
    std::wstring path = system_path(folder, "examine");
    if (!path.ends_with(L'\\')) path += L'\\';
    return path;
}

std::filesystem::path final_path(HANDLE handle, const std::filesystem::path& absolute, FinalPathQuery query) {
    // Room for the longest path the system has, so that one call does: Wine
    // answers a short buffer with an error rather than the length it needs.
    std::wstring buffer(MAX_LONG_PATH, L'\0');
    const DWORD length = query(handle, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length >= buffer.size()) {
        const DWORD error = length == 0 ? ::GetLastError() : DWORD(ERROR_FILENAME_EXCED_RANGE);
        if (error == ERROR_INVALID_FUNCTION) return absolute;
        throw Failure(windows_file_error_text("examine", absolute, error));
    }
    buffer.resize(length);
    return shown_path(buffer);
}

}  // namespace platform
