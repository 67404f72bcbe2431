// A real Tk main window with the standard dialogs replaced by scripted ones that
// record their calls, and helpers to run the event loop until something happens.
#pragma once

#include <gtest/gtest.h>
#include <tk.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "patcher_gui/patcher.hpp"
#include "patcher_gui/tcl.hpp"

namespace patcher_gui::testing {

// One recorded call of the scripted tk_messageBox, as boxes() reads it back from the Tcl variable
// ::boxes.
struct Box {
    std::string icon;
    std::string title;
    std::string message;
    std::string probe;  // what the probe script returned while the box was up
};

class GuiTest : public ::testing::Test {
protected:
    // The procs take the place of Tk's own commands, so a dialog answers at once instead of
    // waiting for a user. An empty answer is what Tk gives for a cancelled dialog, so until a test
    // sets one, both choosers act as cancelled. The probe runs inside tk_messageBox, before it
    // returns, and so sees the program as it is while the box is up.
    GuiTest() {
        tcl::eval(interp(), R"(
            set ::boxes {}
            set ::dialogs {}
            set ::open_answer {}
            set ::directory_answer {}
            set ::probe {}
            proc tk_messageBox args {
                lappend ::boxes [list $args [uplevel #0 $::probe]]
                return ok
            }
            proc tk_getOpenFile args {
                lappend ::dialogs [list tk_getOpenFile {*}$args]
                return $::open_answer
            }
            proc tk_chooseDirectory args {
                lappend ::dialogs [list tk_chooseDirectory {*}$args]
                return $::directory_answer
            }
        )");
    }

    Tcl_Interp* interp() const { return window.interp(); }
    std::string eval(const std::string& script) { return tcl::eval(interp(), script); }
    // Goes through the variable, not a script, so spaces, braces or backslashes in a path need no
    // quoting.
    void set_global(const std::string& name, const std::string& value) {
        tcl::set_variable(interp(), name, tcl::text(value));
    }

    // Tcl's dict get fails on a missing key, so each recorded call must have passed -icon, -title
    // and -message.
    std::vector<Box> boxes() {
        std::vector<Box> result;
        const int count = std::stoi(eval("llength $::boxes"));
        for (int i = 0; i < count; ++i) {
            const std::string box = "[lindex $::boxes " + std::to_string(i) + "]";
            result.push_back({eval("dict get [lindex " + box + " 0] -icon"),
                              eval("dict get [lindex " + box + " 0] -title"),
                              eval("dict get [lindex " + box + " 0] -message"), eval("lindex " + box + " 1")});
        }
        return result;
    }

    static void invoke(const Widget& button) { tcl::eval(button.interp, button.path + " invoke"); }
    static bool disabled(const Widget& widget) { return widget.in_state("disabled"); }

    // Runs the event loop until `done` holds; fails the test after a minute.
    void run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the window did not get there within a minute";
                return;
            }
            // Without waiting, so that `done` and the deadline are tested again even when no event
            // comes; it sleeps only when nothing was handled.
            if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // A member, so it exists before the constructor's body defines the procs in its interpreter.
    tcl::MainWindow window;
};

}  // namespace patcher_gui::testing
