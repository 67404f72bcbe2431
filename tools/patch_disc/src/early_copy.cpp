#include "early_copy.hpp"

#include "copy.hpp"
#include "core/failure.hpp"

namespace patch_disc {

EarlyCopy::EarlyCopy(std::vector<File> files, const core::CancelFlag* cancel)
    : files_(std::move(files)), digests_(files_.size()), cancel_(cancel) {
    thread_ = std::thread([this] { run(); });
}

EarlyCopy::~EarlyCopy() {
    stop();
}

void EarlyCopy::stop() {
    stop_.set();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::string> EarlyCopy::digest(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ > index; });
    return digests_[index];
}

void EarlyCopy::run() {
    bool whole = true;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (whole) {
            try {
                copy(i);
            } catch (...) {
                // Any failure, a stop included, only ends the early copy: the
                // copy step makes this file and the next ones itself.
                whole = false;
            }
        }
        {
            const std::lock_guard lock(mutex_);
            ++ended_;
        }
        changed_.notify_all();
    }
}

void EarlyCopy::copy(std::size_t index) {
    // Handed to storage as it is written, so the storage is busy from the start;
    // the output's digest then waits for little when it reads the copy back.
    // A file followed by another is flushed at its end, while the storage has
    // little else to do: a journaling file system commits every file's pending
    // writes with any flush, so flushed later it would wait for the files after it.
    std::string digest = copy_hashing(
        files_[index].source, files_[index].target,
        [&] {
            // The copy step waits for this file, so a cancel must end it at once;
            // the copy step then tests the flag itself and reports the cancel.
            core::checkpoint(&stop_);
            if (cancel_ != nullptr && cancel_->requested()) throw core::CancelledError();
        },
        [&](std::size_t count) { written_.fetch_add(count, std::memory_order_relaxed); }, index + 1 < files_.size());
    const std::lock_guard lock(mutex_);
    digests_[index] = std::move(digest);
}

}  // namespace patch_disc
