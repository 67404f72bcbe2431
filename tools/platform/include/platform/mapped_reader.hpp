// Reading a file from start to end without copying its bytes into buffers of
// our own: where the system allows it (POSIX), the file is mapped into memory
// and each stretch is read where the system caches it; elsewhere (Windows,
// where a page that cannot be read would end the program) each stretch is
// read into a buffer of the reader's own. Hashing or comparing a file mapped
// this way costs no copy of it.
//
// The reading ends at the first byte that cannot be read: the reader's own
// calls fail at once with the system's error, and a page of a stretch already
// given that cannot be read is reported by verify(), which the threads that
// read the stretches call before they hand on each block made of them. A file
// whose size changes while it is read (another program shortened or extended
// it) fails with FileChanged, which callers turn into their own sentence for a
// source that changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/failure.hpp"

namespace platform {

// The file read no longer has the size it had when its reading began.
class FileChanged : public Failure {
public:
    explicit FileChanged(const std::filesystem::path& path);
};

// Every thread that reads a reader's stretches must have stopped reading them
// (be joined) before the reader is destroyed: the destructor unmaps the file,
// and a page of it read afterwards would be another mapping's, which the guard
// against unreadable pages must never replace. Declaring the reader before the
// thread (a HashingThread, say) gives that order.
class MappedReader {
public:
    // How much one stretch holds: one block of the hashing, so that a cancel
    // tested before each block never waits for more than one stretch to be
    // read from a slow disk. The bytes read are released behind the reading, a
    // few stretches at a time, so that the memory held stays bounded.
    static constexpr std::size_t STRETCH = 1024 * 1024;

    // Opens the file at `path` for reading; fails naming it.
    explicit MappedReader(const std::filesystem::path& path);
    ~MappedReader();
    MappedReader(const MappedReader&) = delete;
    MappedReader& operator=(const MappedReader&) = delete;

    // The file's next bytes, at most STRETCH of them; empty at its end, where
    // the file's size is taken again. They stay readable, by any thread, until
    // the call after the next one: a second thread may go on reading one
    // stretch while this one takes the next. Fails as verify() does, with the
    // system's error when the stretch cannot be read, and with FileChanged
    // when the file is shorter or longer than it was when opened.
    std::span<const std::uint8_t> next();

    // Fails when a byte of a stretch given so far could not be read: the file
    // shrank while it was read (FileChanged), or its storage failed (the
    // system's error, read again from the file). Such a byte reads as zero, so
    // nothing made of the bytes may be used or handed on before this has
    // passed. Cheap, and safe to call from any thread that reads the stretches.
    void verify() const;

    const std::filesystem::path& path() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
