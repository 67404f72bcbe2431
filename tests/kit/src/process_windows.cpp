// Windows form of the process runner: CreateProcessW with a command line
// quoted for the C runtime's parser, temporary files for the standard
// streams, and TerminateProcess for a kill.
#include "test_kit/process.hpp"

// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_kit {
namespace {

std::string narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (size <= 0) throw std::runtime_error("The argument \"" + text + "\" is not UTF-8 text.");
    std::wstring result(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), result.data(), size);
    return result;
}

// The system's own sentence for `error`, without its line break and full stop.
std::string system_text(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? narrow(buffer, length) : "the system gave no description of the error";
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void fail(const std::string& what, DWORD error) {
    throw std::runtime_error(what + ": " + system_text(error) + ".");
}

// Closes a handle however the scope is left, unless released.
class Owned {
public:
    explicit Owned(HANDLE handle = nullptr) : handle_(handle) {}
    ~Owned() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    HANDLE handle_;
};

SECURITY_ATTRIBUTES inheritable() {
    return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// A temporary file the system deletes when its last handle closes, so nothing
// is left behind whatever happens to the test. Inheritable, so that it can be
// one of the child's standard streams; the attribute list in the constructor
// keeps it from reaching any other child.
HANDLE unnamed_file() {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    const DWORD length = GetTempPathW(DWORD(folder.size()), folder.data());
    if (length == 0 || length > MAX_PATH) fail("Cannot find the temporary folder", GetLastError());
    std::array<wchar_t, MAX_PATH> name{};
    if (GetTempFileNameW(folder.data(), L"tsp", 0, name.data()) == 0)
        fail("Cannot create a capture file in " + narrow(folder.data(), length), GetLastError());
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE file =
        CreateFileW(name.data(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &attributes, TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileW(name.data());
        fail("Cannot open the capture file " + narrow(name.data(), wcslen(name.data())), error);
    }
    return file;
}

void rewind(HANDLE file) {
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN))
        fail("Cannot rewind a program's standard stream", GetLastError());
}

// A file holding `text`, rewound, fed to the child as its standard input: the
// whole input is in place before the program starts, so feeding never blocks.
HANDLE file_holding(const std::string& text) {
    Owned file(unnamed_file());
    for (std::size_t done = 0; done < text.size();) {
        const DWORD chunk = DWORD(std::min<std::size_t>(text.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data() + done, chunk, &written, nullptr))
            fail("Cannot write a program's standard input", GetLastError());
        done += written;
    }
    rewind(file.get());
    return file.release();
}

HANDLE empty_input() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE file = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("Cannot open the empty device for a program's input", GetLastError());
    return file;
}

std::string content(HANDLE file) {
    rewind(file);
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr))
            fail("Cannot read a program's captured output", GetLastError());
        if (got == 0) return text;
        text.append(buffer.data(), got);
    }
}

// The program file: a name with a slash or backslash is a path; a bare name is
// searched where Windows itself looks (the test's folder, the current folder,
// the system folders, then PATH), with ".exe" added when it has no extension.
std::wstring program_file(const std::string& name) {
    const std::wstring given = wide(name);
    if (given.find_first_of(L"/\\") != std::wstring::npos) return given;
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = SearchPathW(nullptr, given.c_str(), L".exe", DWORD(found.size()), found.data(), nullptr);
        if (length == 0) fail("Cannot start " + name, GetLastError());
        if (length < found.size()) {
            found.resize(length);
            return found;
        }
        found.resize(length);
    }
}

// Appends one argument so that the C runtime's parser gives it back exactly:
// it is quoted when empty or holding white space or quotes; inside quotes, a
// run of backslashes is literal unless a quote (written as \") or the closing
// quote follows it, and then each backslash is doubled.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& arguments) {
    // The parser reads the program name up to the next quote, without escapes;
    // a file name cannot hold a quote.
    std::wstring line = L"\"" + wide(arguments[0]) + L"\"";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        line += L' ';
        append_argument(line, wide(arguments[i]));
    }
    return line;
}

// Limits what the child inherits to its three standard streams: another
// Process started meanwhile would otherwise keep this one's files open.
class InheritOnly {
public:
    explicit InheritOnly(std::array<HANDLE, 3> handles) : handles_(handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize((size + sizeof(void*) - 1) / sizeof(void*));  // pointer-aligned, as the list needs
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size))
            fail("Cannot prepare a program's start", GetLastError());
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
            const DWORD error = GetLastError();
            DeleteProcThreadAttributeList(list_);
            fail("Cannot prepare a program's start", error);
        }
    }
    ~InheritOnly() { DeleteProcThreadAttributeList(list_); }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::array<HANDLE, 3> handles_;  // the list points into this
    std::vector<void*> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// How often a wait looks at the program's peak memory; see peak_memory().
constexpr DWORD SAMPLE_MS = 10;

// The program's peak working set so far, or 0 when the system cannot tell.
// Windows keeps the figure until the last handle closes; Wine drops it when the
// program ends, so waits also sample it while the program runs.
double peak_memory(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(process, &counters, sizeof counters) ? double(counters.PeakWorkingSetSize) : 0;
}

Ended ended(HANDLE process, double sampled_peak) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) fail("Cannot read a program's exit code", GetLastError());
    return {int(code), std::max(sampled_peak, peak_memory(process))};
}

}  // namespace

struct Process::Handles {
    HANDLE process = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    double peak = 0;  // the peak memory seen so far while the program ran
};

Process::Process(const std::vector<std::string>& arguments, const std::optional<std::string>& input) {
    if (arguments.empty()) throw std::runtime_error("No program was named to start.");
    const std::wstring program = program_file(arguments[0]);
    std::wstring line = command_line(arguments);
    Owned in(input ? file_holding(*input) : empty_input());
    Owned out(unnamed_file());
    Owned err(unnamed_file());
    InheritOnly streams({in.get(), out.get(), err.get()});

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.get();
    startup.StartupInfo.hStdOutput = out.get();
    startup.StartupInfo.hStdError = err.get();
    startup.lpAttributeList = streams.get();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup.StartupInfo, &started))
        fail("Cannot start " + arguments[0], GetLastError());
    CloseHandle(started.hThread);
    handles_ = std::make_unique<Handles>();
    handles_->process = started.hProcess;
    handles_->out = out.release();
    handles_->err = err.release();
}

Process::~Process() {
    if (!ended_) {
        TerminateProcess(handles_->process, UINT(KILLED_STATUS));
        WaitForSingleObject(handles_->process, INFINITE);
    }
    CloseHandle(handles_->process);
    CloseHandle(handles_->out);
    CloseHandle(handles_->err);
}

void Process::kill() const {
    // Fails only when the program has already ended, which is what was asked.
    if (!ended_) TerminateProcess(handles_->process, UINT(KILLED_STATUS));
}

bool Process::running() {
    if (ended_) return false;
    const DWORD state = WaitForSingleObject(handles_->process, 0);
    if (state == WAIT_TIMEOUT) {
        handles_->peak = std::max(handles_->peak, peak_memory(handles_->process));
        return true;
    }
    if (state == WAIT_FAILED) fail("Cannot ask whether a program runs", GetLastError());
    ended_ = ended(handles_->process, handles_->peak);
    return false;
}

void Process::await_end() {
    while (!ended_) {
        handles_->peak = std::max(handles_->peak, peak_memory(handles_->process));
        const DWORD state = WaitForSingleObject(handles_->process, SAMPLE_MS);
        if (state == WAIT_FAILED) fail("Cannot wait for a program", GetLastError());
        if (state != WAIT_TIMEOUT) ended_ = ended(handles_->process, handles_->peak);
    }
}

std::string Process::captured_out() const {
    return content(handles_->out);
}

std::string Process::captured_err() const {
    return content(handles_->err);
}

}  // namespace test_kit
