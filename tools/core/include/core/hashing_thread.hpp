// SHA-256 taken on a thread of its own, so that the thread which reads,
// decompresses or writes the bytes does not wait for the hashing, nor the
// hashing for it. Blocks pass through a small ring of 1 MiB buffers: memory
// stays bounded, and the caller waits only when the hashing is a whole ring
// behind.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "platform/mapped_reader.hpp"

namespace core {

class HashingThread {
public:
    HashingThread();
    // Stops the hashing (its digest is then never asked for) and waits for the thread.
    ~HashingThread();
    HashingThread(const HashingThread&) = delete;
    HashingThread& operator=(const HashingThread&) = delete;

    // A free buffer of BLOCK_SIZE bytes to fill, waiting while the hashing still
    // reads every buffer. The one handed over last is never returned again at
    // once, so the caller may go on reading it (to write it) until this call.
    std::span<std::uint8_t> buffer();
    // Hands the first `count` bytes of the buffer last returned to the hashing.
    void hash(std::size_t count);
    // Copies `data` into buffers and hands them over: for bytes whose own
    // buffer will not wait for the hashing.
    void update(ByteView data);
    // Hands over `data` itself, at most BLOCK_SIZE bytes, which the caller
    // keeps readable and unchanged until wait_hashed() has passed their end.
    // When they lie in a stretch of `source`, the hashing thread verifies the
    // reader once it has read them, so that a page it could not read fails the
    // hashing there; `source` must outlive this object.
    void hash_view(ByteView data, const platform::MappedReader* source = nullptr);
    // Waits until the first `bytes` bytes handed over are hashed.
    void wait_hashed(std::uint64_t bytes);
    // 64 lowercase hexadecimal characters: the digest of every byte handed
    // over, once all are hashed. The object is spent afterwards.
    std::string finish();

private:
    static constexpr std::size_t RING = 4;

    void run();
    // Rethrows what stopped the hashing thread.
    void rethrow_failure();

    // Waits for a free slot of the ring; returns its index.
    std::size_t free_slot(std::unique_lock<std::mutex>& lock);
    // Hands over the bytes of the slot free_slot() returned.
    void hand_over(const std::uint8_t* data, std::size_t count, const platform::MappedReader* source = nullptr);

    std::vector<Bytes> ring_;
    std::vector<const std::uint8_t*> data_;  // what each slot's block is: its own buffer, or the caller's bytes
    std::vector<std::size_t> counts_;
    std::vector<const platform::MappedReader*> sources_;  // the reader each slot's block lies in, if any
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t handed_ = 0;  // blocks handed over
    std::uint64_t hashed_ = 0;  // blocks whose bytes the hashing no longer reads
    std::uint64_t hashed_bytes_ = 0;
    bool finishing_ = false;
    bool stopping_ = false;
    bool done_ = false;  // digest_ holds the digest
    std::exception_ptr failure_;
    std::string digest_;
    bool has_buffer_ = false;  // buffer() returned one not yet handed over
    std::thread thread_;
};

// What hash_file() does around the hashing of each stretch and block.
struct HashingSteps {
    std::function<void(std::uint64_t offset)> before_stretch = {};  // before the stretch from `offset` is read
    std::function<void()> before_block = {};                        // before a block is handed to the hashing
};

// Hands every byte of `file`, in blocks of at most BLOCK_SIZE, to `sha` as
// they lie in memory, each stretch kept readable until it is hashed; returns
// once every byte is hashed and the reader has verified that each could be
// read. The first byte that cannot be read ends the hashing: the reader is
// verified before each block is handed on, and by the hashing thread after it
// has hashed each one. `sha` must be destroyed before `file`.
void hash_file(platform::MappedReader& file, HashingThread& sha, const HashingSteps& steps = {});

}  // namespace core
