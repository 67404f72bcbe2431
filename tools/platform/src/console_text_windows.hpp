// Windows only: text for a console written as UTF-16 with WriteConsoleW, the
// one way that shows every character whatever the console's code page (the C
// runtime's narrow writes pass bytes through that code page, and Wine garbles
// them in every one).
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace platform {

// The length of the longest start of `utf8` that ends on a whole character:
// a character split across two writes is kept until its end arrives.
std::size_t whole_characters(std::string_view utf8);

// A stream buffer taking UTF-8 and handing whole characters on as UTF-16.
class ConsoleTextBuffer : public std::streambuf {
public:
    using Writer = std::function<void(std::wstring_view)>;
    explicit ConsoleTextBuffer(Writer write) : write_(std::move(write)) {}

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void hand_on();

    Writer write_;
    std::string pending_;
};

// Whether `handle` is a console (a file or a pipe takes UTF-8 bytes as they are).
bool is_console(HANDLE handle);

}  // namespace platform
