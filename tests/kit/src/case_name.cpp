/*
 * Builds the name in one pass, with a flag that says whether the next kept character starts a
 * word.
 */
#include "test_kit/case_name.hpp"

namespace test_kit {

std::string case_name(std::string_view description) {
    std::string name;
    bool word_start = true;
    for (const char c : description) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        // "the track's end" is "TheTracksEnd".
        if (c == '\'') continue;
        if (!letter && !digit) {
            word_start = true;
            continue;
        }
        // A digit clears the flag too, so "33bytes" stays "33bytes".
        name += word_start && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        word_start = false;
    }
    return name;
}

}  // namespace test_kit
