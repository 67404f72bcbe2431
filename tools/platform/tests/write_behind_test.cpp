// Writing behind: whatever the durability, the file holds exactly what was
// written once finish() returns, the flushing thread having run alongside; a
// writer that stops waits for no flush of the whole file, however slow the
// disk; and the first failure the storage reports stops the writer.
#include "platform/write_behind.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/failure.hpp"
#include "platform/file.hpp"
#include "platform/injected_fault.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

using platform::InjectedFault;
constexpr std::size_t BLOCK = 1 << 20;

void write_blocks(platform::WriteBehind& writer, std::span<const std::uint8_t> data) {
    for (std::size_t at = 0; at < data.size(); at += BLOCK)
        writer.write(data.subspan(at, std::min(BLOCK, data.size() - at)));
}

TEST(WriteBehind, TheFileHoldsWhatWasWrittenPastSeveralFlushStretches) {
    test_kit::ScratchFolder folder;
    // Past one flush stretch and a few hand-on stretches, ending mid-block.
    const std::vector<std::uint8_t> data =
        test_kit::pattern(platform::WriteBehind::FLUSH_STRETCH + 3 * platform::WriteBehind::STRETCH + 5, 9);
    for (const platform::Durability durability :
         {platform::Durability::buffered, platform::Durability::written_behind, platform::Durability::on_storage}) {
        const auto path = folder / ("out" + std::to_string(int(durability)));
        platform::File file(path, platform::File::Mode::create_new);
        platform::WriteBehind writer(file, durability);
        write_blocks(writer, data);
        writer.finish();
        file.close();
        EXPECT_EQ(platform::read_file(path), data) << int(durability);
    }
}

#ifndef _WIN32
constexpr platform::Durability BEHIND[] = {platform::Durability::written_behind, platform::Durability::on_storage};

// A disk that takes its time over every hand-on, wait and flush: a writer
// stopped (as a cancel or a failure stops it) ends its thread after the call
// in progress, and the thread never flushed the whole file.
TEST(WriteBehind, AStoppedWriterWaitsForOneCallOfTheThreadAtMost) {
    test_kit::ScratchFolder folder;
    const std::vector<std::uint8_t> data =
        test_kit::pattern(platform::WriteBehind::FLUSH_STRETCH + 2 * platform::WriteBehind::STRETCH, 10);
    for (const platform::Durability durability : BEHIND) {
        const auto path = folder / ("out" + std::to_string(int(durability)));
        const InjectedFault slow_write_back(InjectedFault::Call::write_back, path, 0, std::chrono::milliseconds(100));
        const InjectedFault slow_flush(InjectedFault::Call::flush, path, 0, std::chrono::milliseconds(100));
        platform::File file(path, platform::File::Mode::create_new);
        int calls_before_stop = 0;
        {
            platform::WriteBehind writer(file, durability);
            write_blocks(writer, data);
            calls_before_stop = slow_write_back.calls();
        }
        EXPECT_LE(slow_write_back.calls(), calls_before_stop + 1) << int(durability);
        EXPECT_EQ(slow_flush.calls(), 0) << int(durability);
    }
}

// The storage fails to write what was handed on: the writer's next write
// fails with the system's sentence, long before the file is written.
TEST(WriteBehind, TheFirstFailureToWriteBackStopsTheWriter) {
    test_kit::ScratchFolder folder;
    const std::vector<std::uint8_t> block = test_kit::pattern(BLOCK, 11);
    constexpr int MOST_BLOCKS = 64;
    for (const platform::Durability durability : BEHIND) {
        const auto path = folder / ("out" + std::to_string(int(durability)));
        const InjectedFault failing(InjectedFault::Call::write_back, path, EIO);
        platform::File file(path, platform::File::Mode::create_new);
        platform::WriteBehind writer(file, durability);
        std::string message;
        int written = 0;
        for (; written < MOST_BLOCKS && message.empty(); ++written) {
            try {
                writer.write(block);
            } catch (const platform::Failure& failure) {
                message = failure.what();
            }
            // Time for the thread behind to meet the failure: the test waits on it, it measures nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(message, platform::file_error_text("write", path, EIO)) << int(durability);
        EXPECT_LT(written, MOST_BLOCKS) << int(durability);
    }
}
#endif

}  // namespace
