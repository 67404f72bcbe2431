// Running the patcher where its window cannot start, the way each system
// fails it: on X11 without a display; on Windows as a copy of the program
// alone in a folder, without the Tcl scripts it needs (a player who starts it
// from inside its ZIP, or copies it out alone). And running it as the desktop
// does, where nothing reads its standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_kit/process.hpp"

namespace patcher_gui::testing {

struct FailedStart {
    test_kit::Outcome outcome;       // read as text
    std::optional<std::string> box;  // the message of the failure box it showed, which was then dismissed
};

// Runs `program` with `arguments` in a folder of `scratch`, answering any failure box it shows.
FailedStart run_where_no_window_can_start(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          const std::filesystem::path& scratch);

// Runs `program` with `arguments` as the desktop starts it: on Windows with no
// standard streams and no console (an image dropped onto the program, say),
// answering any failure box it shows; elsewhere as any program.
FailedStart run_from_the_desktop(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Whether a window program's failure shows in a box on this system (Windows).
extern const bool FAILURES_SHOW_IN_A_BOX;
// Whether the way this system fails the start is by the scripts of Tcl and Tk missing (Windows).
extern const bool STARTS_WITHOUT_SCRIPTS;

}  // namespace patcher_gui::testing
