#include "script_library.hpp"

namespace patcher_gui {

// Tcl and Tk find lib\ beside bin\ by themselves: a Windows build has no
// installed location of its own to look in first.
void use_carried_scripts(Tcl_Interp*) {}

// The ZIP and the installer put Tcl's and Tk's scripts in lib\ beside bin\;
// the program run from inside the ZIP, or copied out alone, finds neither.
std::string missing_script_library() {
    return "The patcher's lib folder is missing beside its bin folder: unpack the whole ZIP into a folder, then "
           "start bin\\patcher_gui.exe there.";
}

}  // namespace patcher_gui
