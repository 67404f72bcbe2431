/*
 * Identifies a file's state by its last write time and size, without reading its content.
 */
#include <string>

#include "test_kit/file_fingerprint.hpp"

namespace test_kit {

std::string file_fingerprint(const std::filesystem::path& path) {
    return std::to_string(std::filesystem::last_write_time(path).time_since_epoch().count()) + "/" +
           std::to_string(std::filesystem::file_size(path));
}

}  // namespace test_kit
