/*
 * Keeps the table of image formats and picks the first that reads a given disc kind.
 */
#include <array>
#include <stdexcept>

#include "image_format.hpp"

namespace patch_disc {

std::span<const ImageFormat* const> image_formats() {
    // Static, since the returned span only points into this array.
    static const std::array<const ImageFormat*, 2> formats = {&gdi_format(), &cdi_format()};
    return formats;
}

const ImageFormat& format_for(DiscKind kind) {
    for (const ImageFormat* format : image_formats())
        if (format->reads() == kind) return *format;
    throw std::logic_error("No format reads the disc a view holds.");
}

}  // namespace patch_disc
