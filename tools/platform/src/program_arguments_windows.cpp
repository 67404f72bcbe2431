#include <windows.h>
// After windows.h, which shellapi.h needs.
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "console_text_windows.hpp"
#include "platform/failure.hpp"
#include "platform/program_arguments.hpp"
#include "windows_text.hpp"

namespace platform {
namespace {

// What the program writes to a console goes as UTF-16, so that it shows as
// written whatever the console's code page (which is left as it is: the
// console goes on after the program). Files and pipes take UTF-8 as it is.
void write_consoles_as_utf16() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto redirect = [](std::FILE* stream, std::ostream& out) {
            const int descriptor = ::_fileno(stream);  // negative where the program has no such stream
            if (descriptor < 0) return;
            const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
            if (!is_console(handle)) return;
            std::fflush(stream);
            // Never destroyed: the streams flush at the program's very end.
            out.rdbuf(new ConsoleTextBuffer([handle](std::wstring_view text) {
                DWORD written = 0;
                ::WriteConsoleW(handle, text.data(), DWORD(text.size()), &written, nullptr);
            }));
        };
        redirect(stdout, std::cout);
        redirect(stderr, std::cerr);
        redirect(stderr, std::clog);
    });
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
    write_consoles_as_utf16();
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr)
        throw Failure("The program's arguments could not be read: " + windows_error_reason(::GetLastError()));
    std::vector<std::string> arguments;
    arguments.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(words[i]));
    ::LocalFree(words);
    return arguments;
}

}  // namespace platform
