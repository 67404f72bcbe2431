// Writing behind: whatever the durability, the file holds exactly what was
// written once finish() returns, the flushing thread having run alongside.
#include "platform/write_behind.hpp"

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

TEST(WriteBehind, TheFileHoldsWhatWasWrittenPastSeveralFlushStretches) {
    test_kit::ScratchFolder folder;
    // Past one flush stretch and a few hand-on stretches, ending mid-block.
    const std::vector<std::uint8_t> data =
        test_kit::pattern(platform::WriteBehind::FLUSH_STRETCH + 3 * platform::WriteBehind::STRETCH + 5, 9);
    constexpr std::size_t BLOCK = 1 << 20;
    for (const platform::Durability durability :
         {platform::Durability::buffered, platform::Durability::written_behind, platform::Durability::on_storage}) {
        const auto path = folder / ("out" + std::to_string(int(durability)));
        platform::File file(path, platform::File::Mode::create_new);
        platform::WriteBehind writer(file, durability);
        for (std::size_t at = 0; at < data.size(); at += BLOCK)
            writer.write(std::span(data).subspan(at, std::min(BLOCK, data.size() - at)));
        writer.finish();
        file.close();
        EXPECT_EQ(platform::read_file(path), data) << int(durability);
    }
}

}  // namespace
