// Runs the patcher program itself: its self-test and its exit statuses. Runs
// that check or patch synthetic images go through its synthetic twin, which
// serves the synthetic release in every build; the program itself covers what
// does not depend on the release.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "build_settings/build_settings.hpp"
#include "core/digest.hpp"
#include "core/line_endings.hpp"
#include "core/package.hpp"
#include "failed_start.hpp"
#include "platform/file.hpp"
#include "script_library.hpp"
#include "synthetic/release.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/process.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using test_kit::Outcome;
using test_kit::Process;

const fs::path PROGRAM = PATCHER_GUI_PROGRAM;
const fs::path SYNTHETIC = PATCHER_GUI_SYNTHETIC;

std::vector<std::string> command(const fs::path& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program.string());
    return arguments;
}

Outcome run(const fs::path& program, const std::vector<std::string>& arguments) {
    return test_kit::run(command(program, arguments));
}

std::vector<std::string> keys(const core::Json& record) {
    std::vector<std::string> result;
    for (const auto& item : record.items()) result.push_back(item.key());
    return result;
}

class ProgramTest : public ::testing::Test {
protected:
    test_kit::ScratchFolder scratch;
    const fs::path result = scratch / "result.json";
};

TEST_F(ProgramTest, SelfTestAloneRecordsFiveMembers) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--self-test", result.string()},
          std::vector<std::string>{"--self=" + result.string(), "--test-output", (scratch / "unused").string()}}) {
        SCOPED_TRACE(arguments[0]);
        const Outcome ran = run(PROGRAM, arguments);
        ASSERT_EQ(ran.status, 0) << ran.err;
        const std::string text = platform::read_text_file(result);
        EXPECT_EQ(text.back(), '\n');
        const core::Json record = core::parse_json(text, "the result");
        EXPECT_EQ(keys(record),
                  (std::vector<std::string>{"tk", "product", "frozen", "executable", "connection_instructions"}));
        EXPECT_EQ(record["tk"].get<std::string>().rfind("8.6.", 0), 0u);
        EXPECT_EQ(record["product"], core::read_manifest(PROGRAM.parent_path()).product());
        EXPECT_EQ(record["frozen"], build_settings::DISTRIBUTION);
        EXPECT_EQ(record["executable"], fs::canonical(PROGRAM).string());
        EXPECT_EQ(record["connection_instructions"], true);
        EXPECT_FALSE(fs::exists(scratch / "unused"));
        fs::remove(result);
    }
}

TEST_F(ProgramTest, SelfTestChecksAndPatchesTheTestImage) {
    const auto& release = synthetic::shared_release();
    Outcome ran = run(SYNTHETIC, {"--self-test", result.string(), "--test-image", release.gdi.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    core::Json record = core::parse_json(platform::read_text_file(result), "the result");
    EXPECT_EQ(keys(record).size(), 6u);
    EXPECT_EQ(record["validated"], true);

    const fs::path output = scratch / "patched";
    ran = run(SYNTHETIC,
              {"--self-test", result.string(), "--test-image", release.gdi.string(), "--test-output", output.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    record = core::parse_json(platform::read_text_file(result), "the result");
    EXPECT_EQ(keys(record).back(), "patched");
    EXPECT_EQ(keys(record).size(), 7u);
    EXPECT_EQ(record["patched"], (output / "disc.gdi").string());
    EXPECT_TRUE(fs::exists(output / "disc.gdi"));

    // The GDI release's image patched into a CHD instead, when asked.
    const fs::path chd = scratch / "patched-chd";
    ran = run(SYNTHETIC, {"--self-test", result.string(), "--test-image", release.gdi.string(), "--test-output",
                          chd.string(), "--test-output-form", "chd"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    record = core::parse_json(platform::read_text_file(result), "the result");
    EXPECT_EQ(record["patched"], (chd / "disc.chd").string());
}

TEST_F(ProgramTest, FailuresEndWithStatusOneAndLeaveTheResultFileAlone) {
    const fs::path not_a_disc = scratch / "disc.iso";
    platform::write_text_file(not_a_disc, "x");
    fs::create_directory(scratch / "exists");
    const auto& release = synthetic::shared_release();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unsupported image",
         {"--self-test", result.string(), "--test-image", not_a_disc.string()},
         "Select the English Final archive or its .cdi"},
        {"existing output",
         {"--self-test", result.string(), "--test-image", release.gdi.string(), "--test-output",
          (scratch / "exists").string()},
         "Output already exists; choose a new folder."},
        {"missing result folder", {"--self-test", (scratch / "missing" / "result.json").string()}, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::write_text_file(result, "earlier");
        const Outcome ran = run(SYNTHETIC, c.arguments);
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        EXPECT_EQ(platform::read_text_file(result), "earlier");
        EXPECT_FALSE(fs::exists(scratch / "missing"));
    }
}

TEST_F(ProgramTest, HelpAndUsageErrors) {
    Outcome ran = run(PROGRAM, {"--help"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.out.find("Tavrin playtest patcher"), std::string::npos);
    for (const char* hidden : {"self-test", "test-image", "test-output"})
        EXPECT_EQ(ran.out.find(hidden), std::string::npos);

    const std::vector<std::vector<std::string>> refused = {
        {"--test", "x"},
        {"image.gdi"},
        // An option is not taken as the self-test's result file: nothing is run or written.
        {"--self-test", "--help"},
        {"--self-test", result.string(), "--test-image", "--test-output", (scratch / "out").string()},
    };
    for (const std::vector<std::string>& arguments : refused) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ran = run(PROGRAM, arguments);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(
            ran.err.rfind("usage: " + PROGRAM.filename().string() + " [-h]" + std::string(core::HOST_LINE_END), 0), 0u)
            << ran.err;
        EXPECT_TRUE(ran.out.empty());
        EXPECT_TRUE(fs::is_empty(scratch.path()));
    }
}

// An image dropped onto the program (or opened with it) arrives as an argument,
// which is a usage error. Started so from the desktop, the program's standard
// error reaches no one: the usage error shows in a box, and no window opens.
TEST_F(ProgramTest, AUsageErrorFromTheDesktopReachesThePlayer) {
    const patcher_gui::testing::FailedStart started =
        patcher_gui::testing::run_from_the_desktop(PROGRAM, {(scratch / "disc.gdi").string()});
    EXPECT_EQ(started.outcome.status, 2);
    const std::string usage = "usage: " + PROGRAM.filename().string() + " [-h]";
    if (patcher_gui::testing::FAILURES_SHOW_IN_A_BOX) {
        ASSERT_TRUE(started.box);
        EXPECT_TRUE(started.box->starts_with(usage + "\n" + PROGRAM.filename().string() + ": error: ")) << *started.box;
    } else {
        EXPECT_FALSE(started.box);
        EXPECT_TRUE(started.outcome.err.starts_with(usage)) << started.outcome.err;
    }
}

// A window that cannot start ends the program with its sentence on standard
// error, which a player who started the window from the desktop does not see:
// the window program shows the sentence in a box too (on X11 without a display,
// a notification); the self-test, which scripts run, keeps to standard error.
TEST_F(ProgramTest, AWindowThatCannotStartSaysWhy) {
    for (const bool self_test : {false, true}) {
        SCOPED_TRACE(self_test ? "self-test" : "window");
        const std::vector<std::string> arguments =
            self_test ? std::vector<std::string>{"--self-test", result.string()} : std::vector<std::string>{};
        const test_kit::ScratchFolder folder;
        const patcher_gui::testing::FailedStart failed =
            patcher_gui::testing::run_where_no_window_can_start(PROGRAM, arguments, folder.path());
        EXPECT_EQ(failed.outcome.status, 1);
        // Where the scripts are missing (Windows), the sentence says what to do; else it gives Tk's reason.
        if (patcher_gui::testing::STARTS_WITHOUT_SCRIPTS)
            ASSERT_EQ(failed.outcome.err, patcher_gui::missing_script_library() + "\n");
        else
            ASSERT_TRUE(failed.outcome.err.starts_with("The window could not be created: ")) << failed.outcome.err;
        ASSERT_TRUE(failed.outcome.err.ends_with(".\n")) << failed.outcome.err;
        const std::string sentence = failed.outcome.err.substr(0, failed.outcome.err.size() - 1);
        if (patcher_gui::testing::FAILURES_SHOW_IN_A_BOX && !self_test)
            EXPECT_EQ(failed.box, sentence);
        else
            EXPECT_FALSE(failed.box) << *failed.box;
        EXPECT_FALSE(fs::exists(result));
    }
}

TEST_F(ProgramTest, TestImageWithoutSelfTestStartsTheWindow) {
    Process window(command(PROGRAM, {"--test-image", "disc.gdi"}));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(window.running()) << window.wait().err;
    window.kill();
    EXPECT_EQ(window.wait().status, test_kit::KILLED_STATUS);
}

// Killing the program at any moment of a self-test patch never leaves a
// half-made image: the output folder is absent or complete, the source is
// unchanged, and the staging folder that a killed patch leaves is removed by
// the next patch into the same folder, which leaves alone a folder that only
// looks like one.
TEST_F(ProgramTest, SelfTestKilledAtAnyMomentLeavesNothingHalfMade) {
    const auto& release = synthetic::shared_release();
    const fs::path parent = scratch / "outputs";
    fs::create_directory(parent);
    const auto self_test = [&](const fs::path& output) {
        return command(SYNTHETIC, {"--self-test", result.string(), "--test-image", release.gdi.string(),
                                   "--test-output", output.string()});
    };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test_kit::run(self_test(parent / "timing")).status, 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    fs::remove_all(parent / "timing");
    const fs::path lookalike = parent / ".dudedozezo-patch-not-ours";
    fs::create_directory(lookalike);

    constexpr int MOMENTS = 10;
    for (int k = 0; k < MOMENTS; ++k) {
        const fs::path output = parent / ("out" + std::to_string(k));
        {
            Process patch(self_test(output));
            std::this_thread::sleep_for(duration * k / MOMENTS);
            patch.kill();
            patch.wait();
        }
        int staging = 0;
        const std::vector<fs::path> left(fs::directory_iterator(parent), fs::directory_iterator{});
        for (const fs::path& entry : left) {
            const std::string name = entry.filename().string();
            if (name.starts_with(".dudedozezo-patch-")) {
                ++staging;
            } else if (name == output.filename()) {
                const core::Json report =
                    core::parse_json(platform::read_text_file(output / "DudedOzezo-patch-report.json"), "report");
                for (const auto& track : report["tracks"])
                    EXPECT_EQ(core::digest(output / track["name"].get<std::string>()),
                              track["sha256"].get<std::string>());
                fs::remove_all(output);
            } else {
                ADD_FAILURE() << "unexpected " << name << " after a kill at moment " << k;
            }
        }
        // The lookalike, and at most the folder and mark that this kill left.
        EXPECT_LE(staging, 3) << "after a kill at moment " << k;
    }
    const test_kit::Outcome following = test_kit::run(self_test(parent / "following"));
    EXPECT_EQ(following.status, 0) << following.err;
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(parent), fs::directory_iterator{}).size(), 2u);
    EXPECT_TRUE(fs::exists(parent / "following" / "disc.gdi"));
    EXPECT_TRUE(fs::is_directory(lookalike));
    const auto& tracks = release.manifest["tracks"];
    const char* names[] = {"track01.bin", "track02.raw", "track03.bin"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(core::digest(release.gdi.parent_path() / names[i]), tracks[i]["sha256"].get<std::string>());
}

}  // namespace
