// Fuzzes the GDI descriptor reader: any bytes give three records or a Failure,
// and the descriptor written from accepted records reads back to the same tracks.
#include <string_view>

#include "core/failure.hpp"
#include "gdi_image/descriptor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<gdi_image::TrackRecord> records;
    try {
        records = gdi_image::parse_gdi_text(bytes, "disc.gdi");
    } catch (const core::Failure&) {
        return 0;
    }
    if (records.size() != 3) __builtin_trap();
    // The written form names the standard track files and must itself be accepted.
    const auto again = gdi_image::parse_gdi_text(gdi_image::gdi_text(records), "disc.gdi");
    if (again.size() != 3) __builtin_trap();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& a = records[i];
        const auto& b = again[i];
        if (a.number != b.number || a.lba != b.lba || a.control != b.control || a.sector != b.sector) __builtin_trap();
    }
    return 0;
}
