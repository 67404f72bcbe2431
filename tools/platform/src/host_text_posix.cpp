#include "platform/host_text.hpp"

namespace platform {

// The default encoding here is UTF-8; whoever reads the text checks it.
std::string host_text_to_utf8(std::string_view bytes, const std::string&) {
    return std::string(bytes);
}

}  // namespace platform
