// POSIX form of the file layer: descriptors, with the system's error text.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/injected_fault.hpp"

namespace platform {
namespace {

// The error number comes as an argument, so errno is read before building the message can change
// it.
[[noreturn]] void fail(const char* action, const std::filesystem::path& path, int error_number) {
    throw Failure(file_error_text(action, path, error_number));
}

// Repeats a partial transfer until `size` bytes have moved or `step` reports
// the end of the file (0), retrying calls that a signal interrupted. `step`
// gets the count moved so far and returns what one system call returned.
template <class Step>
std::size_t transfer(std::size_t size, const char* action, const std::filesystem::path& path, Step step) {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t count = step(total);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(action, path, errno);
        }
        // Ends the transfer short: the readers return the smaller count, the writers turn it into
        // EIO.
        if (count == 0) break;
        total += std::size_t(count);
    }
    return total;
}

// Both create modes refuse a name that exists, even a dangling link, through O_EXCL; create_held
// gets no lock here, so its caller must still call lock().
int open_flags(File::Mode mode) {
    switch (mode) {
        case File::Mode::read:
            return O_RDONLY;
        case File::Mode::read_own:
            return O_RDONLY | O_NOFOLLOW;
        case File::Mode::read_write:
            return O_RDWR;
        case File::Mode::create_new:
        case File::Mode::create_held:
            return O_WRONLY | O_CREAT | O_EXCL;
        case File::Mode::replace:
            // An existing file is emptied by the open itself, before anything is written.
            return O_WRONLY | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

}  // namespace

File::File(const std::filesystem::path& path, Mode mode) : path_(path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    handle_ = fd;
    const bool existing = mode == Mode::read || mode == Mode::read_own || mode == Mode::read_write;
    if (handle_ < 0) fail(existing ? "open" : "create", path, errno);
    // A read-only open of a folder succeeds on POSIX, so folders are turned away here. The
    // descriptor is closed by hand because a constructor that throws never runs the destructor.
    struct stat info {};
    if (::fstat(int(handle_), &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(int(handle_));
        handle_ = -1;
        fail("open", path, EISDIR);
    }
}

File::~File() {
    // A failure to close goes unreported here; a writer that needs to know calls close() first,
    // which leaves -1 behind.
    if (handle_ >= 0) ::close(int(handle_));
}

std::size_t File::read_some(std::span<std::uint8_t> buffer) {
    // Fill the whole buffer unless the file ends, so callers see full blocks.
    return transfer(buffer.size(), "read", path_,
                    [&](std::size_t done) { return ::read(int(handle_), buffer.data() + done, buffer.size() - done); });
}

// Leaves the file position that read_some advances untouched. For 1000 bytes at offset 4096, a
// first pread of 600 is followed by one for 400 at 4696.
std::size_t File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    return transfer(buffer.size(), "read", path_, [&](std::size_t done) -> ssize_t {
        if (const int error = InjectedFault::meet(InjectedFault::Call::read, path_, offset + buffer.size())) {
            // Returned through errno, an injected error takes the same path through transfer as a
            // real one, so EINTR would be retried.
            errno = error;
            return -1;
        }
        return ::pread(int(handle_), buffer.data() + done, buffer.size() - done, off_t(offset + done));
    });
}

void File::write_all(std::span<const std::uint8_t> data) {
    const std::size_t written = transfer(data.size(), "write", path_, [&](std::size_t done) {
        return ::write(int(handle_), data.data() + done, data.size() - done);
    });
    if (written != data.size()) fail("write", path_, EIO);
}

void File::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    const std::size_t written = transfer(data.size(), "write", path_, [&](std::size_t done) {
        return ::pwrite(int(handle_), data.data() + done, data.size() - done, off_t(offset + done));
    });
    if (written != data.size()) fail("write", path_, EIO);
}

void File::flush() {
    if (const int error = InjectedFault::meet(InjectedFault::Call::flush, path_, UINT64_MAX))
        fail("write", path_, error);
    // EINVAL means that this kind of file cannot be synchronised, which counts as success.
    if (::fdatasync(int(handle_)) != 0 && errno != EINVAL) fail("write", path_, errno);
}

void File::start_write_back(std::uint64_t offset, std::uint64_t count) {
    // The injected result is dropped here, as a real one is; wait_write_back throws it.
    InjectedFault::meet(InjectedFault::Call::write_back, path_, offset + count);
#ifdef __linux__
    // Only a hint: the wait or the flush that follows reports any failure to write.
    ::sync_file_range(int(handle_), off_t(offset), off_t(count), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)count;
#endif
}

// Tells whether wait_write_back waits for the given range alone or has to flush the whole file.
bool File::waits_for_ranges() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

void File::wait_write_back(std::uint64_t offset, std::uint64_t count) {
    if (const int error = InjectedFault::meet(InjectedFault::Call::write_back, path_, offset + count))
        fail("write", path_, error);
#ifdef __linux__
    // Waits for pages already being written, starts the dirty ones, then waits for those too.
    // Neither file metadata nor the drive's own cache is covered, so lasting storage still takes
    // flush().
    constexpr unsigned int WRITE_AND_WAIT =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(int(handle_), off_t(offset), off_t(count), WRITE_AND_WAIT) != 0) fail("write", path_, errno);
#else
    (void)offset;
    (void)count;
    flush();
#endif
}

// flock: the kernel drops the lock with the last descriptor of the file.
void File::lock() {
    while (::flock(int(handle_), LOCK_EX) != 0)
        if (errno != EINTR) fail("lock", path_, errno);
}

// False means only that the lock is held through another open of the file; other failures throw.
bool File::try_lock() {
    while (::flock(int(handle_), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) fail("lock", path_, errno);
    }
    return true;
}

std::uint64_t File::size() const {
    struct stat info {};
    if (::fstat(int(handle_), &info) != 0) fail("read", path_, errno);
    return std::uint64_t(info.st_size);
}

void File::close() {
    if (handle_ < 0) return;
    const int fd = int(handle_);
    // Cleared before the close, so that when a failure throws, the destructor does not close a
    // number that may already belong to another file.
    handle_ = -1;
    // EINTR is not retried, since Linux has released the descriptor by then. Other errors are
    // reported as "write" because some file systems reveal a delayed write failure only at close.
    if (::close(fd) != 0 && errno != EINTR) fail("write", path_, errno);
}

// Follows links, and is true for a folder too; a path that cannot be examined gives false.
bool is_special_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

std::uint64_t file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail("read", path, errno);
    if (S_ISDIR(info.st_mode)) fail("read", path, EISDIR);
    return std::uint64_t(info.st_size);
}

}  // namespace platform
