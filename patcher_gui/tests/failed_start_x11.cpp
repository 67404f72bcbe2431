// On X11 a program finds its display through DISPLAY; without it Tk cannot start.
#include <cstdlib>
#include <string>

#include "failed_start.hpp"

namespace patcher_gui::testing {

const bool FAILURES_SHOW_IN_A_BOX = false;
const bool STARTS_WITHOUT_SCRIPTS = false;

FailedStart run_where_no_window_can_start(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, const std::filesystem::path&) {
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const char* display = std::getenv("DISPLAY");
    const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
    ::unsetenv("DISPLAY");
    std::optional<test_kit::Process> started;
    try {
        started.emplace(command);
    } catch (...) {
        if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
        throw;
    }
    if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
    return {test_kit::as_text(started->wait()), std::nullopt};
}

FailedStart run_from_the_desktop(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return {test_kit::as_text(test_kit::run(command)), std::nullopt};
}

}  // namespace patcher_gui::testing
