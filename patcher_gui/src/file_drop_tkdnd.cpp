// Drops on X11: the XDND protocol through tkdnd, which the build copies beside
// the program (in its build folder and in both Linux packages), so that a machine
// with Tk alone can take drops too.
#include <tk.h>

#include <filesystem>
#include <string>

#include "core/failure.hpp"
#include "patcher_gui/file_drop.hpp"
#include "platform/file_system.hpp"

namespace patcher_gui {

namespace {

using tcl::call;
using tcl::text;

// The folder beside the program that holds tkdnd's pkgIndex.tcl, its scripts and its library.
constexpr const char* TKDND_FOLDER = "tkdnd";
// tkdnd's platform-independent name of a list of files (text/uri-list on X11).
constexpr const char* FILES_TYPE = "DND_Files";
constexpr const char* DROP_EVENT = "<<Drop:DND_Files>>";
// What a drop target tells the dragging program it did with the data.
constexpr const char* TOOK = "copy";
constexpr const char* REFUSED = "refuse_drop";

// Loads the bundled tkdnd, never another: a system copy of another version may
// behave differently from the one the tests ran.
void load_tkdnd(Tcl_Interp* interp) {
    const std::filesystem::path folder = platform::running_program_path().parent_path() / TKDND_FOLDER;
    try {
        // pkgIndex.tcl names its own folder through the variable `dir`.
        call(interp, {text("apply"), text("{dir} {source [file join $dir pkgIndex.tcl]}"), tcl::path_text(folder)});
        call(interp, {text("package"), text("require"), text("tkdnd")});
    } catch (const core::Failure& failure) {
        throw core::Failure("Files cannot be dropped onto the window, because tkdnd could not be loaded from " +
                            folder.string() + ": " + failure.what() + ".");
    }
}

// tkdnd 2.6 decodes the percent escapes of a dropped file's URI into one
// character per byte: the name arrives as the bytes of the native file name.
// Those become a Tcl file name the way Tcl makes one from native bytes, through
// the system encoding. A name with a character beyond one byte was decoded
// already; Tcl's decoder keeps bytes that do not decode as they are, so a name
// decoded already stays as it is in any case.
tcl::Obj dropped_name(Tcl_Interp* interp, const tcl::Obj& name) {
    int length = 0;
    const Tcl_UniChar* characters = Tcl_GetUnicodeFromObj(name.get(), &length);
    for (int i = 0; i < length; ++i) {
        if (characters[i] > 0xFF) return name;
    }
    return call(interp, {text("encoding"), text("convertfrom"), name});
}

}  // namespace

// Undoes whatever part of the set-up was done, a failed one included.
struct FileDrop::State {
    Tcl_Interp* interp;
    Tcl_Command command = nullptr;
    std::string binding;               // the script bound to each target's drop event
    std::vector<std::string> targets;  // the widgets given that binding

    explicit State(Tcl_Interp* interp) : interp(interp) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();
};

FileDrop::State::~State() {
    if (Tcl_InterpDeleted(interp)) return;
    const Tk_Window main = Tk_MainWindow(interp);
    for (const std::string& widget : targets) {
        if (!main || !Tk_NameToWindow(interp, widget.c_str(), main)) continue;
        // No one is left to hear of a failure here: at worst a widget keeps a binding to a deleted command.
        const tcl::Obj current = tcl::list({text("bind"), text(widget), text(DROP_EVENT)});
        if (Tcl_EvalObjEx(interp, current.get(), TCL_EVAL_GLOBAL) != TCL_OK ||
            tcl::to_utf8(Tcl_GetObjResult(interp)) != binding)
            continue;  // another window's handler took the widget over since
        const tcl::Obj unbind = tcl::list({text("bind"), text(widget), text(DROP_EVENT), text("")});
        Tcl_EvalObjEx(interp, unbind.get(), TCL_EVAL_GLOBAL);
    }
    if (command) Tcl_DeleteCommandFromToken(interp, command);
    Tcl_ResetResult(interp);
}

FileDrop::FileDrop(Tcl_Interp* interp, const std::string& window, const std::string& name, Handler handler)
    : state_(std::make_unique<State>(interp)) {
    load_tkdnd(interp);
    // tkdnd's binding gets the dropped files as one list.
    state_->binding = tcl::to_utf8(tcl::list({text(name), text("%D")}).get());
    state_->command = tcl::create_command(
        interp, name, [interp, handler = std::move(handler)](const std::vector<tcl::Obj>& arguments) {
            if (arguments.size() != 1) throw core::Failure("The drop handler expects one list of files.");
            Tcl_Obj** elements = nullptr;
            int count = 0;
            if (Tcl_ListObjGetElements(interp, arguments[0].get(), &count, &elements) != TCL_OK)
                throw core::Failure(tcl::to_utf8(Tcl_GetObjResult(interp)));
            std::vector<tcl::Obj> files;
            for (int i = 0; i < count; ++i) files.push_back(dropped_name(interp, tcl::Obj(elements[i])));
            return text(handler(files) ? TOOK : REFUSED);
        });
    // A drop goes to the widget under the pointer, not to its top-level window,
    // so every widget of the window is a target.
    std::vector<std::string> pending{window};
    while (!pending.empty()) {
        const std::string widget = pending.back();
        pending.pop_back();
        call(interp, {text("tkdnd::drop_target"), text("register"), text(widget), text(FILES_TYPE)});
        call(interp, {text("bind"), text(widget), text(DROP_EVENT), text(state_->binding)});
        state_->targets.push_back(widget);
        const tcl::Obj children = call(interp, {text("winfo"), text("children"), text(widget)});
        Tcl_Obj** elements = nullptr;
        int count = 0;
        Tcl_ListObjGetElements(nullptr, children.get(), &count, &elements);
        for (int i = 0; i < count; ++i) {
            const std::string child = tcl::to_utf8(elements[i]);
            // Other top-level windows (the instructions) are not part of this one.
            if (tcl::to_utf8(call(interp, {text("winfo"), text("toplevel"), text(child)}).get()) == window)
                pending.push_back(child);
        }
    }
}

FileDrop::~FileDrop() = default;

}  // namespace patcher_gui
