#include "platform/write_behind.hpp"

namespace platform {

WriteBehind::WriteBehind(File& file, Durability durability) : file_(file), durability_(durability) {
    if (durability_ != Durability::buffered) behind_ = std::thread([this] { work_behind(); });
}

WriteBehind::~WriteBehind() {
    stop_working_behind();
}

void WriteBehind::write(std::span<const std::uint8_t> data) {
    file_.write_all(data);
    written_ += data.size();
    if (durability_ == Durability::buffered || written_ - announced_ < STRETCH) return;
    announced_ = written_;
    {
        const std::lock_guard lock(mutex_);
        written_shared_ = written_;
    }
    changed_.notify_all();
}

// Hands on each stretch once it is written, and flushes whenever a flush
// stretch more has been handed on: the system does the work of both on this
// thread, not the writer's. A failure ends the thread and is reported by
// finish(): the system reports a failed write back to one flush only, so it
// must not be lost here.
void WriteBehind::work_behind() {
    std::uint64_t flushed = 0;
    for (;;) {
        std::uint64_t written = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || written_shared_ > handed_on_; });
            if (stopping_) return;
            written = written_shared_;
        }
        try {
            file_.start_write_back(handed_on_, written - handed_on_);
            handed_on_ = written;
            if (handed_on_ - flushed >= FLUSH_STRETCH) {
                file_.flush();
                flushed = handed_on_;
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            return;
        }
    }
}

void WriteBehind::stop_working_behind() {
    if (!behind_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    behind_.join();
}

void WriteBehind::finish() {
    stop_working_behind();
    if (failure_) std::rethrow_exception(failure_);
    if (durability_ == Durability::on_storage)
        file_.flush();
    else if (durability_ == Durability::written_behind && written_ > handed_on_)
        file_.start_write_back(handed_on_, written_ - handed_on_);
}

}  // namespace platform
