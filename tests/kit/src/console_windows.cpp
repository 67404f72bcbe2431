#include <windows.h>

#include <stdexcept>
#include <string>

#include "test_kit/console.hpp"

namespace test_kit {

std::optional<unsigned> console_output_code_page() {
    if (::GetConsoleOutputCP() == 0) {
        // A new console takes over the standard handles, which the test's output keeps using.
        const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        // Under Wine a program started from a Unix shell may hold a console that has no code page.
        ::FreeConsole();
        if (!::AllocConsole())
            throw std::runtime_error("No console could be made: error " + std::to_string(::GetLastError()) + ".");
        ::SetStdHandle(STD_OUTPUT_HANDLE, output);
        ::SetStdHandle(STD_ERROR_HANDLE, error);
        ::SetStdHandle(STD_INPUT_HANDLE, input);
    }
    return ::GetConsoleOutputCP();
}

void set_console_output_code_page(unsigned code_page) {
    if (!::SetConsoleOutputCP(code_page))
        throw std::runtime_error("The console's code page could not be set: error " + std::to_string(::GetLastError()) +
                                 ".");
}

}  // namespace test_kit
