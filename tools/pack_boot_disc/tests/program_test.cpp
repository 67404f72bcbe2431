/*
 * Runs the built packer as a separate process and checks what a caller sees: exit status, both
 * output streams, the report file and the track's bytes. The tests go through run(), which spawns
 * the program, waits for it and returns an Outcome. The packing test takes its files from
 * SyntheticInputs, while the failure test writes its own small ones. Status 0 stands for success
 * or help, 1 for a refused or failed pack and 2 for wrong arguments.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/build_identity.hpp"
#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/json_text.hpp"
#include "core/package.hpp"
#include "pack_boot_disc/pack_boot_disc.hpp"
#include "synthetic/release.hpp"
#include "synthetic/scratch.hpp"

// POSIX leaves this declaration to the program; run() passes it on so that the child gets the
// test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using core::Bytes;
using core::Json;

// The status stays -1 when the program could not be started or was ended by a signal. An exit
// status lies between 0 and 255, so no expected value can match that by accident.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with `arguments`, capturing its standard output and error in files of `folder`.
Outcome run(const std::vector<std::string>& arguments, const fs::path& folder) {
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files, unlike pipes, cannot fill up and block the child, so the parent can wait first and
    // read afterwards. O_TRUNC matters because tests call run() repeatedly with one folder: a
    // shorter output must not keep the tail of the previous one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{PACK_BOOT_DISC_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside `words`, so that vector must stay unchanged and
    // alive until the spawn. The null pointer added next marks the end of the list.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Outcome result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PACK_BOOT_DISC_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. ADD_FAILURE records the failure without leaving
    // the function, which a fatal assertion could not do here because run() returns a value.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << PACK_BOOT_DISC_PROGRAM;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = core::read_text_file(out);
    result.err = core::read_text_file(err);
    return result;
}

// A copy of the synthetic track 3 and a patched executable with its change manifest beside it.
struct SyntheticInputs {
    // Declared first because the initializers of the two paths below use it, and members are
    // initialized in declaration order.
    synthetic::ScratchFolder folder;
    fs::path track = folder / "track03.bin";
    fs::path executable = folder / "patched.bin";
    Bytes patched;
    std::string output_sha256;

    SyntheticInputs() {
        const synthetic::Written& release = synthetic::shared_release();
        // Packing writes into the track, so the test works on a copy and the shared release keeps
        // its original.
        fs::copy_file(release.gdi.parent_path() / "track03.bin", track);
        patched = core::patch_executable(core::read_file(release.original), release.manifest,
                                         core::read_append(release.package));
        core::write_file(executable, patched);
        output_sha256 = release.manifest["output_sha256"].get<std::string>();
        // The manifest's name is the executable's full name plus ".json", here patched.bin.json.
        // Packing compares the executable's digest with output_sha256 before it opens the track.
        core::write_text_file(executable.string() + ".json",
                              core::to_json_text(Json{{"input_sha256", release.supported_sha256},
                                                      {"output_sha256", output_sha256},
                                                      {"changes", Json::array()}}));
    }
};

TEST(PackBootDiscProgram, PacksTheTrackAndReplacesAnExistingReport) {
    if (!core::build_identity::IDENTITY_IS_SYNTHETIC)
        GTEST_SKIP() << "the build's supported executable is not the synthetic release's";
    SyntheticInputs inputs;
    const fs::path report = inputs.folder / "report.json";
    // Much longer than the report, so a write that failed to truncate would leave a tail of x's
    // and break the exact comparison below.
    core::write_text_file(report, std::string(5000, 'x'));

    const Outcome packed =
        run({inputs.track.string(), inputs.executable.string(), "--report", report.string()}, inputs.folder.path());
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    const Json result = core::parse_json(packed.out, "standard output");
    const Json expected = {{"original_lba", synthetic::ORIGINAL_LBA},
                           {"patched_lba", pack_boot_disc::NEW_LBA},
                           {"bytes", inputs.patched.size()},
                           {"directory_lba", synthetic::ROOT_LBA},
                           {"directory_offset", result.value("directory_offset", Json())},
                           {"output_sha256", inputs.output_sha256},
                           {"runtime_validation", "pending cold boot"}};
    EXPECT_EQ(packed.out, core::to_json_line(expected) + "\n");
    EXPECT_EQ(packed.out.find("\n "), std::string::npos) << "the printed line has no indentation";
    EXPECT_EQ(core::read_text_file(report), core::to_json_text(expected));

    const Bytes track = core::read_file(inputs.track);
    // Sectors hold 2048 bytes, so an extent 100 sectors past the track's start begins at byte
    // 204,800.
    const auto reserved = track.begin() + std::ptrdiff_t(pack_boot_disc::NEW_LBA - synthetic::TRACK3_LBA) * 2048;
    EXPECT_TRUE(std::equal(inputs.patched.begin(), inputs.patched.end(), reserved));

    // A second run finds the patched executable in place; it neither prints nor writes a report.
    const fs::path second_report = inputs.folder / "second.json";
    const Outcome again = run({inputs.track.string(), inputs.executable.string(), "--report", second_report.string()},
                              inputs.folder.path());
    EXPECT_EQ(again.status, 1);
    // The root record now points at NEW_LBA, whose contents have the patched digest. That digest
    // test precedes the reserved extent tests, which would otherwise refuse with a different
    // message.
    EXPECT_EQ(again.err, "Unsupported or already patched disc\n");
    EXPECT_EQ(again.out, "");
    EXPECT_FALSE(fs::exists(second_report));
    EXPECT_TRUE(core::read_file(inputs.track) == track) << "a refused track must stay untouched";
}

TEST(PackBootDiscProgram, FailuresEndWithStatusOneAndNoReport) {
    synthetic::ScratchFolder folder;
    const fs::path track = folder / "track.bin";  // never created: each failure comes before the track is opened
    const fs::path executable = folder / "patched.bin";
    const fs::path report = folder / "report.json";
    core::write_file(executable, Bytes{1, 2, 3});

    struct Case {
        const char* what;
        const char* manifest;  // nullptr: no manifest file
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no manifest beside the executable", nullptr, executable.string() + ".json"},
        {"a manifest that is not JSON", "{\"output_sha256\": ", executable.string() + ".json"},
        {"a digest that does not match", "{\"output_sha256\": \"00\"}", "Patched executable hash mismatch\n"},
        {"a manifest without the digest", "{\"scope\": \"transport\"}", "\"output_sha256\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's manifest, so the cases do not depend on their order; removing
        // a file that is absent is no error.
        fs::remove(executable.string() + ".json");
        if (c.manifest) core::write_text_file(executable.string() + ".json", c.manifest);
        const Outcome failed = run({track.string(), executable.string(), "--report", report.string()}, folder.path());
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
        EXPECT_EQ(failed.out, "");
        EXPECT_FALSE(fs::exists(report));
    }
}

TEST(PackBootDiscProgram, UsageErrorsEndWithStatusTwo) {
    synthetic::ScratchFolder folder;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"track.bin"},
        {"track.bin", "patched.bin"},
        {"track.bin", "patched.bin", "--report"},
        {"--report", "r.json", "track.bin"},
        {"track.bin", "patched.bin", "extra.bin", "--report", "r.json"},
        {"track.bin", "patched.bin", "--report", "r.json", "--force"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome refused = run(arguments, folder.path());
        EXPECT_EQ(refused.status, 2);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(refused.err.rfind("usage: pack_boot_disc TRACK EXECUTABLE --report PATH\n", 0), 0u) << refused.err;
        // The usage line is 53 characters with its newline, so at least two more must follow.
        EXPECT_GT(refused.err.size(), 54u) << "a message follows the usage line";
        EXPECT_EQ(refused.out, "");
    }
}

TEST(PackBootDiscProgram, HelpWarnsThatTheTrackIsChangedInPlace) {
    synthetic::ScratchFolder folder;
    for (const char* option : {"-h", "--help"}) {
        const Outcome help = run({option}, folder.path());
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("CHANGED IN PLACE"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("never your disc image"), std::string::npos);
        EXPECT_NE(help.out.find("--report"), std::string::npos);
    }
}

}  // namespace
