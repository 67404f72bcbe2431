#include "cd_codecs.hpp"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cd_sector/sector_codec.hpp"
#include "layout.hpp"

namespace chd_image {

namespace {

// Deflate without a zlib header, as the CHD readers inflate it.
constexpr int DEFLATE_WINDOW_BITS = -15;
constexpr int DEFLATE_MEMORY_LEVEL = 8;
// LZMA with lc 3, lp 0, pb 2, the properties every CHD reader assumes; a hunk
// is far smaller than the dictionary.
constexpr std::uint32_t LZMA_DICTIONARY = 1u << 16;
// A raw data sector begins with its sync; the header's last byte is its mode.
constexpr std::array<std::uint8_t, 12> SYNC = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t MODE_IN_HEADER = 3;
// CD audio: 16-bit stereo samples at 44.1 kHz, stored big-endian in a CHD.
// A reader expects FLAC blocks no longer than a sector's samples, a quarter of
// the hunk's sector bytes halved until they are (2,352 for 8 frames), and the
// frames alone: no stream marker and no metadata.
constexpr unsigned AUDIO_CHANNELS = 2;
constexpr unsigned AUDIO_BITS = 16;
constexpr unsigned AUDIO_RATE = 44100;
constexpr unsigned AUDIO_FRAME_BYTES = AUDIO_CHANNELS * AUDIO_BITS / 8;
constexpr unsigned FLAC_LEVEL = 8;

unsigned flac_block_samples(std::size_t sector_bytes) {
    std::size_t samples = sector_bytes / AUDIO_FRAME_BYTES;
    while (samples > layout::SECTOR_BYTES) samples /= 2;
    return unsigned(samples);
}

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

struct FlacEncoderDeleter {
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

// Collects the encoder's frames up to `limit` bytes, leaving out the stream marker and metadata.
struct FlacOutput {
    core::Bytes bytes;
    std::size_t limit;
    bool overflowed = false;

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t length,
                                                uint32_t samples, uint32_t, void* data) {
        auto* self = static_cast<FlacOutput*>(data);
        if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;  // the marker or a metadata block
        if (self->bytes.size() + length > self->limit) {
            self->overflowed = true;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        self->bytes.insert(self->bytes.end(), buffer, buffer + length);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
};

// The big-endian samples of `sectors` as FLAC frames, or nothing past `limit` bytes.
std::optional<core::Bytes> flac_compressed(core::ByteView sectors, std::size_t limit) {
    const std::unique_ptr<FLAC__StreamEncoder, FlacEncoderDeleter> encoder(FLAC__stream_encoder_new());
    if (!encoder) throw std::bad_alloc();
    FLAC__StreamEncoder* e = encoder.get();
    if (!FLAC__stream_encoder_set_channels(e, AUDIO_CHANNELS) ||
        !FLAC__stream_encoder_set_bits_per_sample(e, AUDIO_BITS) ||
        !FLAC__stream_encoder_set_sample_rate(e, AUDIO_RATE) ||
        !FLAC__stream_encoder_set_compression_level(e, FLAC_LEVEL) ||
        !FLAC__stream_encoder_set_blocksize(e, flac_block_samples(sectors.size())))
        throw std::logic_error("The FLAC encoder refused its settings.");
    FlacOutput output{{}, limit};
    if (FLAC__stream_encoder_init_stream(e, &FlacOutput::write, nullptr, nullptr, nullptr, &output) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::bad_alloc();
    std::vector<FLAC__int32> samples(sectors.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(std::uint16_t(sectors[2 * i] << 8 | sectors[2 * i + 1]));
    const bool processed =
        FLAC__stream_encoder_process_interleaved(e, samples.data(), unsigned(samples.size() / AUDIO_CHANNELS));
    const bool finished = FLAC__stream_encoder_finish(e);
    if (output.overflowed) return std::nullopt;
    if (!processed || !finished) throw std::bad_alloc();
    return std::move(output.bytes);
}

}  // namespace

CdHunk split_cd_hunk(core::ByteView hunk) {
    const std::size_t frames = hunk.size() / layout::FRAME_BYTES;
    CdHunk split{hunk, hunk.size(), core::Bytes((frames + 7) / 8, 0), core::Bytes(frames * layout::SECTOR_BYTES),
                 core::Bytes(frames * layout::SUBCODE_BYTES)};
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = hunk.data() + f * layout::FRAME_BYTES;
        std::uint8_t* sector = split.sectors.data() + f * layout::SECTOR_BYTES;
        std::copy_n(frame, layout::SECTOR_BYTES, sector);
        std::copy_n(frame + layout::SECTOR_BYTES, layout::SUBCODE_BYTES,
                    split.subcode.data() + f * layout::SUBCODE_BYTES);
        if (clear_rebuildable_fields({sector, layout::SECTOR_BYTES}))
            split.rebuilt[f / 8] |= std::uint8_t(1u << (f % 8));
    }
    return split;
}

bool clear_rebuildable_fields(std::span<std::uint8_t> sector) {
    if (sector.size() != layout::SECTOR_BYTES || !std::equal(SYNC.begin(), SYNC.end(), sector.begin())) return false;
    std::array<std::uint8_t, cd_sector::PARITY_BLOCK_BYTES> block;
    std::copy_n(sector.begin() + SYNC.size(), block.size(), block.begin());
    if (block[MODE_IN_HEADER] == 2) std::fill_n(block.begin(), cd_sector::HEADER_BYTES, 0);
    cd_sector::write_parity(block);
    const auto parity = sector.begin() + SYNC.size() + cd_sector::PARITY_AT;
    if (!std::equal(block.begin() + cd_sector::PARITY_AT, block.end(), parity)) return false;
    std::fill(sector.begin(), sector.begin() + SYNC.size(), 0);
    std::fill(parity, sector.end(), 0);
    return true;
}

std::optional<core::Bytes> compress_cd_hunk(CdCodec codec, const CdHunk& hunk) {
    if (codec == CdCodec::cdfl) {
        // The FLAC frames of the sectors as read, then the subcode.
        core::Bytes sectors(hunk.sectors.size());
        const std::size_t frames = hunk.frames.size() / layout::FRAME_BYTES;
        for (std::size_t f = 0; f < frames; ++f)
            std::copy_n(hunk.frames.data() + f * layout::FRAME_BYTES, layout::SECTOR_BYTES,
                        sectors.data() + f * layout::SECTOR_BYTES);
        std::optional<core::Bytes> out = flac_compressed(sectors, hunk.bytes);
        if (!out) return std::nullopt;
        const std::optional<core::Bytes> sub = deflated(hunk.subcode, hunk.bytes - out->size());
        if (!sub) return std::nullopt;
        out->insert(out->end(), sub->begin(), sub->end());
        if (out->size() >= hunk.bytes) return std::nullopt;
        return out;
    }
    // The bits of rebuilt frames, then the compressed sectors' length, 2 bytes
    // for a hunk under 64 KiB, 3 otherwise.
    const std::size_t length_bytes = hunk.bytes < 65536 ? 2 : 3;
    const std::size_t header = hunk.rebuilt.size() + length_bytes;
    if (header >= hunk.bytes) return std::nullopt;
    const std::size_t room = hunk.bytes - header;

    const std::optional<core::Bytes> base =
        codec == CdCodec::cdlz ? lzma_compressed(hunk.sectors, room) : deflated(hunk.sectors, room);
    if (!base) return std::nullopt;
    const std::optional<core::Bytes> sub = deflated(hunk.subcode, room - base->size());
    if (!sub) return std::nullopt;

    core::Bytes out(hunk.rebuilt);
    out.resize(header);
    core::write_be(out, hunk.rebuilt.size(), base->size(), length_bytes);
    out.insert(out.end(), base->begin(), base->end());
    out.insert(out.end(), sub->begin(), sub->end());
    if (out.size() >= hunk.bytes) return std::nullopt;
    return out;
}

}  // namespace chd_image
