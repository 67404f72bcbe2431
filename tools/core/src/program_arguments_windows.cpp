#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "core/failure.hpp"
#include "core/program_arguments.hpp"
#include "windows_text.hpp"

namespace core {

std::vector<std::string> program_arguments(int, char**) {
    // UTF-8 text written to a console then shows as written.
    ::SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr)
        throw Failure("The program's arguments could not be read: " + windows_error_reason(::GetLastError()) + ".");
    std::vector<std::string> arguments;
    arguments.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(words[i]));
    ::LocalFree(words);
    return arguments;
}

}  // namespace core
