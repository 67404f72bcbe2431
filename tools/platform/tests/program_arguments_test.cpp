#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "test_kit/console.hpp"
#include "test_kit/process.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ProgramArguments, ReachTheProgramAsUtf8) {
    const test_kit::ScratchFolder scratch;
    const fs::path output = scratch.path() / platform::utf8_path("Zoë Jeux.txt");
    // The echo program is built beside this one.
    const fs::path self = platform::running_program_path();
    const fs::path echo = self.parent_path() / ("platform_argument_echo" + self.extension().string());
    const auto ran = test_kit::run({echo.string(), output.string(), "Ozézo (copie)", "ゲーム", "plain", ""});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(platform::read_text_file(output), "Ozézo (copie)\nゲーム\nplain\n\n");
}

// A program shares the console it was started from, which goes on after it:
// it shows UTF-8 while the program runs, and its own code page again after.
TEST(ProgramArguments, TheConsoleGetsItsCodePageBack) {
    const std::optional<unsigned> before = test_kit::console_output_code_page();
    if (!before) GTEST_SKIP() << "consoles have no code page here";
    constexpr unsigned WESTERN_EUROPEAN_DOS = 850;
    test_kit::set_console_output_code_page(WESTERN_EUROPEAN_DOS);
    const test_kit::ScratchFolder scratch;
    const fs::path self = platform::running_program_path();
    const fs::path echo = self.parent_path() / ("platform_argument_echo" + self.extension().string());
    const auto ran = test_kit::run({echo.string(), (scratch.path() / "out.txt").string(), "Ozézo"});
    const std::optional<unsigned> after = test_kit::console_output_code_page();
    test_kit::set_console_output_code_page(*before);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(after, WESTERN_EUROPEAN_DOS);
}

}  // namespace
