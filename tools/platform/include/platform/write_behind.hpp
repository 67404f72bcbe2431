// Writing a file from start to end that is flushed when it is done: each
// stretch is handed to storage as soon as it is written, so the storage works
// while the writer goes on, and the final flush waits only for the last stretch.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file.hpp"

namespace platform {

class WriteBehind {
public:
    // How much is written before it is handed on: large enough for few calls,
    // small enough that the storage starts early.
    static constexpr std::uint64_t STRETCH = 8 * 1024 * 1024;

    // Writes into `file` from its current position; `durability` buffered hands nothing on early.
    WriteBehind(File& file, Durability durability) : file_(file), durability_(durability) {}

    void write(std::span<const std::uint8_t> data) {
        file_.write_all(data);
        written_ += data.size();
        if (durability_ == Durability::on_storage && written_ - started_ >= STRETCH) {
            file_.start_write_back(started_, written_ - started_);
            started_ = written_;
        }
    }

    // Starts putting what is written but not yet handed on on storage, without waiting.
    void hand_on_rest() {
        if (durability_ == Durability::on_storage && written_ > started_) {
            file_.start_write_back(started_, written_ - started_);
            started_ = written_;
        }
    }

    // Waits until everything written is on storage, when the durability asks for it.
    void finish() {
        if (durability_ == Durability::on_storage) file_.flush();
    }

private:
    File& file_;
    Durability durability_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
};

}  // namespace platform
