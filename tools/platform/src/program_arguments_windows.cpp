#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/failure.hpp"
#include "platform/program_arguments.hpp"
#include "windows_text.hpp"

namespace platform {
namespace {

// The output code page of the console the program was started from, which
// goes on after the program ends: 0 while it has not been changed.
UINT console_code_page_before = 0;

void restore_console_code_page() {
    // What the program wrote in UTF-8 reaches the console before the console reads its own code page again.
    std::fflush(nullptr);
    ::SetConsoleOutputCP(console_code_page_before);
}

// UTF-8 text written to the console shows as written while the program runs.
void show_utf8_on_console() {
    static std::once_flag once;
    std::call_once(once, [] {
        const UINT before = ::GetConsoleOutputCP();  // 0: no console
        if (before == 0 || before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
        console_code_page_before = before;
        std::atexit(restore_console_code_page);
    });
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
    show_utf8_on_console();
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
