// On X11 a drop reaches the window through tkdnd's <<Drop:DND_Files>> binding
// of the widget under the pointer, with the dropped files in place of %D.
#include <gtest/gtest.h>

#include <string>

#include "drop_files.hpp"
#include "patcher_gui/tcl.hpp"
#include "platform/file_system.hpp"

namespace patcher_gui::testing {

namespace {

// The main window and every widget in it, parents first; other top-level windows left out.
std::vector<std::string> widgets(Tcl_Interp* interp) {
    std::vector<std::string> result{"."};
    for (std::size_t i = 0; i < result.size(); ++i) {
        const tcl::Obj children = tcl::call(interp, {tcl::text("winfo"), tcl::text("children"), tcl::text(result[i])});
        Tcl_Obj** elements = nullptr;
        int count = 0;
        Tcl_ListObjGetElements(nullptr, children.get(), &count, &elements);
        for (int k = 0; k < count; ++k) {
            const std::string child = tcl::to_utf8(elements[k]);
            if (tcl::eval(interp, "winfo toplevel " + child) == ".") result.push_back(child);
        }
    }
    return result;
}

}  // namespace

void drop_files(Tcl_Interp* interp, const std::vector<std::filesystem::path>& files) {
    tcl::Obj list(Tcl_NewListObj(0, nullptr));
    for (const std::filesystem::path& file : files)
        Tcl_ListObjAppendElement(nullptr, list.get(), tcl::path_text(file).get());
    // The last widget made: one deep inside the window, not the window itself.
    const std::string target = widgets(interp).back();
    const tcl::Obj binding = tcl::call(interp, {tcl::text("bind"), tcl::text(target), tcl::text("<<Drop:DND_Files>>")});
    ASSERT_NE(tcl::to_utf8(binding.get()), "") << target << " has no drop binding";
    // tkdnd's own substitution: %D becomes [list $data].
    const tcl::Obj script = tcl::call(
        interp, {tcl::text("string"), tcl::text("map"), tcl::list({tcl::text("%D"), tcl::list({list})}), binding});
    tcl::call(interp, {tcl::text("uplevel"), tcl::text("#0"), script});
}

void expect_drop_target(Tcl_Interp* interp) {
    // Loaded from the copy beside the program, whatever else the system has.
    const std::string loader = tcl::eval(interp, "package ifneeded tkdnd [package present tkdnd]");
    const std::string bundle = (platform::running_program_path().parent_path() / "tkdnd").string();
    EXPECT_NE(loader.find(bundle), std::string::npos) << loader;
    for (const std::string& widget : widgets(interp)) {
        EXPECT_EQ(tcl::eval(interp, "bind " + widget + " <<DropTargetTypes>>"), "text/uri-list") << widget;
    }
}

}  // namespace patcher_gui::testing
