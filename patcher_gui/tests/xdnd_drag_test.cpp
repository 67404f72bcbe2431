// A real drag and drop on X11: another program drags the synthetic GDI onto
// the window through the XDND protocol, the way a file manager does, with the
// file's URI percent-encoded.
#include <cctype>
#include <cstdio>
#include <string>

#include "gui_fixture.hpp"
#include "platform/file_system.hpp"
#include "synthetic/release.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/process.hpp"
#include "test_kit/scratch_folder.hpp"

namespace patcher_gui::testing {
namespace {

namespace fs = std::filesystem;

// A file URI as file managers write it: every byte of the native name that is
// not unreserved in a URI (RFC 3986) is percent-encoded.
std::string file_uri(const fs::path& path) {
    std::string uri = "file://";
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("/-._~").find(c) != std::string_view::npos) {
            uri += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            uri += escape;
        }
    }
    return uri;
}

class XdndDragTest : public GuiTest {};

TEST_F(XdndDragTest, AFileDraggedFromAnotherProgramIsChecked) {
    ASSERT_TRUE(fs::exists(PATCHER_GUI_WISH)) << "Tk's wish plays the file manager here; install it";
    const synthetic::Written& release = synthetic::shared_release();
    test_kit::ScratchFolder scratch;
    const fs::path folder = scratch / "Zoë Jeux (ディスク) 100%";
    fs::create_directory(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(release.gdi.parent_path()))
        fs::create_hard_link(entry.path(), folder / entry.path().filename());
    const fs::path image = folder / release.gdi.filename();

    Patcher patcher(interp(), release.package, default_engine(release.identity()));
    eval("update");
    ASSERT_FALSE(patcher.drop_failure()) << *patcher.drop_failure();
    // Over the status line: a widget inside the window, not the window itself.
    const std::string target = eval("lindex [winfo children .] 0") + ".status";
    const std::string x = eval("expr {[winfo rootx " + target + "] + [winfo width " + target + "] / 2}");
    const std::string y = eval("expr {[winfo rooty " + target + "] + [winfo height " + target + "] / 2}");

    test_kit::Process drag({PATCHER_GUI_WISH, PATCHER_GUI_DRAG_SCRIPT,
                            (platform::running_program_path().parent_path() / "tkdnd").string(), x, y,
                            file_uri(image)});
    // The dragging program ends once the window has handled the drop, which starts the check.
    run_until([&] { return !drag.running() && !patcher.busy(); });
    const test_kit::Outcome dragged = drag.wait();
    EXPECT_EQ(dragged.status, 0) << dragged.err;
    EXPECT_EQ(patcher.cue().get_path(), image);
    EXPECT_EQ(patcher.status().get(),
              "Correct version: " + release.manifest["product"].get<std::string>() + ". Ready to patch.");
    EXPECT_EQ(patcher.verified(), patcher.cue().get());
}

}  // namespace
}  // namespace patcher_gui::testing
