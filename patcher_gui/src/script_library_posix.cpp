#include "script_library.hpp"

namespace patcher_gui {

// The Linux packages use the system's Tcl and Tk, whose scripts their packages install.
std::string missing_script_library() {
    return "The scripts of Tcl and Tk 8.6 are missing: install the packages tcl8.6 and tk8.6, then start the "
           "patcher again.";
}

}  // namespace patcher_gui
