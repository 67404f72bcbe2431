// On Windows, Tcl looks for its scripts (init.tcl) in TCL_LIBRARY and beside
// the program (..\lib\tcl8.6 and the like); a copy of the program alone in a
// new folder, started without TCL_LIBRARY, finds none.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "failed_start.hpp"
#include "patcher_gui/patcher.hpp"
#include "platform/path_text.hpp"
#include "test_kit/png.hpp"

namespace patcher_gui::testing {
namespace {

namespace fs = std::filesystem;

// The static text that holds a message box's message.
constexpr int MESSAGE_BOX_TEXT = 0xFFFF;
// The class of the system's dialogs, message boxes among them.
constexpr const wchar_t* DIALOG_CLASS = L"#32770";

// Takes an environment variable out of this program's environment, which children
// inherit, for as long as it lives.
class WithoutVariable {
public:
    explicit WithoutVariable(const wchar_t* name) : name_(name) {
        const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            saved_.emplace(size, L'\0');
            saved_->resize(::GetEnvironmentVariableW(name, saved_->data(), size));
        }
        ::SetEnvironmentVariableW(name, nullptr);
    }
    ~WithoutVariable() {
        if (saved_) ::SetEnvironmentVariableW(name_, saved_->c_str());
    }
    WithoutVariable(const WithoutVariable&) = delete;
    WithoutVariable& operator=(const WithoutVariable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> saved_;
};

std::string window_text(HWND window) {
    std::wstring text(std::size_t(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(window, text.data(), int(text.size()))));
    return fs::path(text).string();
}

// "\r\n" as "\n", as the program's text-mode standard error is read.
std::string unix_lines(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

// Keeps what the screen shows of `window` as a PNG picture in the suite's
// pictures folder, named `name`, and says where.
void keep_picture(HWND window, const std::string& name) {
    RECT area{};
    if (!::GetWindowRect(window, &area)) return;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return;
    const HDC screen = ::GetDC(nullptr);
    const HDC copy = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ before = ::SelectObject(copy, bitmap);
    ::BitBlt(copy, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    ::SelectObject(copy, before);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // the top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgrx(std::size_t(width) * std::size_t(height) * 4);
    const int rows = ::GetDIBits(copy, bitmap, 0, UINT(height), bgrx.data(), &format, DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(copy);
    ::ReleaseDC(nullptr, screen);
    if (rows != height) return;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(bgrx.size() / 4 * 3);
    for (std::size_t at = 0; at < bgrx.size(); at += 4) rgb.insert(rgb.end(), {bgrx[at + 2], bgrx[at + 1], bgrx[at]});
    const fs::path picture = test_kit::pictures_folder() / (name + ".png");
    test_kit::write_png(picture, std::uint32_t(width), std::uint32_t(height), rgb);
    std::cout << "picture of the box: " << picture.string() << std::endl;
}

// Reads and dismisses the failure box that a running program shows within a
// minute, keeping its picture named after the running test; nothing if it
// shows none, or ends first.
std::optional<std::string> answer_failure_box(const std::function<bool()>& running) {
    const std::wstring title = platform::utf8_path(WINDOW_TITLE).wstring();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        const HWND box = ::FindWindowW(DIALOG_CLASS, title.c_str());
        if (box == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const HWND message = ::GetDlgItem(box, MESSAGE_BOX_TEXT);
        if (message == nullptr) throw std::runtime_error("The failure box has no message text.");
        const std::string text = unix_lines(window_text(message));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn whole
        keep_picture(box, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        return text;
    }
    return std::nullopt;
}

}  // namespace

const bool FAILURES_SHOW_IN_A_BOX = true;
const bool STARTS_WITHOUT_SCRIPTS = true;

FailedStart run_where_no_window_can_start(const fs::path& program, const std::vector<std::string>& arguments,
                                          const fs::path& scratch) {
    const fs::path alone = scratch / "alone" / program.filename();
    fs::create_directories(alone.parent_path());
    fs::copy_file(program, alone);
    std::vector<std::string> command{alone.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::optional<test_kit::Process> started;
    {
        const WithoutVariable tcl(L"TCL_LIBRARY");
        const WithoutVariable tk(L"TK_LIBRARY");
        started.emplace(command);
    }
    FailedStart failed;
    failed.box = answer_failure_box([&] { return started->running(); });
    if (started->running() && !failed.box) started->kill();  // a box that never showed, or a program that hangs
    failed.outcome = test_kit::as_text(started->wait());
    return failed;
}

FailedStart run_from_the_desktop(const fs::path& program, const std::vector<std::string>& arguments) {
    // Explorer starts a program with no standard streams, and a window program has no console.
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    for (const std::string& argument : arguments)
        command_line += L" \"" + platform::utf8_path(argument).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // each of them none
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                          &startup, &started))
        throw std::runtime_error("The program could not be started.");
    ::CloseHandle(started.hThread);
    FailedStart failed;
    failed.box = answer_failure_box([&] { return ::WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT; });
    if (::WaitForSingleObject(started.hProcess, 60'000) != WAIT_OBJECT_0) ::TerminateProcess(started.hProcess, 1);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(started.hProcess, &status);
    ::CloseHandle(started.hProcess);
    failed.outcome.status = int(status);
    return failed;
}

}  // namespace patcher_gui::testing
