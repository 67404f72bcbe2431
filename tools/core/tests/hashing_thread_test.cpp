#include "core/hashing_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/digest.hpp"
#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

// More blocks than the ring holds, and a last one that is short, handed over
// both ways: filled in place, and copied from the caller's bytes.
TEST(HashingThread, DigestIsThatOfEveryByteInOrder) {
    const core::Bytes data = test_kit::pattern(9 * core::BLOCK_SIZE + 4097, 7);
    core::HashingThread in_place;
    for (std::size_t at = 0; at < data.size();) {
        const std::span<std::uint8_t> block = in_place.buffer();
        // Uneven fills: a block need not be full.
        const std::size_t count = std::min({block.size(), data.size() - at, core::BLOCK_SIZE - at % 3});
        std::copy_n(data.begin() + std::ptrdiff_t(at), count, block.begin());
        in_place.hash(count);
        at += count;
    }
    EXPECT_EQ(in_place.finish(), core::sha256_hex(data));

    core::HashingThread copied;
    copied.update(core::ByteView(data).first(5));
    copied.update(core::ByteView(data).subspan(5));
    EXPECT_EQ(copied.finish(), core::sha256_hex(data));

    core::HashingThread nothing;
    EXPECT_EQ(nothing.finish(), core::sha256_hex({}));
}

// A refusal or cancel leaves the hashing unfinished: the object must still end cleanly.
TEST(HashingThread, EndsWithoutFinishing) {
    core::HashingThread abandoned;
    for (int i = 0; i < 6; ++i) {
        abandoned.buffer();
        abandoned.hash(core::BLOCK_SIZE);
    }
}

#ifndef _WIN32
// A stretch handed over in place whose pages the hashing thread cannot read
// (the file was shortened after the stretch was read in): the hashing fails
// there, as a change of the file, and no digest of its zeros is given.
TEST(HashingThread, APageTheHashingCannotReadEndsTheHashing) {
    test_kit::ScratchFolder folder;
    const auto path = folder / "file";
    platform::write_file(path, test_kit::pattern(2 * core::BLOCK_SIZE, 8));
    platform::MappedReader reader(path);
    core::HashingThread sha;
    reader.next();
    const std::span<const std::uint8_t> second = reader.next();
    std::filesystem::resize_file(path, core::BLOCK_SIZE);
    sha.hash_view(second, &reader);
    EXPECT_THROW(sha.finish(), platform::FileChanged);
}
#endif

}  // namespace
