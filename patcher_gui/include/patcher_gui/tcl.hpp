// The small part of the Tcl/Tk C API that the window uses, wrapped so that
// reference counts, encodings and errors are handled in one place.
#pragma once

#include <tcl.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace patcher_gui::tcl {

// Owns one reference to a Tcl_Obj.
class Obj {
public:
    Obj() = default;
    explicit Obj(Tcl_Obj* object);
    Obj(const Obj& other);
    Obj& operator=(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj&& other) noexcept;
    ~Obj();

    Tcl_Obj* get() const { return object_; }

private:
    Tcl_Obj* object_ = nullptr;
};

// A Tcl string from UTF-8 text (Tcl keeps its own form of UTF-8 inside).
Obj text(std::string_view utf8);
// A Tcl string from a native path, decoded the way Tcl decodes file names.
Obj path_text(const std::filesystem::path& path);
// A Tcl list of the given words.
Obj list(std::initializer_list<Obj> words);
Obj list(std::span<const Obj> words);

// UTF-8 text of a Tcl value.
std::string to_utf8(Tcl_Obj* object);
// The native path that a Tcl value names, encoded the way Tcl encodes file names.
std::filesystem::path to_path(Tcl_Obj* object);
// The same file name as the system writes it: Tcl's own form has forward
// slashes on Windows too, where the system's has backslashes.
Obj native_name(const Obj& name);

// Runs one command made of `words` at global level and returns its result;
// a Tcl error becomes a core::Failure carrying Tcl's message.
Obj call(Tcl_Interp* interp, std::initializer_list<Obj> words);
// The same, for a script written in this program (never for user text).
std::string eval(Tcl_Interp* interp, std::string_view script);

// Global variables, used as the widgets' text variables.
void set_variable(Tcl_Interp* interp, const std::string& name, const Obj& value);
Obj get_variable(Tcl_Interp* interp, const std::string& name);

// Registers `action` as the Tcl command `name`. The command's client data owns
// the callable and the delete proc frees it; a C++ exception inside becomes a
// Tcl error carrying the exception's text.
Tcl_Command create_command(Tcl_Interp* interp, const std::string& name, std::function<void()> action);
// The same for a command that takes arguments: `action` gets the words after
// the command's name, and what it returns is the command's result (empty for
// an empty Obj).
Tcl_Command create_command(Tcl_Interp* interp, const std::string& name,
                           std::function<Obj(const std::vector<Obj>& arguments)> action);

// The interpreter with Tk loaded: the main window "." exists once it is built.
// Fails with Tcl's own message when Tcl or Tk cannot start (no display, say).
class MainWindow {
public:
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    Tcl_Interp* interp() const { return interp_; }
    // False once "." has been destroyed.
    bool exists() const;
    void withdraw();
    // One pass over the pending events, as Tcl's `update` does.
    void update();
    void destroy();
    // Runs the event loop until the main window is destroyed.
    void run();

private:
    Tcl_Interp* interp_ = nullptr;
};

}  // namespace patcher_gui::tcl
