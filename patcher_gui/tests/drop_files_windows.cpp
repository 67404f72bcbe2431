// On Windows a drop reaches the window as WM_DROPFILES, posted to the frame
// around the top-level window with an HDROP: a DROPFILES header followed by
// the wide file names, each ended by a NUL, and one more NUL after the last.
#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "drop_files.hpp"
#include "patcher_gui/tcl.hpp"

namespace patcher_gui::testing {

namespace {

HWND frame(Tcl_Interp* interp) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::stoull(tcl::eval(interp, "wm frame ."), nullptr, 16)));
}

}  // namespace

void drop_files(Tcl_Interp* interp, const std::vector<std::filesystem::path>& files) {
    std::wstring names;
    for (const std::filesystem::path& file : files) {
        names += file.native();
        names += L'\0';
    }
    names += L'\0';
    const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    const HGLOBAL memory = ::GlobalAlloc(GHND, size);
    ASSERT_NE(memory, nullptr);
    auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    // The receiver frees the memory (DragFinish).
    ASSERT_TRUE(::PostMessageW(frame(interp), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0));
    tcl::eval(interp, "update");
}

void expect_drop_target(Tcl_Interp* interp) {
    EXPECT_TRUE(::GetWindowLongPtrW(frame(interp), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

}  // namespace patcher_gui::testing
