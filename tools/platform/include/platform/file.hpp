// Files opened for the shortest scope that needs them, with every operating
// system error turned into a sentence that names the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// "Cannot {action} {path}: {system's text}." for an errno-style code.
std::string file_error_text(const char* action, const std::filesystem::path& path, int error_number);
// The same for an error that std::filesystem reported.
std::string file_error_text(const char* action, const std::filesystem::path& path, const std::error_code& error);

class File {
public:
    enum class Mode {
        read,         // existing file, read only
        read_own,     // existing file, read only, refused when the path is a symbolic link
        read_write,   // existing file, read and write, never truncated
        create_new,   // a new file, write only; fails if anything exists at the path
        create_held,  // as create_new, and where the system allows it (Windows) no one
                      // else can open the file until this handle closes
        replace,      // a file written from scratch, replacing one that exists
    };

    File(const std::filesystem::path& path, Mode mode);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads up to buffer.size() bytes from the current position; 0 at the end.
    std::size_t read_some(std::span<std::uint8_t> buffer);
    // Reads from `offset` until `buffer` is full or the file ends; returns the count.
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
    void write_all(std::span<const std::uint8_t> data);
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Hands written data to the operating system's own storage.
    void flush();
    // Starts putting the written bytes from `offset` to `offset + count` on
    // storage without waiting for them, so that the flush that follows has less
    // left to wait for. Does nothing where the system has no such call.
    void start_write_back(std::uint64_t offset, std::uint64_t count);
    // Whether wait_write_back can wait for a range alone. Where it cannot
    // (Windows), only flush() puts written bytes on storage.
    static bool waits_for_ranges();
    // Waits until the written bytes from `offset` to `offset + count` are on
    // the storage device (not its own cache, nor the file's metadata: flush()
    // covers those), starting their writing when it has not started.
    void wait_write_back(std::uint64_t offset, std::uint64_t count);
    std::uint64_t size() const;
    // An exclusive lock on the file, which the system drops when the file is
    // closed or the process ends however it ends. lock() waits for it;
    // try_lock() returns false at once when another holder has it.
    void lock();
    bool try_lock();
    // Closes now and reports a failed close; the destructor closes silently.
    void close();

    const std::filesystem::path& path() const { return path_; }
    // The system's descriptor or HANDLE, for the platform layer's other units.
    std::intptr_t native_handle() const { return handle_; }

private:
    std::filesystem::path path_;
    std::intptr_t handle_ = -1;  // the descriptor or HANDLE; -1 (INVALID_HANDLE_VALUE) when closed
};

// How a whole-file write reaches storage: left to the system (buffered);
// handed on as it is written, the flush left to the writer's caller, who
// flushes the file later (written_behind); or handed on as written and
// flushed at the end (on_storage).
enum class Durability { buffered, written_behind, on_storage };

// Whether something other than a regular file is at `path`, links followed:
// a folder, a device, a FIFO or a socket, which an open for reading could
// wait on for ever. Asks without opening it; false when nothing is there (an
// open then says so) or when the system cannot tell.
bool is_special_file(const std::filesystem::path& path);

// Size of an existing file; fails naming the file.
std::uint64_t file_size(const std::filesystem::path& path);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
std::string read_text_file(const std::filesystem::path& path);
// The bytes of a file of at most `limit` bytes, or nothing when it is larger.
std::optional<std::string> read_small_text_file(const std::filesystem::path& path, std::uint64_t limit);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                File::Mode mode = File::Mode::replace, Durability durability = Durability::buffered);
void write_text_file(const std::filesystem::path& path, std::string_view text, File::Mode mode = File::Mode::replace,
                     Durability durability = Durability::buffered);

}  // namespace platform
