// Windows: a window program's standard streams, redirected or borrowed from
// the console of the program that started it, and its failures in a message box.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console.hpp"
#include "windows_text.hpp"

namespace platform {
namespace {

// A file, a pipe or a console, as opposed to none.
bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// A standard handle the starter passed.
bool usable(DWORD which) {
    return usable(::GetStdHandle(which));
}

}  // namespace

void attach_to_console() {
    const bool output = usable(STD_OUTPUT_HANDLE);
    const bool error = usable(STD_ERROR_HANDLE);
    if (output && error) return;
    // Started from Explorer there is no console to attach to, and nothing to print to.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!output && std::freopen("CONOUT$", "w", stdout) == nullptr) return;
    if (!error) std::freopen("CONOUT$", "w", stderr);
}

bool standard_error_is_seen() {
    // The C runtime's stream, which attach_to_console may have pointed at a console.
    const int descriptor = ::_fileno(stderr);
    if (descriptor < 0) return false;
    return usable(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
}

void show_failure_box(const std::string& title, const std::string& sentence) {
    // There is no owner window: the failure came before the program's own, or after it.
    ::MessageBoxW(nullptr, wide_from_utf8(sentence).c_str(), wide_from_utf8(title).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform
