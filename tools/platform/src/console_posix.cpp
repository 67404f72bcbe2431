// POSIX: a program always has the standard streams its starter gave it. A
// desktop's launcher connects standard error to no terminal (a log, or
// nothing), so a failure that ends a window program started there is also
// shown through a tool the desktop has.
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.hpp"

extern char** environ;

namespace platform {

namespace {

// Starts `command`, found on the PATH, and leaves it running: the box stays
// after this program has ended, as a notification does. False when it could
// not be started (not installed, say).
bool start_detached(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace

void attach_to_console() {}

bool standard_error_is_seen() {
    return ::isatty(STDERR_FILENO) == 1;
}

void show_failure_box(const std::string& title, const std::string& sentence) {
    if (standard_error_is_seen()) return;
    // A dialog needs a display; a notification needs only the session, and
    // tells of a window that could not open for want of one.
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (display && start_detached({"zenity", "--error", "--no-markup", "--title=" + title, "--text=" + sentence}))
        return;
    if (display && start_detached({"kdialog", "--title", title, "--error", sentence})) return;
    start_detached({"notify-send", "--", title, sentence});
}

}  // namespace platform
