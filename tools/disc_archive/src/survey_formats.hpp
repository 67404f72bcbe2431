// The survey of each format; see survey.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cancel.hpp"
#include "header_reader.hpp"
#include "platform/file.hpp"

namespace disc_archive {

void survey_seven_zip(platform::File& file, const core::CancelFlag* cancel);
void survey_zip(platform::File& file, const core::CancelFlag* cancel);

// `count` bytes of `file` from `offset`, fewer where the file ends.
inline std::vector<std::uint8_t> bytes_at(platform::File& file, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    bytes.resize(file.read_at(offset, bytes));
    return bytes;
}

// a + b, or UINT64_MAX when that overflows: sizes that only grow past a limit.
inline std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace disc_archive
