// Little-endian fields and 7z's variable-length numbers read from bytes held
// in memory; reading past the end is the archive's damage.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/failure.hpp"
#include "disc_archive/refusals.hpp"

namespace disc_archive {

inline core::Failure header_damage(const std::string& what) {
    return core::Failure(DAMAGED + what + ".");
}

class HeaderReader {
public:
    explicit HeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const { return position_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - position_; }

    std::span<const std::uint8_t> take(std::uint64_t count) {
        if (count > left()) throw header_damage("its header ends early");
        const auto taken = bytes_.subspan(position_, std::size_t(count));
        position_ += std::size_t(count);
        return taken;
    }
    std::uint8_t byte() { return take(1)[0]; }
    std::uint64_t little_endian(int size) {
        const auto field = take(std::uint64_t(size));
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = (value << 8) | field[std::size_t(i)];
        return value;
    }
    // 7z's NUMBER: the leading one bits of the first byte count the bytes that follow.
    std::uint64_t number() {
        const std::uint8_t first = byte();
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t mask = std::uint8_t(0x80 >> i);
            if ((first & mask) == 0) return value | (std::uint64_t(first & (mask - 1)) << (8 * i));
            value |= std::uint64_t(byte()) << (8 * i);
        }
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace disc_archive
