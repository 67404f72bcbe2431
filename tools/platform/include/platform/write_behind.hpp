// Writing a file from start to end: a thread beside the writer hands each
// stretch to storage as soon as it is written and waits until the stretches
// before the last are there, so the storage works while the writer goes on,
// the writer does none of the storage's work, a failure to write is known as
// soon as the storage reports it, and the final flush waits only for the last
// stretch. The thread's calls each cover a bounded range, so that a writer
// that stops (a cancel, a failure) never waits for the whole file to reach a
// slow disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "platform/file.hpp"

namespace platform {

class WriteBehind {
public:
    // How much is written before it is handed on: large enough for few calls,
    // small enough that the storage starts early.
    static constexpr std::uint64_t STRETCH = 8 * 1024 * 1024;
    // The most that one call of the thread hands on or waits for: a stop
    // waits at most for this much to reach a slow disk.
    static constexpr std::uint64_t PIECE = 1024 * 1024;
    // Where no range can be waited for alone (Windows), how much is handed on
    // before the thread flushes the file in the on_storage durability: a
    // storage device writes its own cache out only when flushed, and a flush of
    // the whole file at its end would wait for all of it.
    static constexpr std::uint64_t FLUSH_STRETCH = 64 * 1024 * 1024;

    // Writes into `file` from its current position; `durability` buffered
    // hands nothing on early and waits for nothing. The thread never flushes
    // the whole file where ranges can be waited for, nor ever in the
    // written_behind durability, which leaves the flush to the caller.
    // finish() comes before the file is closed.
    WriteBehind(File& file, Durability durability);
    // Stops the thread behind the writer after its call in progress, one piece at most.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Writes `data`; fails at once when the thread behind has learnt that the
    // storage could not write what was handed on.
    void write(std::span<const std::uint8_t> data);

    // Ends the thread behind the writer and reports what failed in it; then
    // waits until everything written is on storage when the durability asks
    // for it, and otherwise hands on what is left.
    void finish();

private:
    void work_behind();
    void stop_working_behind();

    File& file_;
    Durability durability_;
    std::uint64_t written_ = 0;    // by the writer
    std::uint64_t announced_ = 0;  // what the writer last told the thread behind it

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t written_shared_ = 0;  // guarded by mutex_: what may be handed on
    bool stopping_ = false;             // guarded by mutex_
    std::exception_ptr failure_;        // set by the thread before failed_, read by the writer after it
    std::atomic<bool> failed_{false};
    // The thread's own until it is joined, the writer's afterwards.
    std::uint64_t handed_on_ = 0;
    std::thread behind_;
};

}  // namespace platform
