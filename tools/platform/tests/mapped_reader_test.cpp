// Reading a file in place: every byte in order, each stretch readable until
// the call after the next; a file whose size changes while it is read is a
// change, whenever it is seen; a stretch that cannot be read ends the reading
// there with the system's error; and the guard against unreadable pages
// passes on the SIGBUS that are not its own.
#include "platform/mapped_reader.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/injected_fault.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t STRETCH = platform::MappedReader::STRETCH;

Bytes bytes_of(std::span<const std::uint8_t> stretch) {
    return Bytes(stretch.begin(), stretch.end());
}

TEST(MappedReader, GivesEveryByteInStretchesReadableUntilTheCallAfterTheNext) {
    test_kit::ScratchFolder folder;
    for (const std::size_t size : {std::size_t(0), std::size_t(1), STRETCH, 2 * STRETCH + 5}) {
        const Bytes data = test_kit::pattern(size, 3);
        const auto path = folder / ("file" + std::to_string(size));
        platform::write_file(path, data);
        platform::MappedReader reader(path);
        Bytes read;
        std::span<const std::uint8_t> last;
        for (;;) {
            const std::span<const std::uint8_t> stretch = reader.next();
            // The stretch before still holds what it held.
            EXPECT_EQ(bytes_of(last), Bytes(data.begin() + std::ptrdiff_t(read.size() - last.size()),
                                            data.begin() + std::ptrdiff_t(read.size())))
                << size;
            if (stretch.empty()) break;
            EXPECT_LE(stretch.size(), STRETCH);
            read.insert(read.end(), stretch.begin(), stretch.end());
            last = stretch;
        }
        reader.verify();
        EXPECT_EQ(read, data) << size;
    }
}

std::string message_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const platform::Failure& failure) {
        return failure.what();
    }
    return "";
}

// Reads the rest of the file as a hash would, every byte touched.
std::uint64_t read_to_end(platform::MappedReader& reader) {
    std::uint64_t sum = 0;
    while (true) {
        const std::span<const std::uint8_t> stretch = reader.next();
        if (stretch.empty()) break;
        for (const std::uint8_t byte : stretch) sum += byte;
    }
    return sum;
}

// Another program shortens or extends the file after the first stretch was
// given: before the next is read, or (where the file is mapped) after it was
// read in but before its bytes were touched, when only the guard sees it.
TEST(MappedReader, AFileWhoseSizeChangesWhileReadIsAChange) {
    test_kit::ScratchFolder folder;
    const auto path = folder / "file";
    const std::string changed = "Cannot read " + path.string() + ": the file changed while it was read.";
    struct Case {
        const char* what;
        std::uint64_t new_size;
        bool after_read_in;
    };
    const Case cases[] = {
        {"grown", 3 * STRETCH + 1, false},
        {"shortened", STRETCH + STRETCH / 2, false},
        {"shortened to nothing", 0, false},
#ifndef _WIN32
        {"shortened after its stretch was read in", STRETCH + STRETCH / 2, true},
#endif
    };
    for (const Case& c : cases) {
        platform::write_file(path, test_kit::pattern(3 * STRETCH, 6));
        platform::MappedReader reader(path);
        reader.next();
        if (c.after_read_in) {
            const std::span<const std::uint8_t> second = reader.next();
            std::filesystem::resize_file(path, c.new_size);
            std::uint64_t sum = 0;
            for (const std::uint8_t byte : second.last(STRETCH / 2)) sum += byte;
            EXPECT_EQ(sum, 0u) << "the pages past the new end read as zeros";
            EXPECT_EQ(message_of([&] { reader.verify(); }), changed) << c.what;
        } else {
            std::filesystem::resize_file(path, c.new_size);
        }
        EXPECT_EQ(message_of([&] { read_to_end(reader); }), changed) << c.what;
    }
}

#ifndef _WIN32
// A disk that fails from some byte on, at once or after a long wait: the
// stretch holding that byte ends the reading with the system's own error, and
// nothing after it is read.
TEST(MappedReader, AStretchThatCannotBeReadEndsTheReadingWithTheSystemsError) {
    test_kit::ScratchFolder folder;
    const auto path = folder / "file";
    platform::write_file(path, test_kit::pattern(16 * STRETCH, 7));
    struct Case {
        const char* what;
        int error;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {
        {"an input/output error", EIO, std::chrono::milliseconds(0)},
        {"a slow input/output error", EIO, std::chrono::milliseconds(200)},
        {"a device gone", ENXIO, std::chrono::milliseconds(0)},
    };
    for (const Case& c : cases) {
        const platform::InjectedFault fault(platform::InjectedFault::Call::read, path, c.error, c.delay,
                                            3 * STRETCH + 5);
        platform::MappedReader reader(path);
        int given = 0;
        const std::string message = message_of([&] {
            while (!reader.next().empty()) ++given;
        });
        EXPECT_EQ(message, platform::file_error_text("read", path, c.error)) << c.what;
        EXPECT_EQ(given, 3) << c.what;
        // Its read-in, then its read into a buffer, which gives the error.
        EXPECT_EQ(fault.calls(), 2) << c.what;
    }
}

// The guard against unreadable pages is the process's SIGBUS handler; a
// SIGBUS that is not a fault in a guarded mapping goes where it would have gone
// without it, and the guard stays. Each case runs in a new process, where the
// program's own action is set before the guard is.
class BusErrorGuard : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        platform::write_file(path, test_kit::pattern(2 * STRETCH, 8));
    }

    // In the new process: the program's action, then a reader and its guard.
    static void program_action(void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
    }

    test_kit::ScratchFolder folder;
    const std::filesystem::path path = folder / "file";
};

volatile sig_atomic_t program_saw = 0;

void count_bus_error(int) {
    program_saw = program_saw + 1;
}

TEST_F(BusErrorGuard, ASentSignalGoesToTheProgramsHandlerAndTheGuardStays) {
    EXPECT_EXIT(
        {
            program_action(count_bus_error);
            platform::MappedReader reader(path);
            const std::span<const std::uint8_t> first = reader.next();
            kill(getpid(), SIGBUS);
            kill(getpid(), SIGBUS);
            std::filesystem::resize_file(path, STRETCH / 2);
            volatile std::uint8_t last = first.back();  // a fault in the guarded mapping
            (void)last;
            const bool guarded = message_of([&] { reader.verify(); }).ends_with("changed while it was read.");
            std::filesystem::remove_all(folder.path());
            std::_Exit(program_saw == 2 && guarded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BusErrorGuard, ASentSignalUnderTheDefaultActionEndsTheProcess) {
    EXPECT_EXIT(
        {
            program_action(SIG_DFL);
            platform::MappedReader reader(path);
            std::filesystem::remove_all(folder.path());
            kill(getpid(), SIGBUS);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

// A page of a mapping that no reader guards: the program ends as it would have.
TEST_F(BusErrorGuard, AFaultOutsideTheGuardedMappingsEndsTheProcess) {
    EXPECT_EXIT(
        {
            program_action(SIG_DFL);
            platform::MappedReader reader(path);
            platform::File file(path, platform::File::Mode::read);
            void* other = mmap(nullptr, 2 * STRETCH, PROT_READ, MAP_SHARED, int(file.native_handle()), 0);
            std::filesystem::resize_file(path, 0);
            std::filesystem::remove_all(folder.path());
            volatile std::uint8_t byte = static_cast<const std::uint8_t*>(other)[STRETCH];
            (void)byte;
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}
#endif

}  // namespace
