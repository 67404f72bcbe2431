#include <array>
#include <string>

#include "disc_archive/members.hpp"
#include "image_format.hpp"

namespace patch_disc {

std::span<const ImageFormat* const> image_formats() {
    static const std::array<const ImageFormat*, 2> formats = {&gdi_format(), &cdi_format()};
    return formats;
}

const ImageFormat* format_named(std::string_view file_name) {
    // The same rule as for the members of an archive.
    const std::string extension = disc_archive::lowercase_extension(file_name);
    for (const ImageFormat* format : image_formats())
        if (format->extension() == extension) return format;
    return nullptr;
}

}  // namespace patch_disc
