#include "early_copy.hpp"

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hashing_thread.hpp"
#include "platform/file.hpp"
#include "platform/write_behind.hpp"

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
    platform::File in(files_[index].source, platform::File::Mode::read);
    platform::File out(files_[index].target, platform::File::Mode::create_new);
    // Handed to storage as it is written, so the storage is busy from the start;
    // the output's digest then waits for little when it reads the copy back.
    platform::WriteBehind writer(out, platform::Durability::written_behind);
    core::HashingThread sha;
    for (;;) {
        const std::span<std::uint8_t> buffer = sha.buffer();
        const std::size_t count = in.read_some(buffer);
        if (count == 0) break;
        // The copy step waits for this file, so a cancel must end it at once;
        // the copy step then tests the flag itself and reports the cancel.
        core::checkpoint(&stop_);
        if (cancel_ != nullptr && cancel_->requested()) throw core::CancelledError();
        sha.hash(count);
        writer.write(buffer.first(count));
        written_.fetch_add(count, std::memory_order_relaxed);
    }
    writer.finish();
    // A file followed by another is flushed now, while the storage has little
    // else to do: a journaling file system commits every file's pending writes
    // with any flush, so flushed later it would wait for the files after it.
    if (index + 1 < files_.size()) out.flush();
    out.close();
    std::string digest = sha.finish();
    const std::lock_guard lock(mutex_);
    digests_[index] = std::move(digest);
}

}  // namespace patch_disc
