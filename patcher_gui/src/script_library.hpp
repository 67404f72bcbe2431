// What a player is told when Tcl or Tk cannot find its own scripts, which
// each system's download places differently.
#pragma once

#include <string>

namespace patcher_gui {

// One sentence saying what to do.
std::string missing_script_library();

}  // namespace patcher_gui
