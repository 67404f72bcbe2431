#include <windows.h>

#include <vector>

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

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The length of the root of a full path: "C:\" of a drive path, "\\server\share"
// of a share's; 0 for a path relative to the working folder or to a drive's.
std::size_t root_length(std::wstring_view path) {
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2])) return 3;
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
    // The server's name and the share's, each followed by a separator or the end.
    std::size_t end = 2;
    for (int part = 0; part < 2; ++part) {
        const std::size_t start = end;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (end == start) return 0;
        if (part == 0) ++end;
    }
    return end;
}

// `path`, whose root is `root` characters long, with its separators made "\",
// runs of them made one, and "." and ".." resolved; every part else is kept
// as it is written, a final space or period included.
std::wstring lexically_full(std::wstring_view path, std::size_t root) {
    std::wstring full(path.substr(0, root));
    for (wchar_t& c : full)
        if (c == L'/') c = L'\\';
    std::vector<std::size_t> part_starts;
    std::size_t at = root;
    while (at < path.size()) {
        while (at < path.size() && is_separator(path[at])) ++at;
        std::size_t end = at;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::wstring_view part = path.substr(at, end - at);
        if (part == L"..") {
            if (!part_starts.empty()) {
                full.resize(part_starts.back());
                part_starts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            if (!full.ends_with(L'\\')) full += L'\\';
            part_starts.push_back(full.size() - (full.size() > root ? 1 : 0));
            full += part;
        }
        at = end;
    }
    // A folder written with its final separator keeps it, as the system's rewriting does.
    if (!path.empty() && is_separator(path.back()) && !full.ends_with(L'\\')) full += L'\\';
    return full;
}

// `written` made full by the system; a failure names `path`.
std::wstring system_full_path(const std::wstring& written, const std::filesystem::path& path, const char* action) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(written.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0) throw Failure(windows_file_error_text(action, path, ::GetLastError()));
        // Too small a buffer: the length asked for counts the final null.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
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
    // The system's rewriting (GetFullPathNameW) drops a final space from the
    // last part and a final period from every part, so that a folder named
    // "Disc " or "Disc." would be another one: a drive path or a share's is
    // made full here instead, and one relative to the working folder against
    // that folder. Only a path relative to a drive's root or its working
    // folder ("\Jeux", "D:Jeux"), and a device's, are left to the system.
    // A device's name ("NUL", "CON", in any folder) is what the system says it is.
    std::wstring by_the_system = system_full_path(written, path, action);
    if (by_the_system.starts_with(DEVICE_PREFIX)) return by_the_system;
    if (const std::size_t root = root_length(written); root > 0) return lexically_full(written, root);
    const bool relative_to_a_drive = is_separator(written[0]) || (written.size() >= 2 && written[1] == L':');
    if (!relative_to_a_drive) {
        const std::wstring folder = system_full_path(L".", path, action);
        return lexically_full(folder + L"\\" + written, root_length(folder));
    }
    return by_the_system;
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
        // Wine answers a path longer than its own fixed buffer with "More data is available".
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_MORE_DATA) return absolute;
        throw Failure(windows_file_error_text("examine", absolute, error));
    }
    buffer.resize(length);
    return shown_path(buffer);
}

}  // namespace platform
