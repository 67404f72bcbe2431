// ISO 9660 (ECMA-119) directory records, for tests that lay out directories
// byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace test_kit {

// The record of a file, or of a folder when `folder`, named `name` as stored
// (e.g. "1ST_READ.BIN;1"; "\0" and "\1" for . and ..) with its extent at `lba`
// of `size` bytes, dated 1999-12-16 12:00:00 GMT+9. A `length` above the
// natural, even one fills the system use area with 0xAA, which a packer must keep.
core::Bytes iso_record(std::string_view name, std::uint32_t lba, std::uint32_t size, bool folder = false,
                       std::size_t length = 0);

}  // namespace test_kit
