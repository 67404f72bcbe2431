/*
 * Rewrites an existing CHD with Zstandard as its codec. libchdr decodes the source one hunk at a
 * time, each hunk is packed again or kept raw, and the result joins the layout taken from the same
 * source. The file is written only at the end, so an earlier failure throws before anything
 * reaches the target path.
 */
#include "zstd_chd.hpp"

#include <libchdr/chd.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "crafted_chd.hpp"
#include "platform/file.hpp"

namespace fixtures {

namespace {

constexpr int ZSTD_LEVEL = 3;

void check(chd_error error, const char* what) {
    if (error != CHDERR_NONE) throw std::runtime_error(std::string(what) + ": " + chd_error_string(error));
}

}  // namespace

void write_zstd_chd(const std::filesystem::path& from, const std::filesystem::path& to) {
    chd_file* opened = nullptr;
    check(chd_open(from.string().c_str(), CHD_OPEN_READ, nullptr, &opened), "opening the CHD");
    // Takes ownership only after the open has succeeded, and closes the source on every way out,
    // exceptions included.
    const std::unique_ptr<chd_file, decltype(&chd_close)> source(opened, chd_close);

    // The same logical bytes and metadata: the same digests.
    crafted::Chd chd = crafted::layout_of(from);
    chd.codec = CHD_CODEC_ZSTD;
    // The hunks, each compressed on its own, or stored when that is no smaller.
    core::Bytes raw(chd.hunk_bytes);
    for (std::uint32_t i = 0; i < chd_get_header(source.get())->hunkcount; ++i) {
        // Decodes one whole hunk into the buffer, which is reused for the next, so the buffer must
        // be as long as the source's hunks.
        check(chd_read(source.get(), i, raw.data()), "reading a hunk");
        core::Bytes packed(ZSTD_compressBound(raw.size()));
        const std::size_t size = ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), ZSTD_LEVEL);
        if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
        // Cut to the real size before the comparison below: at its worst-case length the buffer is
        // never smaller than the raw hunk, and every hunk would be stored.
        packed.resize(size);
        if (packed.size() < raw.size())
            chd.hunks.push_back({crafted::FIRST_CODEC, std::move(packed), crafted::crc16(raw)});
        else
            chd.hunks.push_back({crafted::STORED, raw, crafted::crc16(raw)});
    }
    // Stored hunks alone would not exercise the codec.
    if (std::none_of(chd.hunks.begin(), chd.hunks.end(),
                     [](const crafted::Hunk& hunk) { return hunk.type == crafted::FIRST_CODEC; }))
        throw std::runtime_error("no hunk of the CHD compresses");
    platform::write_file(to, crafted::file_bytes(chd));
}

}  // namespace fixtures
