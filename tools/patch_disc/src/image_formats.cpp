#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "image_format.hpp"

namespace patch_disc {

std::span<const ImageFormat* const> image_formats() {
    static const std::array<const ImageFormat*, 2> formats = {&gdi_format(), &cdi_format()};
    return formats;
}

const ImageFormat* format_for(const std::filesystem::path& image) {
    std::string name = image.filename().string();
    name.erase(0, name.find_first_not_of('.'));
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return nullptr;
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const ImageFormat* format : image_formats())
        if (format->extension() == extension) return format;
    return nullptr;
}

}  // namespace patch_disc
