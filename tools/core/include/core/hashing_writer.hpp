// A new file written while its bytes are hashed: the writer fills blocks, a
// second core hashes them, and a thread behind the writer hands the file to
// storage as it grows. Every file the patcher makes from bytes whose digest
// identifies them is made here: a copy of an image file, an archive's member,
// a CHD's track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/bytes.hpp"
#include "core/hashing_thread.hpp"
#include "platform/file.hpp"
#include "platform/write_behind.hpp"

namespace core {

// What a failure to write does to a hashing writer.
enum class OnWriteFailure {
    stop,         // it is thrown at once, ending the writing and the hashing
    keep_hashing  // it ends only the writing: what is given is still hashed, and failure() holds it
};

class HashingWriter {
public:
    // Creates the new file `target`. Durability buffered leaves the file to
    // the system; written_behind hands each stretch to storage as it is
    // written and leaves the flush to the file's final digest; on_storage puts
    // the file on storage before finish() returns, a stretch at a time.
    HashingWriter(const std::filesystem::path& target, platform::Durability durability,
                  OnWriteFailure on_write_failure = OnWriteFailure::stop);
    ~HashingWriter();
    HashingWriter(const HashingWriter&) = delete;
    HashingWriter& operator=(const HashingWriter&) = delete;

    // A free buffer of BLOCK_SIZE bytes to fill.
    std::span<std::uint8_t> buffer();
    // Hashes and writes the first `count` bytes of the buffer last returned.
    void commit(std::size_t count);
    // Hashes and writes `data`, copied first: for bytes whose own buffer will
    // not wait for the hashing.
    void append(ByteView data);

    // Ends the writing and returns the digest of every byte given. With
    // on_storage, `between` (a cancel test) runs before each stretch is
    // waited for, so that a stop waits for one stretch at most.
    std::string finish(const std::function<void()>& between = {});

    // The bytes that reached the file.
    std::uint64_t written() const { return written_; }
    // What ended the writing early, with keep_hashing; null while it goes on.
    std::exception_ptr failure() const { return failure_; }

private:
    void write(ByteView block);
    // Runs one step of the writing, keeping its failure, or throwing it with OnWriteFailure::stop.
    template <class Step>
    void attempt(const Step& step);

    platform::Durability durability_;
    OnWriteFailure on_write_failure_;
    std::unique_ptr<platform::File> file_;
    std::unique_ptr<platform::WriteBehind> behind_;
    HashingThread sha_;
    std::span<std::uint8_t> filling_;  // the buffer last returned
    std::uint64_t written_ = 0;
    std::exception_ptr failure_;
};

}  // namespace core
