#include "console_text_windows.hpp"

#include "windows_text.hpp"

namespace platform {
namespace {

// A console line is short; beyond this a write goes on at once.
constexpr std::size_t MOST_PENDING = 4096;

// UTF-8: the first bytes of two-, three- and four-byte characters, and the
// mask and value of the bytes that continue one.
constexpr unsigned char FIRST_OF_TWO = 0xC2;
constexpr unsigned char FIRST_OF_THREE = 0xE0;
constexpr unsigned char LAST_FIRST_OF_THREE = 0xEF;
constexpr unsigned char FIRST_OF_FOUR = 0xF0;
constexpr unsigned char LAST_FIRST_OF_FOUR = 0xF4;
constexpr unsigned char CONTINUATION_MASK = 0xC0;
constexpr unsigned char CONTINUATION = 0x80;
constexpr std::size_t LONGEST_CHARACTER = 4;

// The number of bytes a character takes, from its first byte (1 for a byte
// that starts none: it is handed on and shown as the replacement character).
std::size_t sequence_length(unsigned char first) {
    if (first >= FIRST_OF_FOUR && first <= LAST_FIRST_OF_FOUR) return 4;
    if (first >= FIRST_OF_THREE) return first <= LAST_FIRST_OF_THREE ? 3 : 1;
    if (first >= FIRST_OF_TWO) return 2;
    return 1;
}

}  // namespace

std::size_t whole_characters(std::string_view utf8) {
    // Only the last bytes short of a whole character can start an unfinished one.
    const std::size_t earliest = utf8.size() > LONGEST_CHARACTER - 1 ? utf8.size() - (LONGEST_CHARACTER - 1) : 0;
    for (std::size_t start = utf8.size(); start > earliest; --start) {
        const auto byte = static_cast<unsigned char>(utf8[start - 1]);
        if ((byte & CONTINUATION_MASK) == CONTINUATION) continue;
        const std::size_t length = sequence_length(byte);
        return start - 1 + length > utf8.size() ? start - 1 : utf8.size();
    }
    return utf8.size();
}

ConsoleTextBuffer::int_type ConsoleTextBuffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    pending_.push_back(traits_type::to_char_type(character));
    if (character == '\n' || pending_.size() >= MOST_PENDING) hand_on();
    return character;
}

std::streamsize ConsoleTextBuffer::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, std::size_t(count));
    if (pending_.find('\n') != std::string::npos || pending_.size() >= MOST_PENDING) hand_on();
    return count;
}

int ConsoleTextBuffer::sync() {
    hand_on();
    return 0;
}

void ConsoleTextBuffer::hand_on() {
    const std::size_t whole = whole_characters(pending_);
    if (whole == 0) return;
    write_(wide_from_utf8(std::string_view(pending_).substr(0, whole)));
    pending_.erase(0, whole);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace platform
