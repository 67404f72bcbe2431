// Opening a CDI image as the stream that a Disc works on.
#pragma once

#include <filesystem>
#include <fstream>

namespace cdi_disc {

// Opens an existing image for reading, or for reading and writing without
// truncation; a failure names the file with the system's reason.
std::fstream open_image(const std::filesystem::path& image, bool writable);

}  // namespace cdi_disc
