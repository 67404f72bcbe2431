/*
 * Words a file failure as one sentence with the action, the path and a reason taken from an error
 * code or fixed.
 */
#include <cstring>

#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"

namespace platform {

std::string file_error_text(const char* action, const std::filesystem::path& path, int error_number) {
    // With "open", a.txt and ENOENT this gives "Cannot open a.txt: No such file or directory."
    return std::string("Cannot ") + action + " " + path.string() + ": " + std::strerror(error_number) + ".";
}

std::string file_error_text(const char* action, const std::filesystem::path& path, const std::error_code& error) {
    return std::string("Cannot ") + action + " " + path.string() + ": " + error.message() + ".";
}

FileChanged::FileChanged(const std::filesystem::path& path)
    : Failure("Cannot read " + path.string() + ": the file changed while it was read.") {}

}  // namespace platform
