// Text files read in the host's default text encoding: the active code page on
// Windows, UTF-8 on Linux.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `bytes` in the host's default encoding, as UTF-8. Fails with a sentence
// naming `source` when they are not text in that encoding.
std::string host_text_to_utf8(std::string_view bytes, const std::string& source);

}  // namespace platform
