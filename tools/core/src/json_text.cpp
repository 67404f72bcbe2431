#include "core/json_text.hpp"

#include "core/failure.hpp"
#include "core/line_endings.hpp"

namespace core {

std::string to_json_text(const Json& value, std::string_view line_end) {
    // nlohmann's indented form is exactly the wanted layout: one member per
    // line, ": " after keys, {} and [] when empty; ensure_ascii escapes every
    // non-ASCII character as \uXXXX, with surrogate pairs beyond the BMP.
    return to_lines(value.dump(2, ' ', true) + "\n", line_end);
}

std::string to_json_line(const Json& value) {
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += Json(key).dump(-1, ' ', true) + ": " + to_json_line(member);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            out += to_json_line(element);
        }
        return out + "]";
    }
    return value.dump(-1, ' ', true);
}

Json parse_json(const std::string& text, const std::string& source) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        // Not only parse_error: a number too large for a double is an out_of_range.
        std::string reason = error.what();
        // nlohmann prefixes its text with "[json.exception.parse_error.101] ".
        if (const auto end = reason.find("] "); reason.starts_with("[json.") && end != std::string::npos)
            reason.erase(0, end + 2);
        if (!reason.empty() && reason.back() != '.') reason += '.';
        throw Failure(source + " is not valid JSON: " + reason);
    }
}

}  // namespace core
