// Fuzzes the transport tool's strict dotted-decimal address parser.
#include <cstdio>

#include "core/failure.hpp"
#include "patch_transport/patch_transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::uint32_t address = patch_transport::parse_ipv4(text);
        // Only the canonical spelling of an address is accepted.
        char canonical[16];
        std::snprintf(canonical, sizeof canonical, "%u.%u.%u.%u", address >> 24, address >> 16 & 255,
                      address >> 8 & 255, address & 255);
        if (text != canonical) __builtin_trap();
    } catch (const core::Failure&) {
    }
    return 0;
}
