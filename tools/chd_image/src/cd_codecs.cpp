#include "cd_codecs.hpp"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "layout.hpp"

namespace chd_image {

namespace {

// Deflate without a zlib header, as the CHD readers inflate it.
constexpr int DEFLATE_WINDOW_BITS = -15;
constexpr int DEFLATE_MEMORY_LEVEL = 8;
// LZMA with lc 3, lp 0, pb 2, the properties every CHD reader assumes; a hunk
// is far smaller than the dictionary.
constexpr std::uint32_t LZMA_DICTIONARY = 1u << 16;

std::optional<core::Bytes> deflated(core::ByteView data, std::size_t limit) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, DEFLATE_WINDOW_BITS, DEFLATE_MEMORY_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    core::Bytes out(limit);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;  // larger than the limit
    return out;
}

std::optional<core::Bytes> lzma_compressed(core::ByteView data, std::size_t limit) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 9)) throw std::logic_error("LZMA has no preset 9.");
    options.dict_size = LZMA_DICTIONARY;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    core::Bytes out(limit);
    std::size_t written = 0;
    const lzma_ret result =
        lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &written, out.size());
    if (result == LZMA_BUF_ERROR) return std::nullopt;  // larger than the limit
    if (result != LZMA_OK) throw std::bad_alloc();
    out.resize(written);
    return out;
}

}  // namespace

std::optional<core::Bytes> compress_cd_hunk(CdCodec codec, core::ByteView hunk) {
    const std::size_t frames = hunk.size() / layout::FRAME_BYTES;
    core::Bytes sectors(frames * layout::SECTOR_BYTES);
    core::Bytes subcode(frames * layout::SUBCODE_BYTES);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = hunk.data() + f * layout::FRAME_BYTES;
        std::copy_n(frame, layout::SECTOR_BYTES, sectors.data() + f * layout::SECTOR_BYTES);
        std::copy_n(frame + layout::SECTOR_BYTES, layout::SUBCODE_BYTES, subcode.data() + f * layout::SUBCODE_BYTES);
    }
    // A bit per frame whose error correction the reader regenerates (none
    // here), then the compressed sectors' length, 2 bytes for a hunk under 64 KiB.
    const std::size_t ecc_bytes = (frames + 7) / 8;
    const std::size_t length_bytes = hunk.size() < 65536 ? 2 : 3;
    const std::size_t header = ecc_bytes + length_bytes;
    if (header >= hunk.size()) return std::nullopt;
    const std::size_t room = hunk.size() - header;

    const std::optional<core::Bytes> base =
        codec == CdCodec::cdlz ? lzma_compressed(sectors, room) : deflated(sectors, room);
    if (!base) return std::nullopt;
    const std::optional<core::Bytes> sub = deflated(subcode, room - base->size());
    if (!sub) return std::nullopt;

    core::Bytes out(header, 0);
    for (std::size_t i = 0; i < length_bytes; ++i)
        out[ecc_bytes + i] = std::uint8_t(base->size() >> (8 * (length_bytes - 1 - i)));
    out.insert(out.end(), base->begin(), base->end());
    out.insert(out.end(), sub->begin(), sub->end());
    if (out.size() >= hunk.size()) return std::nullopt;
    return out;
}

}  // namespace chd_image
