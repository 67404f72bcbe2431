#include <tcl.h>

#include <filesystem>

#include "platform/file_system.hpp"
#include "script_library.hpp"

namespace patcher_gui {

#ifdef PATCHER_GUI_CARRIED_SCRIPTS

// The portable download keeps the scripts in lib/ beside bin/. Tcl's own search
// would look first where the Tcl it was built from installs them, which on a
// player's machine may hold another version's.
void use_carried_scripts(Tcl_Interp* interp) {
    const std::filesystem::path lib = platform::running_program_path().parent_path().parent_path() / "lib";
    std::error_code error;
    if (std::filesystem::is_regular_file(lib / "tcl8.6" / "init.tcl", error))
        Tcl_SetVar(interp, "tcl_library", (lib / "tcl8.6").string().c_str(), TCL_GLOBAL_ONLY);
    if (std::filesystem::is_regular_file(lib / "tk8.6" / "tk.tcl", error))
        Tcl_SetVar(interp, "tk_library", (lib / "tk8.6").string().c_str(), TCL_GLOBAL_ONLY);
}

std::string missing_script_library() {
    return "The patcher's lib folder is missing beside its bin folder: unpack the whole archive into a folder, then "
           "start bin/patcher_gui there.";
}

#else

// Built against the system's Tcl and Tk, which find their own scripts.
void use_carried_scripts(Tcl_Interp*) {}

std::string missing_script_library() {
    return "The scripts of Tcl and Tk 8.6 are missing: install the packages tcl8.6 and tk8.6, then start the "
           "patcher again.";
}

#endif

}  // namespace patcher_gui
