// Windows only: UTF-16 <-> UTF-8 at the system boundary, and the system's own
// wording of an error code.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::wstring wide_from_utf8(std::string_view utf8);
std::string utf8_from_wide(std::wstring_view wide);

// The system's text for `error` (FormatMessageW), in UTF-8, without the
// trailing line break, ending in one full stop (the system's own, or ".").
std::string windows_error_reason(DWORD error);

// "Cannot {action} {path}: {system's text}." for a Windows error code.
std::string windows_file_error_text(const char* action, const std::filesystem::path& path, DWORD error);

// Throws a Failure with that text.
[[noreturn]] void fail_with_system_error(const char* action, const std::filesystem::path& path, DWORD error);

}  // namespace platform
