/*
 * Converts text between UTF-8 and UTF-16 for Windows calls and puts error codes into words. Both
 * conversions ask the system for the length first, then fill a string of exactly that size. An
 * error code becomes a reason, then a text naming the action and the path, then a Failure, each
 * step built on the one before.
 */
#include "windows_text.hpp"

#include <climits>

#include "platform/failure.hpp"
#include "platform/sentence.hpp"

namespace platform {

std::wstring wide_from_utf8(std::string_view utf8) {
    // The system's conversion reports a length of zero as an error, so empty text is answered
    // here.
    if (utf8.empty()) return {};
    if (utf8.size() > std::size_t(INT_MAX)) throw Failure("A text is too long for the system.");
    const int length = int(utf8.size());
    // Without an output buffer the call only counts: "é", two bytes, needs one UTF-16 unit. The
    // explicit length keeps a terminator out of the count.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(std::size_t(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
    return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
    if (wide.empty()) return {};
    if (wide.size() > std::size_t(INT_MAX)) throw Failure("A text is too long for the system.");
    const int length = int(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::string windows_error_reason(DWORD error) {
    wchar_t* buffer = nullptr;
    // No arguments are passed, so placeholders such as %1 have to stay as text. The system
    // allocates the buffer, which is copied before LocalFree releases it.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? std::wstring_view(buffer, length) : std::wstring_view());
    if (buffer != nullptr) ::LocalFree(buffer);
    // The system's sentences end with ".\r\n", or with the full stop of their own script.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "the system reported an error that it does not describe.";
    return with_full_stop(utf8_from_wide(text));
}

std::string windows_file_error_text(const char* action, const std::filesystem::path& path, DWORD error) {
    return std::string("Cannot ") + action + " " + path.string() + ": " + windows_error_reason(error);
}

void fail_with_system_error(const char* action, const std::filesystem::path& path, DWORD error) {
    throw Failure(windows_file_error_text(action, path, error));
}

}  // namespace platform
