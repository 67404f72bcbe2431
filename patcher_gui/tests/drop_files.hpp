// Dropping files onto a window the way the desktop does on each system, for
// tests that drive the window's drop handling from outside.
#pragma once

#include <tcl.h>

#include <filesystem>
#include <vector>

namespace patcher_gui::testing {

// Drops `files` onto the main window and handles the events that follow, so
// that the window has reacted when this returns. The window must be mapped.
void drop_files(Tcl_Interp* interp, const std::vector<std::filesystem::path>& files);

// Checks that the main window and everything in it takes dropped files.
void expect_drop_target(Tcl_Interp* interp);

}  // namespace patcher_gui::testing
