// The pack_boot_disc program, run as a child process. Runs that pack go through
// its synthetic twin, which serves the synthetic release in every build; the
// program itself covers what does not depend on the release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_settings/build_settings.hpp"
#include "core/json_text.hpp"
#include "core/line_endings.hpp"
#include "core/package.hpp"
#include "gdi_image/boot_track.hpp"
#include "platform/file.hpp"
#include "synthetic/release.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/process.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::Bytes;
using core::Json;
using test_kit::Outcome;

const std::string PROGRAM = PACK_BOOT_DISC_PROGRAM;
const std::string SYNTHETIC = PACK_BOOT_DISC_SYNTHETIC;

// What a program printed, byte for byte: a Windows program's text streams end
// each line with the host's "\r\n".
Outcome run_exact(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    return test_kit::run(arguments);
}

// What a program printed, read as text: its line ends as "\n" on every host.
Outcome run(const std::string& program, std::vector<std::string> arguments) {
    return test_kit::as_text(run_exact(program, std::move(arguments)));
}

// A copy of the synthetic track 3 and a patched executable with its change manifest beside it.
struct SyntheticInputs {
    test_kit::ScratchFolder folder;
    fs::path track = folder / "track03.bin";
    fs::path executable = folder / "patched.bin";
    Bytes patched;
    std::string output_sha256;

    SyntheticInputs() {
        const synthetic::Written& release = synthetic::shared_release();
        fs::copy_file(release.gdi.parent_path() / "track03.bin", track);
        patched = core::patch_executable(platform::read_file(release.original), core::Manifest(release.manifest),
                                         core::read_append(release.package));
        platform::write_file(executable, patched);
        output_sha256 = release.manifest["output_sha256"].get<std::string>();
        platform::write_text_file(executable.string() + ".json",
                                  core::to_json_text(Json{{"input_sha256", release.supported_sha256},
                                                          {"output_sha256", output_sha256},
                                                          {"changes", Json::array()}}));
    }
};

TEST(PackBootDiscProgram, PacksTheTrackAndReplacesAnExistingReport) {
    SyntheticInputs inputs;
    const fs::path report = inputs.folder / "report.json";
    platform::write_text_file(report, std::string(5000, 'x'));

    const Outcome packed =
        run_exact(SYNTHETIC, {inputs.track.string(), inputs.executable.string(), "--report", report.string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    const Json result = core::parse_json(packed.out, "standard output");
    const Json expected = {{"original_lba", synthetic::ORIGINAL_LBA},
                           {"patched_lba", gdi_image::NEW_LBA},
                           {"bytes", inputs.patched.size()},
                           {"directory_lba", synthetic::ROOT_LBA},
                           {"directory_offset", result.value("directory_offset", Json())},
                           {"output_sha256", inputs.output_sha256},
                           {"runtime_validation", "pending cold boot"}};
    EXPECT_EQ(packed.out, core::to_json_line(expected) + std::string(core::HOST_LINE_END));
    EXPECT_EQ(packed.out.find("\n "), std::string::npos) << "the printed line has no indentation";
    EXPECT_EQ(platform::read_text_file(report), core::to_json_text(expected));

    const Bytes track = platform::read_file(inputs.track);
    const auto reserved = track.begin() + std::ptrdiff_t(gdi_image::NEW_LBA - synthetic::TRACK3_LBA) * 2048;
    EXPECT_TRUE(std::equal(inputs.patched.begin(), inputs.patched.end(), reserved));

    // A second run finds the patched executable in place; it neither prints nor writes a report.
    const fs::path second_report = inputs.folder / "second.json";
    const Outcome again =
        run(SYNTHETIC, {inputs.track.string(), inputs.executable.string(), "--report", second_report.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Unsupported or already patched disc\n");
    EXPECT_EQ(again.out, "");
    EXPECT_FALSE(fs::exists(second_report));
    EXPECT_TRUE(platform::read_file(inputs.track) == track) << "a refused track must stay untouched";
}

// The program, not its twin: main passes the build's own supported digest.
TEST(PackBootDiscProgram, PacksOnlyDiscsOfTheBuildsRelease) {
    SyntheticInputs inputs;
    const bool supported = build_settings::SUPPORTED_SHA256 == synthetic::shared_release().supported_sha256;
    const Outcome packed = run(PROGRAM, {inputs.track.string(), inputs.executable.string(), "--report",
                                         (inputs.folder / "report.json").string()});
    EXPECT_EQ(packed.status, supported ? 0 : 1);
    EXPECT_EQ(packed.err, supported ? "" : "Unsupported or already patched disc\n");
}

// Messages that come from the libraries lose their final period and name the change manifest.
TEST(PackBootDiscProgram, FailuresEndWithStatusOneAndNoReport) {
    test_kit::ScratchFolder folder;
    const fs::path track = folder / "track.bin";  // never created: each failure comes before the track is opened
    const fs::path executable = folder / "patched.bin";
    const std::string manifest_path = executable.string() + ".json";
    const fs::path report = folder / "report.json";
    platform::write_file(executable, Bytes{1, 2, 3});

    struct Case {
        const char* what;
        const char* manifest;  // nullptr: no manifest file
        std::string message;   // a part of the message
    };
    const std::vector<Case> cases = {
        {"no manifest beside the executable", nullptr, manifest_path},
        {"a manifest that is not JSON", "{\"output_sha256\": ", manifest_path + " is not valid JSON"},
        {"a manifest that is not an object", "[]", manifest_path + " does not hold a JSON object\n"},
        {"a digest that does not match", "{\"output_sha256\": \"00\"}", "Patched executable hash mismatch\n"},
        {"a manifest without the digest", "{\"scope\": \"transport\"}",
         "The change manifest has no \"output_sha256\" entry\n"},
        {"a digest that is not text", "{\"output_sha256\": 7}",
         "The change manifest's \"output_sha256\" entry is not text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(manifest_path);
        if (c.manifest) platform::write_text_file(manifest_path, c.manifest);
        const Outcome failed = run(PROGRAM, {track.string(), executable.string(), "--report", report.string()});
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
        EXPECT_FALSE(failed.err.ends_with(".\n")) << failed.err;
        EXPECT_EQ(failed.err.find("patch manifest"), std::string::npos) << failed.err;
        EXPECT_EQ(failed.out, "");
        EXPECT_FALSE(fs::exists(report));
    }
}

TEST(PackBootDiscProgram, UsageErrorsEndWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"track.bin"},
        {"track.bin", "patched.bin"},
        {"track.bin", "patched.bin", "--report"},
        {"--report", "r.json", "track.bin"},
        {"track.bin", "patched.bin", "extra.bin", "--report", "r.json"},
        {"track.bin", "patched.bin", "--report", "r.json", "--force"},
        // An option where the report's path belongs is not taken as that path.
        {"track.bin", "patched.bin", "--report", "--help"},
        {"--report", "-h", "track.bin", "patched.bin"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome refused = run(PROGRAM, arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.rfind("usage: pack_boot_disc TRACK EXECUTABLE --report PATH\n", 0), 0u) << refused.err;
        EXPECT_GT(refused.err.size(), 54u) << "a message follows the usage line";
        EXPECT_FALSE(refused.err.ends_with(".\n")) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

TEST(PackBootDiscProgram, HelpWarnsThatTheTrackIsChangedInPlace) {
    for (const char* option : {"-h", "--help"}) {
        const Outcome help = run(PROGRAM, {option});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("CHANGED IN PLACE"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("never your disc image"), std::string::npos);
        EXPECT_NE(help.out.find("--report"), std::string::npos);
    }
}

}  // namespace
