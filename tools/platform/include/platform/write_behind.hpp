// Writing a file from start to end that is flushed when it is done: a thread
// beside the writer hands each stretch to storage as soon as it is written and
// flushes what is written every few stretches, so the storage works while the
// writer goes on, the writer does none of the storage's work, and the final
// flush waits only for the last stretches.
#pragma once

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
    // How much is handed on before the flushing thread flushes it: a storage
    // device writes its own cache out only when flushed, and a flush of the
    // whole file at its end would wait for all of it.
    static constexpr std::uint64_t FLUSH_STRETCH = 64 * 1024 * 1024;

    // Writes into `file` from its current position; `durability` buffered
    // hands nothing on early and flushes nothing. finish() comes before the
    // file is closed.
    WriteBehind(File& file, Durability durability);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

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
    bool stopping_ = false;
    std::exception_ptr failure_;
    // The thread's own until it is joined, the writer's afterwards.
    std::uint64_t handed_on_ = 0;
    std::thread behind_;
};

}  // namespace platform
