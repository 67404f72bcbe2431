// POSIX form of the mapped reader: the whole file is mapped once and given
// out stretch by stretch, and the stretches before the last two are released
// as the reading goes on, so the memory held stays bounded. A page that cannot
// be read (the file shrank meanwhile, or its storage failed) raises SIGBUS;
// the handler puts a page of zeros in its place and marks the mapping, which
// verify() then reports. Bytes past the mapped size (the file grew) and files
// that cannot be mapped are read into buffers instead.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"

namespace platform {

namespace {

// A mapping whose unreadable pages the handler replaces. The slots are fixed,
// so that the handler reads them without locks or allocation.
struct GuardedMapping {
    std::atomic<bool> claimed{false};  // by a reader, which then fills the fields
    std::atomic<bool> active{false};   // the fields are filled and the handler may use them
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};

constexpr std::size_t GUARDED_MAPPINGS = 64;
std::array<GuardedMapping, GUARDED_MAPPINGS> guarded;
struct sigaction previous_bus_action {};
std::uintptr_t page_bytes = 4096;

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedMapping& mapping : guarded) {
        if (!mapping.active.load() || address < mapping.begin.load() || address >= mapping.end.load()) continue;
        void* page = reinterpret_cast<void*>(address & ~(page_bytes - 1));
        if (::mmap(page, page_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
        mapping.faulted.store(true);
        return;
    }
    // Not a page of a mapped file: what would have happened without this handler.
    if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
        previous_bus_action.sa_sigaction(signal, info, context);
    } else if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(signal);
    } else {
        // The fault happens again on return, and the default action ends the process.
        ::signal(SIGBUS, SIG_DFL);
    }
}

void install_bus_error_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        page_bytes = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous_bus_action);
    });
}

// A free slot guarding `size` bytes from `base`, or nullptr when every slot is taken.
GuardedMapping* guard(const std::uint8_t* base, std::size_t size) {
    for (GuardedMapping& mapping : guarded) {
        bool expected = false;
        if (!mapping.claimed.compare_exchange_strong(expected, true)) continue;
        mapping.begin.store(reinterpret_cast<std::uintptr_t>(base));
        mapping.end.store(reinterpret_cast<std::uintptr_t>(base) + size);
        mapping.faulted.store(false);
        mapping.active.store(true);
        return &mapping;
    }
    return nullptr;
}

void unguard(GuardedMapping& mapping) {
    mapping.active.store(false);
    mapping.claimed.store(false);
}

}  // namespace

struct MappedReader::State {
    explicit State(const std::filesystem::path& path) : file(path, File::Mode::read), size(file.size()) {}

    File file;
    std::uint64_t size;  // when opened: what is mapped
    const std::uint8_t* base = nullptr;
    GuardedMapping* mapping = nullptr;
    std::uint64_t position = 0;        // the next byte to give
    std::uint64_t previous_start = 0;  // of the stretch given before the last: the bytes before it are released
    std::uint64_t last_start = 0;
    std::uint64_t released = 0;
    std::array<std::vector<std::uint8_t>, 2> buffers;
    std::size_t next_buffer = 0;
};

MappedReader::MappedReader(const std::filesystem::path& path) : state_(std::make_unique<State>(path)) {
    State& s = *state_;
    if (s.size == 0 || s.size > SIZE_MAX) return;
    install_bus_error_handler();
    void* base = ::mmap(nullptr, std::size_t(s.size), PROT_READ, MAP_SHARED, int(s.file.native_handle()), 0);
    if (base == MAP_FAILED) return;  // read into buffers instead
    s.base = static_cast<const std::uint8_t*>(base);
    s.mapping = guard(s.base, std::size_t(s.size));
    if (s.mapping == nullptr) {
        ::munmap(base, std::size_t(s.size));
        s.base = nullptr;
    }
}

MappedReader::~MappedReader() {
    State& s = *state_;
    if (s.base == nullptr) return;
    unguard(*s.mapping);
    ::munmap(const_cast<std::uint8_t*>(s.base), std::size_t(s.size));
}

std::span<const std::uint8_t> MappedReader::next() {
    State& s = *state_;
    s.previous_start = s.last_start;
    s.last_start = s.position;
    if (s.base != nullptr && s.position < s.size) {
        // Only the page table entries go: the system keeps caching the file.
        if (s.previous_start > s.released) {
            ::madvise(const_cast<std::uint8_t*>(s.base) + s.released, std::size_t(s.previous_start - s.released),
                      MADV_DONTNEED);
            s.released = s.previous_start;
        }
        const std::size_t count = std::size_t(std::min<std::uint64_t>(STRETCH, s.size - s.position));
        std::uint8_t* stretch = const_cast<std::uint8_t*>(s.base) + s.position;
#ifdef MADV_POPULATE_READ
        // One call maps the whole stretch; a page it cannot read is left to the handler.
        ::madvise(stretch, count, MADV_POPULATE_READ);
#endif
        s.position += count;
        return {stretch, count};
    }
    std::vector<std::uint8_t>& buffer = s.buffers[s.next_buffer];
    s.next_buffer = 1 - s.next_buffer;
    buffer.resize(STRETCH);
    const std::size_t count = s.file.read_at(s.position, buffer);
    s.position += count;
    return {buffer.data(), count};
}

void MappedReader::verify() const {
    if (state_->mapping != nullptr && state_->mapping->faulted.load())
        throw Failure(file_error_text("read", state_->file.path(), EIO));
}

const std::filesystem::path& MappedReader::path() const {
    return state_->file.path();
}

}  // namespace platform
