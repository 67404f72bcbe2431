/*
 * Runs a companion program with accented, Japanese, plain and empty arguments and checks that they
 * arrive whole, one to a line, in the file named first.
 */
#include <gtest/gtest.h>

#include "core/file.hpp"
#include "core/path_text.hpp"
#include "core/platform.hpp"
#include "temporary_folder.hpp"
#include "test_support/process.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ProgramArguments, ReachTheProgramAsUtf8) {
    const TemporaryFolder scratch;
    const fs::path output = scratch.path() / core::utf8_path("Zoë Jeux.txt");
    // The echo program is built beside this one.
    const fs::path self = core::running_program_path();
    // Borrowing this program's extension keeps the name right where programs end in .exe.
    const fs::path echo = self.parent_path() / ("core_argument_echo" + self.extension().string());
    const auto ran = test_support::run({echo.string(), output.string(), "Ozézo (copie)", "ゲーム", "plain", ""});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(core::read_text_file(output), "Ozézo (copie)\nゲーム\nplain\n\n");
}

}  // namespace
