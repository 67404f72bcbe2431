#include "platform/write_behind.hpp"

#include <algorithm>

namespace platform {

WriteBehind::WriteBehind(File& file, Durability durability) : file_(file), durability_(durability) {
    if (durability_ != Durability::buffered) behind_ = std::thread([this] { work_behind(); });
}

WriteBehind::~WriteBehind() {
    stop_working_behind();
}

void WriteBehind::write(std::span<const std::uint8_t> data) {
    // What the storage could not write is lost: writing more would only be written again.
    if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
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

// Hands on what is written, then waits until all but the last stretch handed
// on is on storage (the device works on that one meanwhile), one piece per
// call, handing on comes first, and a stop test before each call; where no
// range can be waited for, the on_storage durability flushes every flush
// stretch instead. The system does the work of both on this thread, not the
// writer's. A failure ends the thread and the writer's next write: the system
// reports a failed write back to one wait or flush only, so it must not be
// lost here.
void WriteBehind::work_behind() {
    const bool waits = File::waits_for_ranges();
    std::uint64_t waited = 0;  // bytes from the start known to be on storage
    std::uint64_t flushed = 0;
    try {
        for (;;) {
            std::uint64_t written = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || written_shared_ > handed_on_ || (waits && waited + STRETCH < handed_on_);
                });
                if (stopping_) return;
                written = written_shared_;
            }
            if (handed_on_ < written) {
                const std::uint64_t count = std::min(PIECE, written - handed_on_);
                file_.start_write_back(handed_on_, count);
                handed_on_ += count;
            } else if (waits) {
                const std::uint64_t count = std::min(PIECE, handed_on_ - STRETCH - waited);
                file_.wait_write_back(waited, count);
                waited += count;
            }
            if (!waits && durability_ == Durability::on_storage && handed_on_ - flushed >= FLUSH_STRETCH) {
                file_.flush();
                flushed = handed_on_;
            }
        }
    } catch (...) {
        failure_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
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
