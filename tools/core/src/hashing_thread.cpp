/*
 * Computes a SHA-256 digest on a thread of its own while the caller goes on reading or writing.
 * Blocks travel through a ring of RING slots: the caller takes a free slot and raises handed_,
 * run() hashes the blocks in order and raises hashed_, and changed_ wakes whichever side waits. A
 * block is either copied into the slot's buffer, with buffer() and then hash(), or only pointed
 * to, with hash_view(). A failure on the thread is kept and thrown again from the caller's next
 * wait.
 */
#include "core/hashing_thread.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/digest.hpp"

namespace core {

HashingThread::HashingThread()
    : ring_(RING, Bytes(BLOCK_SIZE)), data_(RING, nullptr), counts_(RING, 0), sources_(RING, nullptr) {
    thread_ = std::thread([this] { run(); });
}

HashingThread::~HashingThread() {
    {
        const std::lock_guard lock(mutex_);
        // Blocks still waiting are dropped, but one being hashed is completed first, so memory
        // given to hash_view() must last until the join.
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
                // With handed_ at 7 and next at 5, finishing_ still lets blocks 5 and 6 through.
                if (handed_ == next) break;  // finishing, and every block is hashed
            }
            // The caller fills no buffer the hashing has not released, so this one is read alone.
            const std::size_t slot = next % RING;
            // Hashed without the lock, so that the caller can fill other slots meanwhile.
            sha.update(ByteView(data_[slot], counts_[slot]));
            // A page of the source that this thread could not read was hashed as zeros: that ends the hashing.
            if (sources_[slot] != nullptr) sources_[slot]->verify();
            {
                const std::lock_guard lock(mutex_);
                // Counted only after verify(); from here on the caller may reuse the slot or
                // release the memory.
                hashed_ = next + 1;
                hashed_bytes_ += counts_[slot];
            }
            changed_.notify_all();
        }
        std::string digest = sha.finish();
        const std::lock_guard lock(mutex_);
        digest_ = std::move(digest);
        done_ = true;
    } catch (...) {
        const std::lock_guard lock(mutex_);
        // An exception leaving the thread would end the program, so it is kept for
        // rethrow_failure().
        failure_ = std::current_exception();
    }
    changed_.notify_all();
}

void HashingThread::rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
}

// Waits, on the caller's lock, while the ring is full: if RING were 4 and hashed_ 2, block 6 would
// wait until hashed_ is 3.
std::size_t HashingThread::free_slot(std::unique_lock<std::mutex>& lock) {
    if (finishing_) throw std::logic_error("HashingThread used after finish");
    // The slot of block `handed_` was last used by block `handed_ - RING`.
    changed_.wait(lock, [&] { return failure_ || handed_ < hashed_ + RING; });
    rethrow_failure();
    return handed_ % RING;
}

void HashingThread::hand_over(const std::uint8_t* data, std::size_t count, const platform::MappedReader* source) {
    const std::size_t slot = handed_ % RING;
    data_[slot] = data;
    counts_[slot] = count;
    sources_[slot] = source;
    ++handed_;
}

std::span<std::uint8_t> HashingThread::buffer() {
    std::unique_lock lock(mutex_);
    const std::size_t slot = free_slot(lock);
    has_buffer_ = true;
    return ring_[slot];
}

void HashingThread::hash(std::size_t count) {
    {
        const std::lock_guard lock(mutex_);
        if (!has_buffer_ || count > BLOCK_SIZE) throw std::logic_error("HashingThread::hash without a buffer");
        has_buffer_ = false;
        hand_over(ring_[handed_ % RING].data(), count);
    }
    changed_.notify_all();
}

void HashingThread::hash_view(ByteView data, const platform::MappedReader* source) {
    {
        std::unique_lock lock(mutex_);
        if (has_buffer_ || data.size() > BLOCK_SIZE) throw std::logic_error("HashingThread::hash_view of a block");
        free_slot(lock);
        hand_over(data.data(), data.size(), source);
    }
    changed_.notify_all();
}

// `bytes` counts from the first block and must not exceed what was handed over, or nothing but a
// failure ends the wait.
void HashingThread::wait_hashed(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || hashed_bytes_ >= bytes; });
    rethrow_failure();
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

void hash_file(platform::MappedReader& file, HashingThread& sha, const HashingSteps& steps) {
    std::uint64_t before_last_end = 0;  // where the stretch before the last ends, which next() releases
    std::uint64_t last_end = 0;
    for (;;) {
        // With stretches of S bytes, the third round waits for S, because next() then releases the
        // first stretch, which the thread may still be reading.
        sha.wait_hashed(before_last_end);
        if (steps.before_stretch) steps.before_stretch(last_end);
        const std::span<const std::uint8_t> stretch = file.next();
        if (stretch.empty()) break;
        before_last_end = last_end;
        last_end += stretch.size();
        for (std::size_t at = 0; at < stretch.size(); at += BLOCK_SIZE) {
            const ByteView block = stretch.subspan(at, std::min(BLOCK_SIZE, stretch.size() - at));
            if (steps.before_block) steps.before_block();
            file.verify();
            sha.hash_view(block, &file);
        }
    }
    // No view may be in use on return, and the last verify() must follow the thread's last read.
    sha.wait_hashed(last_end);
    file.verify();
}

}  // namespace core
