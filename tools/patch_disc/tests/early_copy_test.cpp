// The copy begun during the check: what it gives the copy step, and that the
// copy step takes it only when the source still has exactly its bytes.
#include "early_copy.hpp"

#include <gtest/gtest.h>

#include "copy.hpp"
#include "core/digest.hpp"
#include "folder_view.hpp"
#include "platform/file.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t SIZE = 2 * core::BLOCK_SIZE + 333;

TEST(EarlyCopy, CopiesInOrderAndEndsAtTheFirstFileItCannotCopy) {
    test_kit::ScratchFolder folder;
    const core::Bytes data = test_kit::pattern(SIZE, 1);
    platform::write_file(folder / "a.bin", data);
    platform::write_file(folder / "c.bin", data);
    patch_disc::EarlyCopy early({{folder / "a.bin", folder / "a.copy"},
                                 {folder / "missing.bin", folder / "b.copy"},
                                 {folder / "c.bin", folder / "c.copy"}},
                                nullptr);
    EXPECT_EQ(early.digest(0), core::sha256_hex(data));
    EXPECT_EQ(early.digest(1), std::nullopt);
    EXPECT_EQ(early.digest(2), std::nullopt);
    EXPECT_EQ(platform::read_file(folder / "a.copy"), data);
    EXPECT_FALSE(fs::exists(folder / "c.copy"));
    EXPECT_EQ(early.written(), SIZE);
}

TEST(EarlyCopy, SameBytesAreTestedBlockByBlockWithCancelBeforeEach) {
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

// The copy step keeps an early copy only when it still matches the source,
// and otherwise copies (and identifies) the file again.
TEST(EarlyCopy, StagingTakesTheEarlyCopyOnlyWhenItMatchesTheSourceNow) {
    test_kit::ScratchFolder folder;
    const core::Bytes data = test_kit::pattern(SIZE, 3);
    fs::create_directories(folder / "image");
    fs::create_directories(folder / "staged");
    platform::write_file(folder / "image" / "disc.cdi", data);
    const std::vector<patch_disc::ExpectedFile> files = {{.name = "disc.cdi",
                                                          .output = "out.cdi",
                                                          .size = SIZE,
                                                          .sha256 = core::sha256_hex(data),
                                                          .checking = "Checking…",
                                                          .copying = "Copying…",
                                                          .refusal = "Not the image."}};
    const auto view = patch_disc::open_folder_view(folder / "image" / "disc.cdi");

    // An early copy spoiled after it was made is copied again.
    {
        const auto early = view->copy_early(files, folder / "staged", nullptr);
        ASSERT_EQ(early->digest(0), core::sha256_hex(data));
        platform::File copy(folder / "staged" / "out.cdi", platform::File::Mode::read_write);
        copy.write_at(SIZE - 1, core::Bytes{0});
        copy.close();
        view->stage(files, folder / "staged", {}, nullptr, early.get());
        EXPECT_EQ(platform::read_file(folder / "staged" / "out.cdi"), data);
    }
    fs::remove(folder / "staged" / "out.cdi");
    // A source changed after the early copy is refused as any copy of it would be.
    {
        const auto early = view->copy_early(files, folder / "staged", nullptr);
        ASSERT_EQ(early->digest(0), core::sha256_hex(data));
        platform::File source(folder / "image" / "disc.cdi", platform::File::Mode::read_write);
        source.write_at(7, core::Bytes{0});
        source.close();
        EXPECT_EQ(test_kit::failure_of([&] { view->stage(files, folder / "staged", {}, nullptr, early.get()); }),
                  "Source changed while copying; please check it again.");
    }
}

// The copy step waits for the early copy, so a cancel must end the early copy
// too; the copy step then meets the cancel at its own next test of the flag.
TEST(EarlyCopy, ACancelRequestedEndsItWithinABlock) {
    test_kit::ScratchFolder folder;
    const core::Bytes data = test_kit::pattern(SIZE, 4);
    platform::write_file(folder / "a.bin", data);
    core::CancelFlag cancel;
    cancel.set();
    patch_disc::EarlyCopy early({{folder / "a.bin", folder / "a.copy"}}, &cancel);
    EXPECT_EQ(early.digest(0), std::nullopt);
}

}  // namespace
