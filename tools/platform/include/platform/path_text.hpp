// Paths made from text that came from outside (command-line arguments, names
// read from files, the window's strings), which is UTF-8 everywhere here.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// A path from UTF-8 text. A path built straight from a narrow string takes its
// bytes in the system's narrow encoding, which on Windows is not UTF-8.
std::filesystem::path utf8_path(std::string_view utf8);

}  // namespace platform
