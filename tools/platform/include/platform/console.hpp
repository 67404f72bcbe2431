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
// say) has no standard error; on POSIX, one whose standard error is no
// terminal (a desktop's launcher gives it a log, or nothing) is not seen.
bool standard_error_is_seen();

// A failure that ends a window program, shown where its user sees it. On
// Windows this shows `sentence` in the system's message box, titled `title`,
// and returns once the user dismissed it. On POSIX, and only when standard
// error is not seen, it starts a tool the desktop has (zenity's or kdialog's
// error dialog where there is a display, else a notification) and leaves it
// running; where none is installed, standard error stays the only place.
void show_failure_box(const std::string& title, const std::string& sentence);

}  // namespace platform
