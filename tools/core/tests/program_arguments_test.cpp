#include <gtest/gtest.h>

#include "core/file.hpp"
#include "core/path_text.hpp"
#include "core/platform.hpp"
#include "core_test_support/system.hpp"
#include "temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ProgramArguments, ReachTheProgramAsUtf8) {
    const TemporaryFolder scratch;
    const fs::path output = scratch.path() / core::utf8_path("Zoë Jeux.txt");
    // The echo program is built beside this one.
    const fs::path self = core::running_program_path();
    const fs::path echo = self.parent_path() / ("core_argument_echo" + self.extension().string());
    ASSERT_EQ(core_test_support::run_program(echo, {output.string(), "Ozézo (copie)", "ゲーム", "plain", ""}), 0);
    EXPECT_EQ(core::read_text_file(output), "Ozézo (copie)\nゲーム\nplain\n\n");
}

}  // namespace
