// Recognisable content for files, tracks and executables that tests make.
#pragma once

#include <cstddef>

#include "core/bytes.hpp"

namespace test_kit {

// `size` bytes that differ from seed to seed and contain no zero byte, so
// that content is never mistaken for an unwritten (zero-filled) region.
core::Bytes pattern(std::size_t size, unsigned seed);

}  // namespace test_kit
