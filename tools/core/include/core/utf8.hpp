// Strict UTF-8 checks for text read from files.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Fails with a sentence naming `source` unless `bytes` is well-formed UTF-8.
void require_utf8(std::string_view bytes, const std::string& source);

}  // namespace core
