// Fuzzes the CHD view: libchdr's header, map and metadata readers, the view's
// track list over them, and the hunk reads and decoders behind each track.
#include "chd_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::read_chd(core::ByteView(data, size));
    return 0;
}
