// POSIX form of the file locks: flock, which the kernel drops with the last
// descriptor of the file, so a killed process leaves its marks unlocked.
#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/failure.hpp"
#include "core/file.hpp"

namespace core {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool lock_exclusive(int fd, bool wait) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

FileLock FileLock::create(const std::filesystem::path& path, std::string_view content) {
    const int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw Failure(file_error_text("create", path, errno));
    FileLock lock(fd);
    // Until the content is written, anyone who takes the lock finds the file
    // empty, not the content it asks for, and leaves it alone.
    if (!lock_exclusive(fd, true)) throw Failure(file_error_text("lock", path, errno));
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throw Failure(file_error_text("write", path, count < 0 ? errno : EIO));
        done += std::size_t(count);
    }
    return lock;
}

std::optional<FileLock> FileLock::take_abandoned(const std::filesystem::path& path, std::string_view content) {
    // O_NOFOLLOW: a link placed where a mark belongs is no mark of ours.
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    FileLock lock(fd);
    if (!lock_exclusive(fd, false)) return std::nullopt;
    std::string held(content.size() + 1, '\0');
    std::size_t total = 0;
    while (total < held.size()) {
        const ssize_t count = ::read(fd, held.data() + total, held.size() - total);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        total += std::size_t(count);
    }
    if (std::string_view(held.data(), total) != content) return std::nullopt;
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(handle_);
}

}  // namespace core
