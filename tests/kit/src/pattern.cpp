/*
 * Fills a buffer with a repeatable byte sequence that holds no zero.
 */
#include "test_kit/pattern.hpp"

#include <cstdint>

namespace test_kit {

core::Bytes pattern(std::size_t size, unsigned seed) {
    core::Bytes data(size);
    // The remainder is 0 to 250, so bytes run from 1 to 251; seed 1 starts 8, 9, 10.
    for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t((i * seed + 7) % 251 + 1);
    return data;
}

}  // namespace test_kit
