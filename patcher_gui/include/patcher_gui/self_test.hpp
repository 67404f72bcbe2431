// The patcher program's two ways to run: the window, or the self-test that
// exercises the package, the instructions window and the engine without a user.
#pragma once

#include "core/json_text.hpp"
#include "core/release_identity.hpp"
#include "patcher_gui/command_line.hpp"
#include "patcher_gui/patcher.hpp"
#include "patcher_gui/tcl.hpp"

namespace patcher_gui {

// Runs the self-test on a window that has its Patcher, writes the result file and
// destroys the main window however it ends. Failures propagate after the destroy.
void run_self_test(tcl::MainWindow& window, Patcher& patcher, const CommandLine& options,
                   const core::ReleaseIdentity& identity);

// Creates the main window and its Patcher for the release that `identity`
// names, then runs the self-test or the event loop; returns when the window is
// gone and the last worker has returned.
void run_program(const CommandLine& options, const core::ReleaseIdentity& identity);

}  // namespace patcher_gui
