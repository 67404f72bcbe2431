// Hexadecimal text as the manifests write byte runs.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace core {

// Two digits per byte, either case; white space between byte pairs is skipped.
// Anything else fails with a sentence naming the problem.
Bytes decode_hex(std::string_view text);

// Lowercase, two digits per byte, no separators.
std::string encode_hex(ByteView data);

}  // namespace core
