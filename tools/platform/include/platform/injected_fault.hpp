// Faults that the tests make in the file layer's calls: a disk that fails, or
// is slow, part-way through a file, which no test could make otherwise without
// a device or a file system of its own. While an InjectedFault lives, every
// call it matches waits for its delay and then fails with its error, as the
// system's own call would. Only the POSIX units consult it: the failures they
// handle are the system's error numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace platform {

class InjectedFault {
public:
    enum class Call {
        read,        // reading the file's bytes: a stretch mapped into memory, or read into a buffer
        write_back,  // handing written bytes to storage, or waiting until they are there
        flush,       // flushing the whole file
    };

    // Matches `call` on the file opened as `path`, or on any file opened under
    // the folder `path`, when it touches a byte at or past `from`; `error` is
    // an errno value, or 0 for a call that only waits.
    InjectedFault(Call call, std::filesystem::path path, int error, std::chrono::milliseconds delay = {},
                  std::uint64_t from = 0);
    ~InjectedFault();
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;

    // How many calls met this fault so far.
    int calls() const;

    // For the file layer, before the system call: waits and returns the error
    // of the first living fault that matches the call on bytes before `end`;
    // 0 when none does (at once when no fault lives).
    static int meet(Call call, const std::filesystem::path& path, std::uint64_t end);

private:
    Call call_;
    std::filesystem::path path_;
    int error_;
    std::chrono::milliseconds delay_;
    std::uint64_t from_;
    int calls_ = 0;  // guarded by the faults' mutex
};

}  // namespace platform
