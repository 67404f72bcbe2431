// The JSON text forms that the system writes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/line_endings.hpp"

namespace core {

using Json = nlohmann::ordered_json;

// Two-space indentation, one member or element per line, ": " after keys,
// every non-ASCII character as \uXXXX, {} and [] when empty, and one line end
// after the closing brace; line ends are the host's unless `line_end` is given
// (text printed through a stream whose "\n" already becomes the host's).
std::string to_json_text(const Json& value, std::string_view line_end = HOST_LINE_END);

// One line: ", " between members and elements, ": " after keys, ASCII only, no line end.
std::string to_json_line(const Json& value);

// Parses JSON text, failing with the reader's message as a sentence that names `source`.
Json parse_json(const std::string& text, const std::string& source);

}  // namespace core
