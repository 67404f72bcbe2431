/*
 * Writes RGB pixels as a minimal PNG file and provides a folder for such pictures. The whole image
 * is assembled in memory: each row gets a filter byte, the rows are compressed into a single IDAT
 * chunk, and the signature, header, data and end chunks are joined before one write to disk.
 */
#include "test_kit/png.hpp"

#include <zlib.h>

#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace test_kit {
namespace {

constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t BIT_DEPTH = 8;
constexpr std::uint8_t TRUE_COLOUR = 2;
constexpr std::uint8_t NO_FILTER = 0;

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    core::write_be32(bytes, 0, value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The length field counts the data alone, while the checksum covers the type and the data, so the
// start of the type is remembered after the length is written.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    append_be32(out, std::uint32_t(data.size()));
    const std::size_t checked_from = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, std::uint32_t(::crc32(0, out.data() + checked_from, uInt(out.size() - checked_from))));
}

// The rows, each after its filter byte, as a zlib stream.
std::vector<std::uint8_t> compressed(const std::vector<std::uint8_t>& data) {
    // compressBound gives the worst case, so the output cannot run out of room; compress then
    // replaces size with the bytes really used, and the vector is cut to that.
    uLongf size = ::compressBound(uLong(data.size()));
    std::vector<std::uint8_t> out(size);
    if (::compress(out.data(), &size, data.data(), uLong(data.size())) != Z_OK)
        throw std::runtime_error("write_png: the picture could not be compressed");
    out.resize(size);
    return out;
}

}  // namespace

void write_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgb) {
    const std::size_t row = std::size_t(width) * 3;
    // The row copies below rely on this check to stay inside the pixels.
    if (rgb.size() != row * height) throw std::invalid_argument("write_png: the pixels are not width by height");
    std::vector<std::uint8_t> header;
    append_be32(header, width);
    append_be32(header, height);
    header.insert(header.end(), {BIT_DEPTH, TRUE_COLOUR, 0, 0, 0});  // deflate, adaptive filters, no interlace
    std::vector<std::uint8_t> rows;
    // One extra byte per row holds the filter type: a 2 by 2 picture takes (6 + 1) * 2 = 14 bytes.
    rows.reserve((row + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(NO_FILTER);
        rows.insert(rows.end(), rgb.begin() + std::ptrdiff_t(y * row), rgb.begin() + std::ptrdiff_t((y + 1) * row));
    }
    std::vector<std::uint8_t> png(SIGNATURE.begin(), SIGNATURE.end());
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", compressed(rows));
    append_chunk(png, "IEND", {});
    platform::write_file(file, png);
}

// The folder sits beside the running program, whatever the current folder is, and is created on
// first use.
std::filesystem::path pictures_folder() {
    const std::filesystem::path folder = platform::running_program_path().parent_path() / "pictures";
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace test_kit
