#include "core/line_endings.hpp"

namespace core {

std::string to_host_lines(std::string_view text) {
    if (HOST_LINE_END == "\n") return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += HOST_LINE_END;
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace core
