/*
 * Wraps Tcl and Tk for C++. Values are held as Obj, which counts references, and text and paths
 * are converted on their way in and out. Errors cross in both directions: a failed script becomes
 * core::Failure, and an exception thrown by a command's action becomes a Tcl error. MainWindow
 * owns the interpreter that the free functions work on, so it has to outlive their use.
 */
#include "patcher_gui/tcl.hpp"

#include <tk.h>

#include <mutex>
#include <type_traits>
#include <vector>

#include "core/failure.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "script_library.hpp"

namespace patcher_gui::tcl {

// Takes one reference of its own. A new Tcl object starts at zero, so wrapping it makes the count
// 1 and the last Obj to go frees it. Null is allowed and means no value.
Obj::Obj(Tcl_Obj* object) : object_(object) {
    if (object_) Tcl_IncrRefCount(object_);
}

Obj::Obj(const Obj& other) : Obj(other.object_) {}

Obj& Obj::operator=(const Obj& other) {
    // The copy takes its reference before the old one is released, so two Obj that share one Tcl
    // object can be assigned to each other.
    if (this != &other) *this = Obj(other);
    return *this;
}

Obj::Obj(Obj&& other) noexcept : object_(other.object_) {
    other.object_ = nullptr;
}

Obj& Obj::operator=(Obj&& other) noexcept {
    // Without this check a move onto itself would release the reference and then lose the pointer.
    if (this != &other) {
        if (object_) Tcl_DecrRefCount(object_);
        object_ = other.object_;
        other.object_ = nullptr;
    }
    return *this;
}

Obj::~Obj() {
    if (object_) Tcl_DecrRefCount(object_);
}

namespace {

// A Tcl encoding looked up by name (null is the system encoding, which Tcl
// itself uses for file names) and released again.
class Encoding {
public:
    // A name Tcl does not know also gives null, and so the system encoding.
    explicit Encoding(const char* name) : encoding_(name ? Tcl_GetEncoding(nullptr, name) : nullptr) {}
    ~Encoding() {
        if (encoding_) Tcl_FreeEncoding(encoding_);
    }
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;
    Tcl_Encoding get() const { return encoding_; }

private:
    Tcl_Encoding encoding_;
};

// Not copyable because a Tcl_DString keeps short text in a buffer inside itself and points to it;
// a plain copy would point into the other object.
class DString {
public:
    DString() { Tcl_DStringInit(&value_); }
    ~DString() { Tcl_DStringFree(&value_); }
    DString(const DString&) = delete;
    DString& operator=(const DString&) = delete;
    Tcl_DString* get() { return &value_; }
    std::string str() { return std::string(Tcl_DStringValue(&value_), Tcl_DStringLength(&value_)); }

private:
    Tcl_DString value_;
};

// Even UTF-8 is converted, since Tcl stores a zero byte as two bytes, C0 80: the three bytes a, 0,
// b become four inside Tcl, and to_external turns them back into three.
Obj from_external(const char* encoding_name, std::string_view bytes) {
    Encoding encoding(encoding_name);
    DString internal;
    Tcl_ExternalToUtfDString(encoding.get(), bytes.data(), int(bytes.size()), internal.get());
    return Obj(Tcl_NewStringObj(Tcl_DStringValue(internal.get()), Tcl_DStringLength(internal.get())));
}

std::string to_external(const char* encoding_name, Tcl_Obj* object) {
    Encoding encoding(encoding_name);
    int length = 0;
    const char* internal = Tcl_GetStringFromObj(object, &length);
    DString external;
    Tcl_UtfToExternalDString(encoding.get(), internal, length, external.get());
    return external.str();
}

// Lives on the heap for as long as Tcl keeps the command; delete_command frees it.
struct CommandData {
    std::function<Obj(const std::vector<Obj>&)> action;
};

// No exception may pass through Tcl's C code, so all of them end here as TCL_ERROR with a message
// as the result. words[0] is the command's own name: for "open a b" count is 3 and the action gets
// a and b.
int run_command(ClientData data, Tcl_Interp* interp, int count, Tcl_Obj* const words[]) {
    try {
        const std::vector<Obj> arguments(words + 1, words + count);
        const Obj result = static_cast<CommandData*>(data)->action(arguments);
        if (result.get())
            Tcl_SetObjResult(interp, result.get());
        else
            Tcl_ResetResult(interp);
        return TCL_OK;
    } catch (const std::exception& error) {
        Tcl_SetObjResult(interp, text(error.what()).get());
    } catch (...) {
        Tcl_SetObjResult(interp, text("An unexpected failure ended the command.").get());
    }
    return TCL_ERROR;
}

void delete_command(ClientData data) {
    delete static_cast<CommandData*>(data);
}

}  // namespace

Obj text(std::string_view utf8) {
    return from_external("utf-8", utf8);
}

// A path's native form is bytes on POSIX, read by Tcl in its system encoding
// as it reads file names; on Windows it is UTF-16, whose UTF-8 form Tcl holds.
template <class Native>
Obj native_path_text(const Native& native, const std::filesystem::path& path) {
    // Chosen at compile time inside a template, so the branch for the other system's string type
    // is not instantiated and need not compile there.
    if constexpr (std::is_same_v<Native, std::string>)
        return from_external(nullptr, native);
    else
        return text(path.string());
}

template <class Native = std::filesystem::path::string_type>
std::filesystem::path native_path(Tcl_Obj* object) {
    if constexpr (std::is_same_v<Native, std::string>)
        return std::filesystem::path(to_external(nullptr, object));
    else
        return platform::utf8_path(to_utf8(object));
}

Obj path_text(const std::filesystem::path& path) {
    return native_path_text(path.native(), path);
}

Obj list(std::initializer_list<Obj> words) {
    return list(std::span<const Obj>(words.begin(), words.size()));
}

Obj list(std::span<const Obj> words) {
    Obj result(Tcl_NewListObj(0, nullptr));
    // Each word stays a single element whatever spaces or braces it contains. Tcl appends only to
    // an unshared list, which this new one is.
    for (const Obj& word : words) Tcl_ListObjAppendElement(nullptr, result.get(), word.get());
    return result;
}

std::string to_utf8(Tcl_Obj* object) {
    return to_external("utf-8", object);
}

std::filesystem::path to_path(Tcl_Obj* object) {
    return native_path(object);
}

// With backslash as the separator, C:/games/d.gdi becomes C:\games\d.gdi.
Obj native_name(const Obj& name) {
    // Elsewhere the name is kept as it is, byte for byte.
    if constexpr (std::filesystem::path::preferred_separator == '/')
        return name;
    else
        return path_text(to_path(name.get()).make_preferred());
}

// Runs one command from finished words without parsing them, so spaces, brackets or dollar signs
// in a path stay plain text. eval parses its script, and its caller has to quote.
Obj call(Tcl_Interp* interp, std::initializer_list<Obj> words) {
    std::vector<Tcl_Obj*> objects;
    objects.reserve(words.size());
    for (const Obj& word : words) objects.push_back(word.get());
    const int status = Tcl_EvalObjv(interp, int(objects.size()), objects.data(), TCL_EVAL_GLOBAL);
    // Held at once, because the next command run in the interpreter replaces its result.
    Obj result(Tcl_GetObjResult(interp));
    if (status != TCL_OK) throw core::Failure(to_utf8(result.get()));
    return result;
}

std::string eval(Tcl_Interp* interp, std::string_view script) {
    const int status = Tcl_EvalEx(interp, script.data(), int(script.size()), TCL_EVAL_GLOBAL);
    std::string result = to_utf8(Tcl_GetObjResult(interp));
    if (status != TCL_OK) throw core::Failure(result);
    return result;
}

void set_variable(Tcl_Interp* interp, const std::string& name, const Obj& value) {
    if (!Tcl_SetVar2Ex(interp, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw core::Failure(to_utf8(Tcl_GetObjResult(interp)));
}

Obj get_variable(Tcl_Interp* interp, const std::string& name) {
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!value) throw core::Failure(to_utf8(Tcl_GetObjResult(interp)));
    // Sharing the value makes Tcl copy it before a later change, so the caller keeps what was
    // read.
    return Obj(value);
}

Tcl_Command create_command(Tcl_Interp* interp, const std::string& name, std::function<void()> action) {
    return create_command(interp, name, [action = std::move(action)](const std::vector<Obj>&) {
        action();
        return Obj();
    });
}

Tcl_Command create_command(Tcl_Interp* interp, const std::string& name,
                           std::function<Obj(const std::vector<Obj>& arguments)> action) {
    // Tcl owns this from the call below on, and frees it through delete_command when the command
    // is deleted, replaced by another of the same name, or goes with its interpreter.
    auto* data = new CommandData{std::move(action)};
    return Tcl_CreateObjCommand(interp, name.c_str(), run_command, data, delete_command);
}

MainWindow::MainWindow() {
    static std::once_flag located;
    // Lets Tcl find its library relative to the program when it is not installed system-wide.
    std::call_once(located, [] { Tcl_FindExecutable(platform::running_program_path().string().c_str()); });
    interp_ = Tcl_CreateInterp();
    use_carried_scripts(interp_);
    // Tk needs a working Tcl, so Tk_Init runs only after Tcl_Init succeeded, and the result holds
    // the message of whichever failed.
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        // Copied before the interpreter and its result go. The destructor does not run when a
        // constructor throws, so the interpreter is deleted here.
        std::string message = to_utf8(Tcl_GetObjResult(interp_));
        Tcl_DeleteInterp(interp_);
        // Tcl's and Tk's own words when their scripts are not where they look:
        // a list of folders and advice for whoever installs Tcl, not for a player.
        for (const char* script : {"usable init.tcl", "usable tk.tcl"})
            if (message.find(script) != std::string::npos) throw core::Failure(missing_script_library());
        throw core::Failure("The window could not be created: " + message + ".");
    }
}

// Also deletes the remaining commands, and with them whatever their actions captured.
MainWindow::~MainWindow() {
    Tcl_DeleteInterp(interp_);
}

// The interpreter outlives its window: once the player closes it, Tk_MainWindow gives null.
bool MainWindow::exists() const {
    return !Tcl_InterpDeleted(interp_) && Tk_MainWindow(interp_) != nullptr;
}

void MainWindow::withdraw() {
    eval(interp_, "wm withdraw .");
}

void MainWindow::update() {
    eval(interp_, "update");
}

void MainWindow::destroy() {
    // Tk's commands fail once the main window is gone, so a repeated call does nothing instead of
    // throwing.
    if (exists()) eval(interp_, "destroy .");
}

// Sleeps until an event arrives, handles it, then looks again whether the window is still there.
void MainWindow::run() {
    while (exists()) Tcl_DoOneEvent(0);
}

}  // namespace patcher_gui::tcl
