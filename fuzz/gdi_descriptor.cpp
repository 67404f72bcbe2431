// Fuzzes the GDI descriptor reader: any bytes give three records or a Failure,
// and the descriptor written from accepted records reads back to the same tracks.
#include <string_view>

#include "core/failure.hpp"
#include "patch_disc/gdi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<patch_disc::TrackRecord> records;
    try {
        records = patch_disc::parse_gdi_text(bytes, "disc.gdi");
    } catch (const core::Failure&) {
        return 0;
    }
    if (records.size() != 3) __builtin_trap();
    // The written form names the standard track files and must itself be accepted.
    const auto again = patch_disc::parse_gdi_text(patch_disc::gdi_text(records), "disc.gdi");
    if (again.size() != 3) __builtin_trap();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& a = records[i];
        const auto& b = again[i];
        if (a.number != b.number || a.lba != b.lba || a.control != b.control || a.sector != b.sector)
            __builtin_trap();
    }
    return 0;
}
