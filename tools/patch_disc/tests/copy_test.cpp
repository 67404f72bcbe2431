// The copies of the image's files: the copy made by the check's own reading,
// what it gives the copy step, and that the copy step keeps it only when the
// source still has exactly its bytes.
#include "copy.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "core/digest.hpp"
#include "folder_view.hpp"
#include "platform/file.hpp"
#include "platform/injected_fault.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t SIZE = 2 * core::BLOCK_SIZE + 333;

// A target that cannot be created fails the copy: with keep_hashing the source
// is still hashed to its end, with stop the failure is thrown.
TEST(CopyHashing, AFailureToWriteEndsTheCopyAndTheHashingOnlyWhenAsked) {
    test_kit::ScratchFolder folder;
    const core::Bytes data = test_kit::pattern(SIZE, 1);
    platform::write_file(folder / "source", data);
    const auto nothing = [] {};

    const patch_disc::HashedCopy whole =
        patch_disc::copy_hashing(folder / "source", folder / "copy", nothing, patch_disc::OnWriteFailure::stop);
    EXPECT_EQ(whole.sha256, core::sha256_hex(data));
    EXPECT_EQ(whole.written, SIZE);
    EXPECT_EQ(whole.failure, nullptr);
    EXPECT_EQ(platform::read_file(folder / "copy"), data);

    const fs::path nowhere = folder / "missing" / "copy";
    const patch_disc::HashedCopy hashed =
        patch_disc::copy_hashing(folder / "source", nowhere, nothing, patch_disc::OnWriteFailure::keep_hashing);
    EXPECT_EQ(hashed.sha256, core::sha256_hex(data));
    EXPECT_EQ(hashed.written, 0u);
    EXPECT_NE(hashed.failure, nullptr);

    EXPECT_NE(test_kit::failure_of([&] {
                  patch_disc::copy_hashing(folder / "source", nowhere, nothing, patch_disc::OnWriteFailure::stop);
              }).find("Cannot create"),
              std::string::npos);
}

TEST(CopyHashing, SameBytesAreTestedBlockByBlockWithCancelBeforeEach) {
    test_kit::ScratchFolder folder;
    const core::Bytes data = test_kit::pattern(SIZE, 2);
    platform::write_file(folder / "source", data);
    struct Case {
        const char* what;
        core::Bytes copy;
        bool same;
    };
    core::Bytes last_byte = data;
    last_byte.back() ^= 1;
    const Case cases[] = {
        {"the same bytes", data, true},
        {"the last byte differs", last_byte, false},
        {"one byte short", core::Bytes(data.begin(), data.end() - 1), false},
        {"one byte more",
         [&] {
             core::Bytes more = data;
             more.push_back(0);
             return more;
         }(),
         false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        platform::write_file(folder / "copy", c.copy);
        test_kit::TrippingCancel never;
        EXPECT_EQ(patch_disc::holds_same_bytes(folder / "source", folder / "copy", &never), c.same) << c.what;
        if (c.same) {
            EXPECT_EQ(never.tests(), 3) << c.what;
        }
    }
    platform::write_file(folder / "copy", data);
    test_kit::TrippingCancel second_block(2);
    EXPECT_THROW(patch_disc::holds_same_bytes(folder / "source", folder / "copy", &second_block), core::CancelledError);
}

class CheckCopy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "image");
        platform::write_file(folder / "image" / "disc.cdi", data);
    }

    // A fresh staging folder with the check's copy in it.
    void check_into_staging(const core::CancelFlag* cancel = nullptr) {
        fs::remove_all(staged());
        fs::create_directories(staged());
        view->identify(files, staged(), platform::Durability::written_behind, {}, cancel);
    }

    fs::path staged() const { return folder / "staged"; }

    test_kit::ScratchFolder folder;
    const core::Bytes data = test_kit::pattern(SIZE, 3);
    const std::vector<patch_disc::ExpectedFile> files = {{.name = "disc.cdi",
                                                          .output = "out.cdi",
                                                          .size = SIZE,
                                                          .sha256 = core::sha256_hex(data),
                                                          .checking = "Checking…",
                                                          .copying = "Copying…",
                                                          .refusal = "Not the image."}};
    std::unique_ptr<patch_disc::ImageView> view = patch_disc::open_folder_view(folder / "image" / "disc.cdi", nullptr);
};

// The check's copy is the copy step's when it matches the source; a copy
// spoiled after it was made is copied again, and a source changed after it is
// refused as any copy of it would be.
TEST_F(CheckCopy, StagingKeepsTheChecksCopyOnlyWhenItMatchesTheSourceNow) {
    check_into_staging();
    EXPECT_TRUE(view->copied_whole(0));
    EXPECT_EQ(view->bytes_copied(), SIZE);
    EXPECT_EQ(platform::read_file(staged() / "out.cdi"), data);
    test_kit::TrippingCancel counted;
    view->stage(files, staged(), {}, &counted);
    EXPECT_EQ(counted.tests(), 3) << "compared block by block, not copied again";

    check_into_staging();
    platform::File copy(staged() / "out.cdi", platform::File::Mode::read_write);
    copy.write_at(SIZE - 1, core::Bytes{0});
    copy.close();
    view->stage(files, staged(), {}, nullptr);
    EXPECT_EQ(platform::read_file(staged() / "out.cdi"), data);

    check_into_staging();
    platform::File source(folder / "image" / "disc.cdi", platform::File::Mode::read_write);
    source.write_at(7, core::Bytes{0});
    source.close();
    EXPECT_EQ(test_kit::failure_of([&] { view->stage(files, staged(), {}, nullptr); }),
              "Source changed while copying; please check it again.");
}

// A copy that could not be made leaves the check as it is, and the copy step copies.
TEST_F(CheckCopy, ACopyThatCannotBeMadeLeavesTheCheckToItself) {
    fs::remove_all(staged());
    view->identify(files, staged(), platform::Durability::written_behind, {}, nullptr);
    EXPECT_FALSE(view->copied_whole(0));
    fs::create_directories(staged());
    view->stage(files, staged(), {}, nullptr);
    EXPECT_EQ(platform::read_file(staged() / "out.cdi"), data);
}

#ifndef _WIN32
// A source shortened while it is read, or whose disk fails part-way: the check
// refuses it as not the image, the copy step as a source that changed, and a
// failing disk is named with the system's sentence by both, at the first fault.
TEST_F(CheckCopy, ASourceThatFailsPartWayEndsEitherStepWithItsOwnSentence) {
    const fs::path source = folder / "image" / "disc.cdi";
    const std::string failed = platform::file_error_text("read", source, EIO);
    struct Case {
        const char* what;
        bool shortened;  // else a disk that fails past the first block
        bool in_the_copy_step;
        std::string sentence;
    };
    const Case cases[] = {
        {"shortened during the check", true, false, "Not the image."},
        {"shortened during the copy step", true, true, "Source changed while copying; please check it again."},
        {"failing during the check", false, false, failed},
        {"failing during the copy step", false, true, failed},
    };
    // Shortens the source when the second block is tested for a cancel.
    struct Shortening : test_kit::TrippingCancel {
        const fs::path* file = nullptr;
        bool is_set() const override {
            const bool set = TrippingCancel::is_set();
            if (file != nullptr && tests() == 2) fs::resize_file(*file, core::BLOCK_SIZE + 1);
            return set;
        }
    };
    for (const Case& c : cases) {
        platform::write_file(source, data);
        std::optional<platform::InjectedFault> fault;
        if (!c.shortened)
            fault.emplace(platform::InjectedFault::Call::read, source, EIO, std::chrono::milliseconds(0),
                          core::BLOCK_SIZE + 1);
        Shortening cancel;
        cancel.file = c.shortened ? &source : nullptr;
        const std::string sentence = test_kit::failure_of([&] {
            if (!c.in_the_copy_step) return check_into_staging(&cancel);
            // No copy from the check: the copy step copies, and identifies what it copied.
            fs::remove_all(staged());
            fs::create_directories(staged());
            view->stage(files, staged(), {}, &cancel);
        });
        EXPECT_EQ(sentence, c.sentence) << c.what;
        EXPECT_LE(cancel.tests(), 2) << c.what;
    }
}
#endif

TEST_F(CheckCopy, ACancelEndsTheCheckAndItsCopyWithinABlock) {
    test_kit::TrippingCancel second_block(2);
    EXPECT_THROW(check_into_staging(&second_block), core::CancelledError);
    EXPECT_EQ(second_block.tests(), 2);
}

}  // namespace
