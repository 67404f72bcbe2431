#include "platform/write_behind.hpp"

namespace platform {

WriteBehind::WriteBehind(File& file, Durability durability) : file_(file), durability_(durability) {
    if (durability_ != Durability::buffered) flusher_ = std::thread([this] { flush_behind(); });
}

WriteBehind::~WriteBehind() {
    stop_flushing();
}

void WriteBehind::write(std::span<const std::uint8_t> data) {
    file_.write_all(data);
    written_ += data.size();
    if (durability_ != Durability::buffered && written_ - started_ >= STRETCH) hand_on_rest();
}

void WriteBehind::hand_on_rest() {
    if (durability_ == Durability::buffered || written_ == started_) return;
    file_.start_write_back(started_, written_ - started_);
    started_ = written_;
    {
        const std::lock_guard lock(mutex_);
        handed_on_ = started_;
    }
    changed_.notify_all();
}

// Flushes whenever a flush stretch more has been handed on. A failure ends the
// thread and is reported by finish(): the system reports a failed write back
// to one flush only, so it must not be lost here.
void WriteBehind::flush_behind() {
    std::uint64_t flushed = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || handed_on_ - flushed >= FLUSH_STRETCH; });
            if (stopping_) return;
            flushed = handed_on_;
        }
        try {
            file_.flush();
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            return;
        }
    }
}

void WriteBehind::stop_flushing() {
    if (!flusher_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    flusher_.join();
}

void WriteBehind::finish() {
    stop_flushing();
    if (failure_) std::rethrow_exception(failure_);
    if (durability_ == Durability::on_storage)
        file_.flush();
    else
        hand_on_rest();
}

}  // namespace platform
