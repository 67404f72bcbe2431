/*
 * Builds a path from UTF-8 text through char8_t, so the system's code page plays no part.
 */
#include "platform/path_text.hpp"

#include <string>

namespace platform {

std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace platform
