// Windows form of the file layer: handles opened by wide path, with the
// system's own error text.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "long_path.hpp"
#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "windows_text.hpp"

namespace platform {
namespace {

// ReadFile and WriteFile move at most a DWORD at a time; a smaller step keeps
// each call well inside that.
constexpr std::size_t MAX_STEP = std::size_t(1) << 30;

// Others may read, write, delete or rename while we hold a file open: a folder
// holding an open file can then still be renamed or removed by this program.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder is refused with the errno-style text the other systems give.
[[noreturn]] void fail_folder(const char* action, const std::filesystem::path& path) {
    throw Failure(file_error_text(action, path, EISDIR));
}

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

struct OpenForm {
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD share = SHARE_ALL;
};

OpenForm open_form(File::Mode mode) {
    switch (mode) {
        case File::Mode::read:
            return {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
        // Opens a link itself rather than its target, so that it can be refused.
        case File::Mode::read_own:
            return {GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT};
        case File::Mode::read_write:
            return {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
        case File::Mode::create_new:
            return {GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL};
        // Others may only delete it (as its creator does) until it is closed.
        case File::Mode::create_held:
            return {GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_DELETE};
        case File::Mode::replace:
            return {GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL};
    }
    return {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
}

// Repeats a partial transfer until `size` bytes have moved or `step` reports
// the end of the file (0 bytes). `step` gets the count moved so far and the
// most it may move, and returns false with the system's error when it fails.
template <class Step>
std::size_t transfer(std::size_t size, const char* action, const std::filesystem::path& path, Step step) {
    std::size_t total = 0;
    while (total < size) {
        DWORD count = 0;
        if (!step(total, DWORD(std::min(size - total, MAX_STEP)), count)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;  // a read at an offset past the end
            fail_with_system_error(action, path, error);
        }
        if (count == 0) break;
        total += count;
    }
    return total;
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    return overlapped;
}

// A read or write at an offset on a synchronous handle moves the handle's
// position; this puts it back, so that read_at and write_at leave the position
// of read_some and write_all alone, as on the other systems.
class KeepPosition {
public:
    KeepPosition(HANDLE handle, const std::filesystem::path& path) : handle_(handle) {
        if (!::SetFilePointerEx(handle_, LARGE_INTEGER{}, &position_, FILE_CURRENT))
            fail_with_system_error("read", path, ::GetLastError());
    }
    ~KeepPosition() { ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN); }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
};

// "The create operation stopped after reaching a symbolic link": the system's
// own word for a link refused; mingw-w64's headers lack the name.
constexpr DWORD STOPPED_ON_SYMLINK = 681;

// The whole of any file: LockFileEx takes a byte range, and this one covers
// every offset a file can have.
constexpr DWORD WHOLE_RANGE_LOW = MAXDWORD;
constexpr DWORD WHOLE_RANGE_HIGH = MAXDWORD;

}  // namespace

File::File(const std::filesystem::path& path, Mode mode) : path_(path) {
    const OpenForm form = open_form(mode);
    const bool existing = mode == Mode::read || mode == Mode::read_own || mode == Mode::read_write;
    const HANDLE handle = ::CreateFileW(system_path(path, existing ? "open" : "create").c_str(), form.access,
                                        form.share, nullptr, form.disposition, form.flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Opening a folder as a file is refused as access denied.
        if (error == ERROR_ACCESS_DENIED && is_folder(path)) fail_folder("open", path);
        fail_with_system_error(existing ? "open" : "create", path, error);
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        const DWORD error = ::GetLastError();
        close();
        fail_with_system_error("open", path, error);
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        close();
        fail_folder("open", path);
    }
    if (mode == Mode::read_own && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        close();
        fail_with_system_error("open", path, STOPPED_ON_SYMLINK);
    }
}

File::~File() {
    if (handle_ != -1) ::CloseHandle(native(handle_));
}

std::size_t File::read_some(std::span<std::uint8_t> buffer) {
    // Fill the whole buffer unless the file ends, so callers see full blocks.
    return transfer(buffer.size(), "read", path_, [&](std::size_t done, DWORD most, DWORD& count) {
        return ::ReadFile(native(handle_), buffer.data() + done, most, &count, nullptr) != 0;
    });
}

std::size_t File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    const KeepPosition keep(native(handle_), path_);
    return transfer(buffer.size(), "read", path_, [&](std::size_t done, DWORD most, DWORD& count) {
        OVERLAPPED overlapped = at_offset(offset + done);
        return ::ReadFile(native(handle_), buffer.data() + done, most, &count, &overlapped) != 0;
    });
}

void File::write_all(std::span<const std::uint8_t> data) {
    const std::size_t written = transfer(data.size(), "write", path_, [&](std::size_t done, DWORD most, DWORD& count) {
        return ::WriteFile(native(handle_), data.data() + done, most, &count, nullptr) != 0;
    });
    if (written != data.size()) fail_with_system_error("write", path_, ERROR_WRITE_FAULT);
}

void File::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    const KeepPosition keep(native(handle_), path_);
    const std::size_t written = transfer(data.size(), "write", path_, [&](std::size_t done, DWORD most, DWORD& count) {
        OVERLAPPED overlapped = at_offset(offset + done);
        return ::WriteFile(native(handle_), data.data() + done, most, &count, &overlapped) != 0;
    });
    if (written != data.size()) fail_with_system_error("write", path_, ERROR_WRITE_FAULT);
}

void File::flush() {
    if (!::FlushFileBuffers(native(handle_))) fail_with_system_error("write", path_, ::GetLastError());
}

// Windows has no call that starts writing a range without waiting for it; its
// cache manager writes dirty pages behind on its own.
void File::start_write_back(std::uint64_t, std::uint64_t) {}

// Nor one that waits for a range: only FlushFileBuffers, for the whole file.
bool File::waits_for_ranges() {
    return false;
}

void File::wait_write_back(std::uint64_t, std::uint64_t) {
    flush();
}

// LockFileEx: the system drops the lock when the handle closes, and closes
// every handle when the process ends however it ends.
void File::lock() {
    OVERLAPPED whole = at_offset(0);
    if (!::LockFileEx(native(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, WHOLE_RANGE_LOW, WHOLE_RANGE_HIGH, &whole))
        fail_with_system_error("lock", path_, ::GetLastError());
}

bool File::try_lock() {
    OVERLAPPED whole = at_offset(0);
    if (::LockFileEx(native(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, WHOLE_RANGE_LOW,
                     WHOLE_RANGE_HIGH, &whole))
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return false;
    fail_with_system_error("lock", path_, error);
}

std::uint64_t File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(native(handle_), &size)) fail_with_system_error("read", path_, ::GetLastError());
    return std::uint64_t(size.QuadPart);
}

void File::close() {
    if (handle_ == -1) return;
    const HANDLE handle = native(handle_);
    handle_ = -1;
    if (!::CloseHandle(handle)) fail_with_system_error("write", path_, ::GetLastError());
}

// Devices ("CON", a named pipe) are told by their handle's type: opened
// with no access, which neither reads nor waits, and with backup semantics,
// which opens a folder too.
bool is_special_file(const std::filesystem::path& path) {
    const HANDLE handle = ::CreateFileW(system_path(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool special = ::GetFileType(handle) != FILE_TYPE_DISK ||
                         !::GetFileInformationByHandle(handle, &information) ||
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ::CloseHandle(handle);
    return special;
}

std::uint64_t file_size(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA information{};
    if (!::GetFileAttributesExW(system_path(path, "read").c_str(), GetFileExInfoStandard, &information))
        fail_with_system_error("read", path, ::GetLastError());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) fail_folder("read", path);
    return (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

}  // namespace platform
