// Reading a file in place: every byte in order, each stretch readable until
// the call after the next, a file that grows read to its new end, and a file
// that shrinks while mapped reported with a sentence rather than ending the program.
#include "platform/mapped_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/failure.hpp"
#include "platform/file.hpp"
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

TEST(MappedReader, AFileThatGrowsWhileReadIsReadToItsNewEnd) {
    test_kit::ScratchFolder folder;
    const Bytes data = test_kit::pattern(STRETCH + 7, 4);
    const Bytes more = test_kit::pattern(STRETCH / 2, 5);
    platform::write_file(folder / "file", data);
    platform::MappedReader reader(folder / "file");
    Bytes read = bytes_of(reader.next());
    platform::File grown(folder / "file", platform::File::Mode::read_write);
    grown.write_at(data.size(), more);
    grown.close();
    while (true) {
        const std::span<const std::uint8_t> stretch = reader.next();
        if (stretch.empty()) break;
        read.insert(read.end(), stretch.begin(), stretch.end());
    }
    reader.verify();
    Bytes expected = data;
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(read, expected);
}

#ifndef _WIN32
// Where the file is mapped, its pages past a new end cannot be read.
TEST(MappedReader, AFileThatShrinksWhileReadFailsWithASentence) {
    test_kit::ScratchFolder folder;
    const auto path = folder / "file";
    platform::write_file(path, test_kit::pattern(3 * STRETCH, 6));
    platform::MappedReader reader(path);
    reader.next();
    std::filesystem::resize_file(path, STRETCH / 2);
    std::uint64_t sum = 0;  // every byte touched, as a hash would
    while (true) {
        const std::span<const std::uint8_t> stretch = reader.next();
        if (stretch.empty()) break;
        for (const std::uint8_t byte : stretch) sum += byte;
    }
    EXPECT_EQ(sum, 0u) << "the pages past the end read as zeros";
    try {
        reader.verify();
        ADD_FAILURE() << "verify() passed";
    } catch (const platform::Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), "Cannot read " + path.string() + ": Input/output error.");
    }
}
#endif

}  // namespace
