#include "test_kit/png.hpp"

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
// zlib's header for deflate with a 32 KiB window and no preset dictionary, and
// the largest stored (uncompressed) deflate block: pictures are small.
constexpr std::array<std::uint8_t, 2> ZLIB_HEADER = {0x78, 0x01};
constexpr std::size_t MOST_STORED = 65535;
constexpr std::uint32_t CRC_POLYNOMIAL = 0xEDB88320;
constexpr std::uint32_t ADLER_MODULUS = 65521;

std::uint32_t crc32(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (CRC_POLYNOMIAL & (0u - (crc & 1)));
    }
    return ~crc;
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % ADLER_MODULUS;
        b = (b + a) % ADLER_MODULUS;
    }
    return (b << 16) | a;
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    core::write_be32(bytes, 0, value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    append_be32(out, std::uint32_t(data.size()));
    std::vector<std::uint8_t> checked(type.begin(), type.end());
    checked.insert(checked.end(), data.begin(), data.end());
    out.insert(out.end(), checked.begin(), checked.end());
    append_be32(out, crc32(checked));
}

// The rows, each after its filter byte, as a zlib stream of stored blocks.
std::vector<std::uint8_t> stored_zlib(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(ZLIB_HEADER.begin(), ZLIB_HEADER.end());
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(MOST_STORED, data.size() - at);
        const bool last = at + length == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(std::uint8_t(length));
        out.push_back(std::uint8_t(length >> 8));
        out.push_back(std::uint8_t(~length));
        out.push_back(std::uint8_t(~length >> 8));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + length));
        at += length;
    } while (at < data.size());
    append_be32(out, adler32(data));
    return out;
}

}  // namespace

void write_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgb) {
    const std::size_t row = std::size_t(width) * 3;
    if (rgb.size() != row * height) throw std::invalid_argument("write_png: the pixels are not width by height");
    std::vector<std::uint8_t> header;
    append_be32(header, width);
    append_be32(header, height);
    header.insert(header.end(), {BIT_DEPTH, TRUE_COLOUR, 0, 0, 0});  // deflate, adaptive filters, no interlace
    std::vector<std::uint8_t> rows;
    rows.reserve((row + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(NO_FILTER);
        rows.insert(rows.end(), rgb.begin() + std::ptrdiff_t(y * row), rgb.begin() + std::ptrdiff_t((y + 1) * row));
    }
    std::vector<std::uint8_t> png(SIGNATURE.begin(), SIGNATURE.end());
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", stored_zlib(rows));
    append_chunk(png, "IEND", {});
    platform::write_file(file, png);
}

std::filesystem::path pictures_folder() {
    const std::filesystem::path folder = platform::running_program_path().parent_path() / "pictures";
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace test_kit
