#include "core/hashing_thread.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/digest.hpp"

namespace core {

HashingThread::HashingThread() : ring_(RING, Bytes(BLOCK_SIZE)), counts_(RING, 0) {
    thread_ = std::thread([this] { run(); });
}

HashingThread::~HashingThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HashingThread::run() {
    try {
        Sha256 sha;
        for (std::uint64_t next = 0;; ++next) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || handed_ > next || finishing_; });
                if (stopping_) return;
                if (handed_ == next) break;  // finishing, and every block is hashed
            }
            // The caller fills no buffer the hashing has not released, so this one is read alone.
            const std::size_t slot = next % RING;
            sha.update(ByteView(ring_[slot].data(), counts_[slot]));
            {
                const std::lock_guard lock(mutex_);
                hashed_ = next + 1;
            }
            changed_.notify_all();
        }
        std::string digest = sha.finish();
        const std::lock_guard lock(mutex_);
        digest_ = std::move(digest);
        done_ = true;
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
    changed_.notify_all();
}

void HashingThread::rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
}

std::span<std::uint8_t> HashingThread::buffer() {
    std::unique_lock lock(mutex_);
    if (finishing_) throw std::logic_error("HashingThread::buffer after finish");
    // The slot of block `handed_` was last used by block `handed_ - RING`.
    changed_.wait(lock, [&] { return failure_ || handed_ < hashed_ + RING; });
    rethrow_failure();
    has_buffer_ = true;
    return ring_[handed_ % RING];
}

void HashingThread::hash(std::size_t count) {
    {
        const std::lock_guard lock(mutex_);
        if (!has_buffer_ || count > BLOCK_SIZE) throw std::logic_error("HashingThread::hash without a buffer");
        has_buffer_ = false;
        counts_[handed_ % RING] = count;
        ++handed_;
    }
    changed_.notify_all();
}

void HashingThread::update(ByteView data) {
    while (!data.empty()) {
        const std::span<std::uint8_t> target = buffer();
        const std::size_t count = std::min(data.size(), target.size());
        std::copy_n(data.begin(), count, target.begin());
        hash(count);
        data = data.subspan(count);
    }
}

std::string HashingThread::finish() {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return failure_ || done_; });
    rethrow_failure();
    return std::move(digest_);
}

}  // namespace core
