/*
 * Rewrites "\n" line ends; a "\r" already in the text is kept.
 */
#include "core/line_endings.hpp"

namespace core {

std::string to_lines(std::string_view text, std::string_view line_end) {
    if (line_end == "\n") return std::string(text);
    std::string out;
    // Spare room for one extra character in sixteen.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += line_end;
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace core
