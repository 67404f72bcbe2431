#include "core/digest.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "core/failure.hpp"
#include "platform/file.hpp"
#include "platform/injected_fault.hpp"
#include "platform/mapped_reader.hpp"
#include "platform/write_behind.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Digest, KnownValuesOfBytesAndFiles) {
    EXPECT_EQ(core::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto abc = core::bytes_of("abc");
    EXPECT_EQ(core::sha256_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const fs::path path = fs::temp_directory_path() / "core-digest-test.bin";
    // Three blocks and a bit, so block boundaries are crossed.
    core::Bytes data(3 * core::BLOCK_SIZE + 17);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 31 + (i >> 11));
    platform::write_file(path, data);
    EXPECT_EQ(core::digest(path), core::sha256_hex(data));
    fs::remove(path);
}

TEST(Digest, CancelIsTestedBeforeEveryBlockButNotForAnEmptyFile) {
    const fs::path path = fs::temp_directory_path() / "core-digest-cancel.bin";
    core::CancelFlag cancel;
    cancel.set();
    platform::write_file(path, {});
    EXPECT_NO_THROW(core::digest(path, &cancel));
    platform::write_file(path, core::bytes_of("x"));
    EXPECT_THROW(core::digest(path, &cancel), core::CancelledError);
    fs::remove(path);
}

// A file just written, read back stretch by stretch as it reaches storage:
// the same digest, one cancel test per block, at the stretches' edges too.
TEST(Digest, OnStorageIsTheFilesDigestWithCancelBeforeEveryBlock) {
    const fs::path path = fs::temp_directory_path() / "core-digest-on-storage.bin";
    constexpr std::size_t STRETCH = platform::WriteBehind::STRETCH;
    for (const std::size_t size : {std::size_t(0), std::size_t(1), STRETCH - 1, STRETCH, 2 * STRETCH + 17}) {
        core::Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t(i * 7 + (i >> 13));
        fs::remove(path);
        platform::write_file(path, data, platform::File::Mode::create_new);
        test_kit::TrippingCancel never;
        EXPECT_EQ(core::digest_on_storage(path, &never), core::sha256_hex(data)) << size;
        EXPECT_EQ(never.tests(), long(core::blocks_for(size, core::BLOCK_SIZE))) << size;
        if (size > core::BLOCK_SIZE) {
            test_kit::TrippingCancel second(2);
            EXPECT_THROW(core::digest_on_storage(path, &second), core::CancelledError) << size;
        }
    }
    fs::remove(path);
}

#ifndef _WIN32
// A disk that fails part-way through the file, at once or slowly, or a file
// shortened while it is hashed: the digest ends at the first fault with its
// sentence, nothing read after it and no more cancel tests than blocks before it.
TEST(Digest, TheFirstFaultEndsTheDigestWithItsSentence) {
    test_kit::ScratchFolder folder;
    const fs::path path = folder / "file";
    constexpr std::size_t BLOCKS = 32;
    constexpr std::size_t FAULT_BLOCK = 4;
    const std::string changed = "Cannot read " + path.string() + ": the file changed while it was read.";
    const std::string failed = platform::file_error_text("read", path, EIO);
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;  // of a failing read; none: the file is shortened instead
        const std::string& sentence;
    };
    const Case cases[] = {
        {"an input/output error", std::chrono::milliseconds(1), failed},
        {"a slow input/output error", std::chrono::milliseconds(200), failed},
        {"shortened", std::chrono::milliseconds(0), changed},
    };
    for (const Case& c : cases) {
        platform::write_file(path, test_kit::pattern(BLOCKS * core::BLOCK_SIZE, 12));
        std::optional<platform::InjectedFault> fault;
        if (c.delay.count() > 0)
            fault.emplace(platform::InjectedFault::Call::read, path, EIO, c.delay, FAULT_BLOCK * core::BLOCK_SIZE);
        // Shortens the file when the block before the fault's is tested for a cancel.
        struct Shortening : test_kit::TrippingCancel {
            const fs::path* file = nullptr;
            bool shorten = false;
            bool is_set() const override {
                const bool set = TrippingCancel::is_set();
                if (shorten && tests() == long(FAULT_BLOCK)) fs::resize_file(*file, FAULT_BLOCK * core::BLOCK_SIZE);
                return set;
            }
        } cancel;
        cancel.file = &path;
        cancel.shorten = !fault;
        EXPECT_EQ(test_kit::failure_of([&] { core::digest(path, &cancel); }), c.sentence) << c.what;
        EXPECT_LE(cancel.tests(), long(FAULT_BLOCK + 1)) << c.what;
        if (fault) {
            EXPECT_EQ(fault->calls(), 2) << c.what;  // the stretch's read-in, then its read: nothing after it
        }
    }
}
#endif

TEST(Digest, MissingFileNamesTheFile) {
    const fs::path missing = fs::temp_directory_path() / "nonexistent" / "track.bin";
    const std::string message = test_kit::failure_of([&] { core::digest(missing); });
    // The reason is the system's own text, which differs between systems.
    EXPECT_TRUE(message.starts_with("Cannot open " + missing.string() + ": ")) << message;
    EXPECT_TRUE(message.ends_with(".")) << message;
}

}  // namespace
