#include "platform/sentence.hpp"

#include <array>
#include <string_view>

namespace platform {

namespace {

// Marks that end a sentence, in UTF-8: Latin, the ideographic and full-width
// ones of East Asian scripts, Devanagari's danda, Arabic's question mark and
// Urdu's full stop.
constexpr std::array<std::string_view, 11> FINAL_MARKS = {
    ".", "!", "?", "\u3002", "\uFF0E", "\uFF01", "\uFF1F", "\uFF61", "\u0964", "\u061F", "\u06D4",
};

}  // namespace

std::string with_full_stop(std::string text) {
    for (const std::string_view mark : FINAL_MARKS)
        if (text.ends_with(mark)) return text;
    return text + ".";
}

}  // namespace platform
