// The host's text line ending, used by every text file the system writes.
#pragma once

#include <string>
#include <string_view>

namespace core {

#ifdef _WIN32
inline constexpr std::string_view HOST_LINE_END = "\r\n";
#else
inline constexpr std::string_view HOST_LINE_END = "\n";
#endif

// Replaces each "\n" of `text` with `line_end`.
std::string to_lines(std::string_view text, std::string_view line_end);

// Replaces each "\n" of `text` with the host's line ending.
inline std::string to_host_lines(std::string_view text) {
    return to_lines(text, HOST_LINE_END);
}

}  // namespace core
