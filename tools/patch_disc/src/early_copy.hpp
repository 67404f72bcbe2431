// The copy of an image's files into the staging folder, begun on a core of
// its own while the files are still being identified, so that the storage
// writes the copy while the check hashes. Nothing of it is shown or trusted:
// the copy step proper still reads every source byte when its turn comes and
// takes the early copy only when it is the same to the byte; otherwise it
// copies as it would have without one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cancel.hpp"

namespace patch_disc {

class EarlyCopy {
public:
    struct File {
        std::filesystem::path source;
        std::filesystem::path target;  // a new file
    };

    // Starts copying the files in order, hashing each as it is read; a cancel
    // requested of `cancel` ends it within one block, as stop() does.
    EarlyCopy(std::vector<File> files, const core::CancelFlag* cancel);
    // Stops the copy within one block and waits for it; what it wrote stays.
    ~EarlyCopy();
    EarlyCopy(const EarlyCopy&) = delete;
    EarlyCopy& operator=(const EarlyCopy&) = delete;

    // The bytes written so far.
    std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }
    // The digest of the bytes copied to the `index`-th target, once its copy
    // has ended; nothing when it ended without being whole (a failure or a stop).
    std::optional<std::string> digest(std::size_t index);
    // Stops the copy and waits for its thread, after which no file of it is open.
    void stop();

private:
    void run();
    void copy(std::size_t index);

    std::vector<File> files_;
    std::vector<std::optional<std::string>> digests_;
    std::size_t ended_ = 0;  // files whose copy has ended, whole or not
    std::mutex mutex_;
    std::condition_variable changed_;
    core::CancelFlag stop_;
    const core::CancelFlag* cancel_;
    std::atomic<std::uint64_t> written_{0};
    std::thread thread_;
};

}  // namespace patch_disc
