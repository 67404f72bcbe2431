// Reading a file from start to end without copying its bytes into buffers of
// our own: where the system allows it (POSIX), the file is mapped into memory
// and each stretch is read where the system caches it; elsewhere (Windows,
// where a page that cannot be read would end the program) each stretch is
// read into a buffer of the reader's own. Hashing or comparing a file mapped
// this way costs no copy of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace platform {

class MappedReader {
public:
    // How much one stretch holds: reading a new one releases the one before
    // the last, so that at most two are held in memory.
    static constexpr std::size_t STRETCH = 4 * 1024 * 1024;

    // Opens the file at `path` for reading; fails naming it.
    explicit MappedReader(const std::filesystem::path& path);
    ~MappedReader();
    MappedReader(const MappedReader&) = delete;
    MappedReader& operator=(const MappedReader&) = delete;

    // The file's next bytes, at most STRETCH of them; empty at its end. They
    // stay readable, by any thread, until the call after the next one: a
    // second thread may go on reading one stretch while this one takes the next.
    std::span<const std::uint8_t> next();

    // Fails with the read's sentence when a byte taken so far could not be
    // read: the file shrank while it was read, or its storage failed. Such a
    // mapped byte reads as zero until then, so nothing that was made of the
    // bytes may be used before this has passed.
    void verify() const;

    const std::filesystem::path& path() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
