// Drops on Windows: the system's WM_DROPFILES, taken by the window's frame
// (the wrapper window that Tk puts around a top-level window) through a
// subclassed window procedure. Nothing beyond the program has to be shipped.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>
#include <tk.h>

#include <filesystem>
#include <string>

#include "core/failure.hpp"
#include "patcher_gui/file_drop.hpp"

namespace patcher_gui {

using tcl::text;

struct FileDrop::State {
    Tcl_Interp* interp;
    std::string window;
    Handler handler;
    Tk_Window tk_window = nullptr;  // null once Tk has destroyed it
    HWND frame = nullptr;           // the frame that takes the drops, once the window is mapped

    State(Tcl_Interp* interp, std::string window, Handler handler)
        : interp(interp), window(std::move(window)), handler(std::move(handler)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // Tells this subclass of the frame's window procedure from any other, another window's too.
    UINT_PTR id() const { return reinterpret_cast<UINT_PTR>(this); }
    void attach();
    void detach();
    void dropped(HDROP drop);
    static void on_structure(ClientData data, XEvent* event);
    static LRESULT CALLBACK on_message(HWND frame, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR data);
};

// Tk makes the frame when it first maps the window, and may make a new one
// when the window's style changes, so the frame is looked up at each map.
void FileDrop::State::attach() {
    const std::string frame_text = tcl::eval(interp, "wm frame " + window);
    const HWND current = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::stoull(frame_text, nullptr, 16)));
    if (current == frame) return;
    detach();
    if (!::SetWindowSubclass(current, on_message, id(), reinterpret_cast<DWORD_PTR>(this)))
        throw core::Failure(
            "Files cannot be dropped onto the window, because its window procedure could not be extended.");
    frame = current;
    ::DragAcceptFiles(frame, TRUE);
}

void FileDrop::State::detach() {
    if (!frame) return;
    if (::IsWindow(frame)) {
        ::DragAcceptFiles(frame, FALSE);
        ::RemoveWindowSubclass(frame, on_message, id());
    }
    frame = nullptr;
}

FileDrop::State::~State() {
    detach();
    if (tk_window) Tk_DeleteEventHandler(tk_window, StructureNotifyMask, on_structure, this);
}

void FileDrop::State::on_structure(ClientData data, XEvent* event) {
    auto* state = static_cast<State*>(data);
    if (event->type == DestroyNotify) {
        // Tk frees the window's handlers itself; the frame goes with the window.
        state->tk_window = nullptr;
        state->frame = nullptr;
        return;
    }
    if (event->type != MapNotify) return;
    try {
        state->attach();
    } catch (const std::exception& failure) {
        Tcl_SetObjResult(state->interp, text(failure.what()).get());
        Tcl_BackgroundException(state->interp, TCL_ERROR);
    }
}

void FileDrop::State::dropped(HDROP drop) {
    std::vector<tcl::Obj> files;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring name(::DragQueryFileW(drop, i, nullptr, 0), L'\0');
        // The count excludes the terminating NUL, which the call writes too.
        ::DragQueryFileW(drop, i, name.data(), UINT(name.size() + 1));
        files.push_back(tcl::path_text(std::filesystem::path(name)));
    }
    ::DragFinish(drop);
    try {
        handler(files);
    } catch (const std::exception& failure) {
        // Window procedures cannot pass exceptions on; Tk's background error handler reports it.
        Tcl_SetObjResult(interp, text(failure.what()).get());
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
}

LRESULT CALLBACK FileDrop::State::on_message(HWND frame, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                             DWORD_PTR data) {
    if (message == WM_DROPFILES) {
        reinterpret_cast<State*>(data)->dropped(reinterpret_cast<HDROP>(wparam));
        return 0;
    }
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(frame, on_message, id);
    return ::DefSubclassProc(frame, message, wparam, lparam);
}

FileDrop::FileDrop(Tcl_Interp* interp, const std::string& window, const std::string&, Handler handler)
    : state_(std::make_unique<State>(interp, window, std::move(handler))) {
    state_->tk_window = Tk_NameToWindow(interp, window.c_str(), Tk_MainWindow(interp));
    if (!state_->tk_window)
        throw core::Failure("Files cannot be dropped onto the window, because " + window + " does not exist.");
    Tk_CreateEventHandler(state_->tk_window, StructureNotifyMask, State::on_structure, state_.get());
    if (Tk_IsMapped(state_->tk_window)) state_->attach();
}

FileDrop::~FileDrop() = default;

}  // namespace patcher_gui
