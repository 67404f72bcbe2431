// POSIX form of the mapped reader: the whole file is mapped once and given
// out stretch by stretch, each stretch's pages read in by one call before it
// is given, and the stretches behind the reading are released as it goes on,
// so the memory held stays bounded. A stretch whose pages cannot be read in
// is read into a buffer instead, which fails at once with the system's own
// error, or as a change when the file has become shorter. A page that still
// cannot be read when touched (the file shrank after its stretch was read in,
// or a system without the call that reads them in) raises SIGBUS: the handler
// puts a page of zeros in its place and marks the mapping, which verify() then
// reports before anything made of that page is handed on. Files that cannot be
// mapped are read into buffers.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/injected_fault.hpp"
#include "platform/mapped_reader.hpp"

namespace platform {

namespace {

// The handler reads these while any thread may be changing them: only atomics
// that need no lock may be used in it.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

// A mapping whose unreadable pages the handler replaces. The slots are fixed,
// so that the handler reads them without locks or allocation. A slot is
// active only while its reader lives, and no thread reads the reader's pages
// after it (see MappedReader): a page the handler finds in an active slot is
// that reader's, never another mapping's that reused its addresses.
struct GuardedMapping {
    std::atomic<bool> claimed{false};  // by a reader, which then fills the fields
    std::atomic<bool> active{false};   // the fields are filled and the handler may use them
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
    std::atomic<std::uintptr_t> first_fault{0};  // the address of the first page replaced
};

constexpr std::size_t GUARDED_MAPPINGS = 64;
std::array<GuardedMapping, GUARDED_MAPPINGS> guarded;
struct sigaction previous_bus_action {};
std::uintptr_t page_bytes = 4096;

// What would have happened to the signal without this handler. A handler of
// the program's is called; under the default action the process ends, as it
// would have: a fault happens again once this handler returns, and a sent
// signal is sent again, to arrive then. The guard is taken down only on that
// way out, so that no mapping is left unguarded while the process goes on.
void pass_on(int signal, siginfo_t* info, void* context) {
    const bool sent = info->si_code <= 0;  // by kill() or raise(), not by a fault of this process
    if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
        previous_bus_action.sa_sigaction(signal, info, context);
    } else if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(signal);
    } else if (sent && previous_bus_action.sa_handler == SIG_IGN) {
        // Ignored, as it would have been. (An ignored fault would only happen again: it ends the process.)
    } else {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(SIGBUS, &fallback, nullptr);
        // Blocked while this handler runs: it arrives, and ends the process, when the handler returns.
        if (sent) ::raise(SIGBUS);
    }
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
    // Only a fault carries the address that raised it.
    if (info->si_code > 0) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (GuardedMapping& mapping : guarded) {
            if (!mapping.active.load() || address < mapping.begin.load() || address >= mapping.end.load()) continue;
            const std::uintptr_t page = address & ~(page_bytes - 1);
            if (::mmap(reinterpret_cast<void*>(page), page_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                       -1, 0) == MAP_FAILED)
                break;
            std::uintptr_t none = 0;
            mapping.first_fault.compare_exchange_strong(none, page);
            mapping.faulted.store(true);
            return;
        }
    }
    pass_on(signal, info, context);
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
        mapping.first_fault.store(0);
        mapping.active.store(true);
        return &mapping;
    }
    return nullptr;
}

void unguard(GuardedMapping& mapping) {
    mapping.active.store(false);
    mapping.claimed.store(false);
}

// How much is read before the bytes behind the reading are released: fewer
// calls, each of which makes every core drop the pages from its tables.
constexpr std::uint64_t RELEASE_STRETCH = 4 * MappedReader::STRETCH;

}  // namespace

struct MappedReader::State {
    explicit State(const std::filesystem::path& path) : file(path, File::Mode::read), size(file.size()) {}

    // Reads the next `count` bytes into a buffer of the reader's own.
    std::span<const std::uint8_t> read_into_buffer(std::size_t count);
    // Maps in the next `count` bytes at once; false when one of their pages cannot be read.
    bool read_in(std::size_t count);
    // What a page that the handler replaced tells: the file changed, or its storage failed.
    std::exception_ptr fault_failure();

    File file;
    std::uint64_t size;  // when opened: what is mapped, and what the file must keep
    const std::uint8_t* base = nullptr;
    GuardedMapping* mapping = nullptr;
    std::uint64_t position = 0;        // the next byte to give
    std::uint64_t previous_start = 0;  // of the stretch given before the last: the bytes before it may be released
    std::uint64_t last_start = 0;
    std::uint64_t released = 0;
    std::array<std::vector<std::uint8_t>, 2> buffers;
    std::size_t next_buffer = 0;
    std::mutex failure_mutex;
    std::exception_ptr failure;  // guarded by failure_mutex: what a replaced page was found to mean
};

std::span<const std::uint8_t> MappedReader::State::read_into_buffer(std::size_t count) {
    std::vector<std::uint8_t>& buffer = buffers[next_buffer];
    next_buffer = 1 - next_buffer;
    buffer.resize(count);
    // A failed read throws the system's error; a short one means the file is shorter now.
    if (file.read_at(position, buffer) != count) throw FileChanged(file.path());
    position += count;
    return {buffer.data(), count};
}

bool MappedReader::State::read_in(std::size_t count) {
    if (InjectedFault::meet(InjectedFault::Call::read, file.path(), position + count) != 0) return false;
#ifdef MADV_POPULATE_READ
    if (::madvise(const_cast<std::uint8_t*>(base) + position, count, MADV_POPULATE_READ) == 0) return true;
    // A system without the call (before Linux 5.14) reads each page when it is touched.
    return errno == EINVAL;
#else
    (void)count;
    return true;
#endif
}

std::exception_ptr MappedReader::State::fault_failure() {
    try {
        if (file.size() != size) throw FileChanged(file.path());
        // The page read again through the file: the system says why it could not be read.
        const std::uint64_t offset = mapping->first_fault.load() - reinterpret_cast<std::uintptr_t>(base);
        std::vector<std::uint8_t> page(std::size_t(std::min<std::uint64_t>(page_bytes, size - offset)));
        if (file.read_at(offset, page) != page.size()) throw FileChanged(file.path());
        // Readable again, and the file its size: the storage failed for a while.
        throw Failure(file_error_text("read", file.path(), EIO));
    } catch (...) {
        return std::current_exception();
    }
}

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
    verify();
    State& s = *state_;
    if (s.position >= s.size) {
        // A file that grew was not read whole; one that shrank to this size was not read as it is now.
        if (s.file.size() != s.size) throw FileChanged(s.file.path());
        return {};
    }
    s.previous_start = s.last_start;
    s.last_start = s.position;
    const std::size_t count = std::size_t(std::min<std::uint64_t>(STRETCH, s.size - s.position));
    if (s.base == nullptr) return s.read_into_buffer(count);
    // Only the page table entries go: the system keeps caching the file.
    if (s.previous_start >= s.released + RELEASE_STRETCH) {
        ::madvise(const_cast<std::uint8_t*>(s.base) + s.released, std::size_t(s.previous_start - s.released),
                  MADV_DONTNEED);
        s.released = s.previous_start;
    }
    if (!s.read_in(count)) return s.read_into_buffer(count);
    const std::uint8_t* stretch = s.base + s.position;
    s.position += count;
    return {stretch, count};
}

void MappedReader::verify() const {
    State& s = *state_;
    if (s.mapping == nullptr || !s.mapping->faulted.load()) return;
    const std::lock_guard lock(s.failure_mutex);
    if (!s.failure) s.failure = s.fault_failure();
    std::rethrow_exception(s.failure);
}

const std::filesystem::path& MappedReader::path() const {
    return state_->file.path();
}

}  // namespace platform
