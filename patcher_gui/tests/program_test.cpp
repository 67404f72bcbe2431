// Runs the patcher program itself: its self-test and its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/build_identity.hpp"
#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "synthetic/release.hpp"
#include "synthetic/scratch.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path PROGRAM = PATCHER_GUI_PROGRAM;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the program with `arguments`, its output going to files in `scratch`.
pid_t spawn(const std::vector<std::string>& arguments, const synthetic::ScratchFolder& scratch) {
    std::vector<char*> argv{const_cast<char*>(PROGRAM.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, PROGRAM.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    return pid;
}

Outcome run(const std::vector<std::string>& arguments, const synthetic::ScratchFolder& scratch) {
    const pid_t pid = spawn(arguments, scratch);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = core::read_text_file(scratch / "stdout");
    result.err = core::read_text_file(scratch / "stderr");
    return result;
}

std::vector<std::string> keys(const core::Json& record) {
    std::vector<std::string> result;
    for (const auto& item : record.items()) result.push_back(item.key());
    return result;
}

class ProgramTest : public ::testing::Test {
protected:
    synthetic::ScratchFolder scratch;
    const fs::path result = scratch / "result.json";
};

TEST_F(ProgramTest, SelfTestAloneRecordsFiveMembers) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--self-test", result.string()},
          std::vector<std::string>{"--self=" + result.string(), "--test-output", (scratch / "unused").string()}}) {
        SCOPED_TRACE(arguments[0]);
        const Outcome ran = run(arguments, scratch);
        ASSERT_EQ(ran.status, 0) << ran.err;
        const std::string text = core::read_text_file(result);
        EXPECT_EQ(text.back(), '\n');
        const core::Json record = core::parse_json(text, "the result");
        EXPECT_EQ(keys(record),
                  (std::vector<std::string>{"tk", "product", "frozen", "executable", "connection_instructions"}));
        EXPECT_EQ(record["tk"].get<std::string>().rfind("8.6.", 0), 0u);
        EXPECT_EQ(record["product"], core::read_manifest(PROGRAM.parent_path())["product"]);
        EXPECT_EQ(record["frozen"], core::build_identity::DISTRIBUTION);
        EXPECT_EQ(record["executable"], fs::canonical(PROGRAM).string());
        EXPECT_EQ(record["connection_instructions"], true);
        EXPECT_FALSE(fs::exists(scratch / "unused"));
        fs::remove(result);
    }
}

TEST_F(ProgramTest, SelfTestChecksAndPatchesTheTestImage) {
    if (!core::build_identity::IDENTITY_IS_SYNTHETIC)
        GTEST_SKIP() << "the package beside the program is not the synthetic release's";
    const auto& release = synthetic::shared_release();
    Outcome ran = run({"--self-test", result.string(), "--test-image", release.gdi.string()}, scratch);
    ASSERT_EQ(ran.status, 0) << ran.err;
    core::Json record = core::parse_json(core::read_text_file(result), "the result");
    EXPECT_EQ(keys(record).size(), 6u);
    EXPECT_EQ(record["validated"], true);

    const fs::path output = scratch / "patched";
    ran = run({"--self-test", result.string(), "--test-image", release.gdi.string(), "--test-output", output.string()},
              scratch);
    ASSERT_EQ(ran.status, 0) << ran.err;
    record = core::parse_json(core::read_text_file(result), "the result");
    EXPECT_EQ(keys(record).back(), "patched");
    EXPECT_EQ(keys(record).size(), 7u);
    EXPECT_EQ(record["patched"], (output / "disc.gdi").string());
    EXPECT_TRUE(fs::exists(output / "disc.gdi"));
}

TEST_F(ProgramTest, FailuresEndWithStatusOneAndLeaveTheResultFileAlone) {
    const fs::path not_a_disc = scratch / "disc.iso";
    core::write_text_file(not_a_disc, "x");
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
         "Extract the English Final archive and select its .cdi"},
        {"existing output",
         {"--self-test", result.string(), "--test-image", release.gdi.string(), "--test-output",
          (scratch / "exists").string()},
         "Output already exists; choose a new folder."},
        {"missing result folder", {"--self-test", (scratch / "missing" / "result.json").string()}, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::write_text_file(result, "earlier");
        const Outcome ran = run(c.arguments, scratch);
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        EXPECT_EQ(core::read_text_file(result), "earlier");
        EXPECT_FALSE(fs::exists(scratch / "missing"));
    }
}

TEST_F(ProgramTest, HelpAndUsageErrors) {
    Outcome ran = run({"--help"}, scratch);
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.out.find("Tavrin playtest patcher"), std::string::npos);
    for (const char* hidden : {"self-test", "test-image", "test-output"})
        EXPECT_EQ(ran.out.find(hidden), std::string::npos);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--test", "x"}, std::vector<std::string>{"image.gdi"}}) {
        ran = run(arguments, scratch);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.err.rfind("usage: patcher_gui [-h]\n", 0), 0u) << ran.err;
        EXPECT_TRUE(ran.out.empty());
    }
}

TEST_F(ProgramTest, TestImageWithoutSelfTestStartsTheWindow) {
    const pid_t pid = spawn({"--test-image", "disc.gdi"}, scratch);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << core::read_text_file(scratch / "stderr");
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
}

}  // namespace

namespace {

// Killing the program at any moment of a self-test patch never leaves a
// half-made image: the output folder is absent or complete, the source is
// unchanged, and at most one staging folder remains.
TEST_F(ProgramTest, SelfTestKilledAtAnyMomentLeavesNothingHalfMade) {
    if (!core::build_identity::IDENTITY_IS_SYNTHETIC)
        GTEST_SKIP() << "this build is configured for another release; patching needs the synthetic identity";
    const auto& release = synthetic::shared_release();
    const fs::path parent = scratch / "outputs";
    fs::create_directory(parent);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"--self-test", result.string(), "--test-image", release.gdi.string(), "--test-output",
                   (parent / "timing").string()},
                  scratch)
                  .status,
              0);
    const auto duration = std::chrono::steady_clock::now() - start;
    fs::remove_all(parent / "timing");

    constexpr int MOMENTS = 10;
    for (int k = 0; k < MOMENTS; ++k) {
        const fs::path output = parent / ("out" + std::to_string(k));
        const pid_t pid = spawn({"--self-test", result.string(), "--test-image", release.gdi.string(),
                                 "--test-output", output.string()},
                                scratch);
        std::this_thread::sleep_for(duration * k / MOMENTS);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        int staging = 0;
        const std::vector<fs::path> left(fs::directory_iterator(parent), fs::directory_iterator{});
        for (const fs::path& entry : left) {
            const std::string name = entry.filename();
            if (name.starts_with(".dudedozezo-patch-")) {
                ++staging;
                fs::remove_all(entry);
            } else if (name == output.filename()) {
                const core::Json report =
                    core::parse_json(core::read_text_file(output / "DudedOzezo-patch-report.json"), "report");
                for (const auto& track : report["tracks"])
                    EXPECT_EQ(core::digest(output / track["name"].get<std::string>()), track["sha256"].get<std::string>());
                fs::remove_all(output);
            } else {
                ADD_FAILURE() << "unexpected " << name << " after a kill at moment " << k;
            }
        }
        EXPECT_LE(staging, 1) << "after a kill at moment " << k;
    }
    const auto& tracks = release.manifest["tracks"];
    const char* names[] = {"track01.bin", "track02.raw", "track03.bin"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(core::digest(release.gdi.parent_path() / names[i]), tracks[i]["sha256"].get<std::string>());
}

}  // namespace
