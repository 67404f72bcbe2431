/*
 * Turns text in the system's ANSI code page into UTF-8 by way of UTF-16.
 */
#include <windows.h>

#include <climits>

#include "platform/failure.hpp"
#include "platform/host_text.hpp"
#include "windows_text.hpp"

namespace platform {

std::string host_text_to_utf8(std::string_view bytes, const std::string& source) {
    // MultiByteToWideChar fails on a length of zero, so empty text would be refused as invalid.
    if (bytes.empty()) return {};
    if (bytes.size() > std::size_t(INT_MAX)) throw Failure(source + " is too large to read as text.");
    const int length = int(bytes.size());
    // Without an output buffer the call only counts the wide characters; given a length, it adds
    // no final null.
    const int needed = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    // Worded like the UTF-8 reader's refusal (utf8.hpp).
    if (needed == 0) throw Failure(source + " is not valid text in the system's code page.");
    std::wstring wide(std::size_t(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), needed);
    return utf8_from_wide(wide);
}

}  // namespace platform
