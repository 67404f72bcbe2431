// Where Tcl's and Tk's scripts are, and what a player is told when Tcl or Tk
// cannot find them: each system's download places them differently.
#pragma once

#include <string>

struct Tcl_Interp;

namespace patcher_gui {

// Before Tcl_Init: points Tcl and Tk at the scripts a download carries beside
// the program, where it carries them, so that a Tcl of another version
// installed on the machine is never taken for them.
void use_carried_scripts(Tcl_Interp* interp);

// One sentence saying what to do.
std::string missing_script_library();

}  // namespace patcher_gui
