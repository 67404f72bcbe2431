// Files dropped onto a window from the desktop's file manager: through the
// tkdnd extension on X11, and through the system's own WM_DROPFILES on Windows.
#pragma once

#include <tcl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "patcher_gui/tcl.hpp"

namespace patcher_gui {

class FileDrop {
public:
    // Gets the dropped files' names as Tcl holds file names, the way the
    // file-open dialog returns one. Returns whether it took them: a refused drop
    // is reported to the dropping program as such.
    using Handler = std::function<bool(const std::vector<tcl::Obj>& files)>;

    // Makes the top-level window `window` and everything in it accept dropped
    // files; `name` is free for this object's own Tcl command. Fails with one
    // sentence, the system's or Tcl's reason included, when dropping cannot be
    // set up (on X11, when the bundled tkdnd cannot be loaded).
    FileDrop(Tcl_Interp* interp, const std::string& window, const std::string& name, Handler handler);
    // Stops taking drops; the window may be gone already.
    ~FileDrop();
    FileDrop(const FileDrop&) = delete;
    FileDrop& operator=(const FileDrop&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace patcher_gui
