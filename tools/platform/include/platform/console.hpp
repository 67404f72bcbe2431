// The console of a program that opens a window.
#pragma once

#include <string>

namespace platform {

// A window program on Windows gets no console of its own: this points the
// standard output and error that its starter did not redirect at the console
// of the program that started it, if there is one, so that help, usage errors
// and failures still reach it. Nothing to do where every program has them.
void attach_to_console();

// Whether what the program writes to its standard error reaches anyone: a
// window program that Windows started from Explorer (an image dropped onto it,
// say) has no standard error. Always so elsewhere, where the desktop keeps it.
bool standard_error_is_seen();

// A failure that ends a window program, shown where its user sees it. On
// Windows a program started from Explorer has no console for its standard
// error: this shows `sentence` in the system's message box, titled `title`,
// and returns once the user dismissed it. Elsewhere a desktop keeps every
// program's standard error (the session's log), and nothing is shown.
void show_failure_box(const std::string& title, const std::string& sentence);

}  // namespace platform
