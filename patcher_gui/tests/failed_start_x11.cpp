// On X11 a program finds its display through DISPLAY; without it Tk cannot
// start. A failure box is a desktop tool the program starts: stand-ins for
// zenity, kdialog and notify-send on the PATH record what they were asked to
// show.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "failed_start.hpp"
#include "platform/file.hpp"
#include "test_kit/scratch_folder.hpp"

namespace patcher_gui::testing {

const bool FAILURES_SHOW_IN_A_BOX = true;
const bool STARTS_WITHOUT_SCRIPTS = false;

namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or removes it) while it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The desktop's tools, each writing its arguments, one a line, into `shown`
// beside it. The sentences asked of them have no line breaks but the usage
// error's, which comes last.
void place_stand_ins(const fs::path& folder) {
    for (const char* tool : {"zenity", "kdialog", "notify-send"}) {
        const fs::path script = folder / tool;
        // Nothing but the stand-ins is on their PATH: the shell's own printf, and mv by its path.
        const std::string shown = (folder / "shown").string();
        platform::write_text_file(script,
                                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + shown + ".tmp'\n/bin/mv '" + shown +
                                      ".tmp' '" + shown + "'\n",
                                  platform::File::Mode::create_new);
        fs::permissions(script, fs::perms::owner_all);
    }
}

// The sentence a stand-in was asked to show: zenity's --text, kdialog's
// --error, notify-send's body; none when no tool was started within a while.
std::optional<std::string> shown_by_stand_in(const fs::path& folder, bool expected) {
    const fs::path shown = folder / "shown";
    // The tool is left running by the program, which may end first.
    for (int wait = 0; wait < (expected ? 100 : 5) && !fs::exists(shown); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!fs::exists(shown)) return std::nullopt;
    std::ifstream in(shown);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.starts_with("--error\n--no-markup\n--title=")) {
        const std::size_t at = text.find("\n--text=");
        return text.substr(at + 8, text.size() - at - 9);
    }
    if (const std::size_t at = text.find("\n--error\n"); at != std::string::npos)
        return text.substr(at + 9, text.size() - at - 10);
    const std::size_t title = text.find('\n', 3);  // after "--" and the title
    return text.substr(title + 1, text.size() - title - 2);
}

FailedStart run_with_stand_ins(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::optional<std::string>& display, bool box_expected) {
    const test_kit::ScratchFolder tools;
    place_stand_ins(tools.path());
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::optional<test_kit::Process> started;
    {
        const ScopedVariable path("PATH", tools.path().string());
        const ScopedVariable x11("DISPLAY", display);
        const ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
        started.emplace(command);
    }
    FailedStart failed{test_kit::as_text(started->wait()), std::nullopt};
    failed.box = shown_by_stand_in(tools.path(), box_expected);
    return failed;
}

}  // namespace

FailedStart run_where_no_window_can_start(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, const std::filesystem::path&) {
    // Without a display no dialog can open either: the failure goes to a notification.
    const bool self_test = !arguments.empty() && arguments.front() == "--self-test";
    return run_with_stand_ins(program, arguments, std::nullopt, !self_test);
}

FailedStart run_from_the_desktop(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const char* display = std::getenv("DISPLAY");
    return run_with_stand_ins(program, arguments, display ? std::optional<std::string>(display) : std::nullopt, true);
}

}  // namespace patcher_gui::testing
