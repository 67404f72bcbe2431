// The patch_transport program, run as a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/build_identity.hpp"
#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/json_text.hpp"
#include "patch_transport/patch_transport.hpp"
#include "synthetic/release.hpp"
#include "synthetic/scratch.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string USAGE_LINE = "usage: patch_transport ";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments`, its standard output and error going to files
// in `folder` that are removed afterwards.
Outcome run_program(const char* program, const synthetic::ScratchFolder& folder,
                    const std::vector<std::string>& arguments) {
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = core::read_text_file(out);
    result.err = core::read_text_file(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

Outcome run(const synthetic::ScratchFolder& folder, const std::vector<std::string>& arguments) {
    return run_program(PATCH_TRANSPORT_PROGRAM, folder, arguments);
}

// Runs that patch the synthetic original go through the build's SUPPORTED_SHA256.
#define REQUIRE_SYNTHETIC_IDENTITY()                  \
    if (!core::build_identity::IDENTITY_IS_SYNTHETIC) \
    GTEST_SKIP() << "the build is configured for another release than the synthetic one"

const std::string& input() {
    static const std::string path = synthetic::shared_release().original.string();
    return path;
}

TEST(TransportProgram, WritesExecutableAndManifestAndPrintsTheManifest) {
    REQUIRE_SYNTHETIC_IDENTITY();
    synthetic::ScratchFolder folder;
    const fs::path output = folder / "patched.bin";
    const Outcome r =
        run(folder, {input(), output.string(), "--server", "192.0.2.10", "--port", "9501", "--flycast-ppp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string manifest_text = core::read_text_file(folder / "patched.bin.json");
    EXPECT_EQ(r.out, manifest_text);

    const auto expected = patch_transport::patch(core::read_file(input()), "192.0.2.10", 9501, true);
    EXPECT_EQ(manifest_text, core::to_json_text(expected.manifest));
    EXPECT_EQ(core::read_file(output), expected.executable);
}

TEST(TransportProgram, AcceptsPrefixesAndReadsTheNameHandlerFile) {
    REQUIRE_SYNTHETIC_IDENTITY();
    synthetic::ScratchFolder folder;
    const core::Bytes reply = {0, 0, 'a', 'b', 'c', 'd'};
    core::write_file(folder / "name.bin", reply);
    const fs::path output = folder / "1ST_READ.BIN";
    const Outcome r = run(folder, {"--serv", "192.0.2.10", "--fly", "--tavrin", (folder / "name.bin").string(),
                                   "--po=1", input(), output.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto expected = patch_transport::patch(core::read_file(input()), "192.0.2.10", 1, true, reply);
    EXPECT_EQ(core::parse_json(r.out, "stdout"), expected.manifest);
    EXPECT_EQ(core::read_file(folder / "1ST_READ.BIN.json"), core::bytes_of(r.out));
}

TEST(TransportProgram, RefusesItsOwnOutputAndWritesNothing) {
    REQUIRE_SYNTHETIC_IDENTITY();
    synthetic::ScratchFolder folder;
    ASSERT_EQ(run(folder, {input(), (folder / "once.bin").string(), "--server", "192.0.2.10"}).status, 0);
    const Outcome r =
        run(folder, {(folder / "once.bin").string(), (folder / "twice.bin").string(), "--server", "192.0.2.10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unsupported 1ST_READ.BIN SHA-256; no patch applied\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(folder / "twice.bin"));
    EXPECT_FALSE(fs::exists(folder / "twice.bin.json"));
}

TEST(TransportProgram, NeverReplacesAnExistingOutputOrManifest) {
    REQUIRE_SYNTHETIC_IDENTITY();
    struct Case {
        const char* what;
        const char* existing;  // the path that is already taken
        bool dangling_link;
    };
    const Case cases[] = {
        {"existing output", "out.bin", false},
        {"existing manifest alone", "out.bin.json", false},
        {"dangling link as output", "out.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synthetic::ScratchFolder folder;
        const fs::path taken = folder / c.existing;
        if (c.dangling_link)
            fs::create_symlink(folder / "nowhere", taken);
        else
            core::write_text_file(taken, "keep");
        const Outcome r = run(folder, {input(), (folder / "out.bin").string(), "--server", "192.0.2.10"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(USAGE_LINE, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nOutput or manifest already exists; choose a new path\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // Only the taken path is there (the scratch folder is otherwise empty), unchanged.
        std::vector<fs::path> entries(fs::directory_iterator(folder.path()), fs::directory_iterator());
        EXPECT_EQ(entries, std::vector<fs::path>{taken});
        if (!c.dangling_link) {
            EXPECT_EQ(core::read_text_file(taken), "keep");
        }
        EXPECT_FALSE(fs::exists(folder / "nowhere"));
    }
}

TEST(TransportProgram, ReportsRefusedArgumentsBeforeAnExistingOutput) {
    REQUIRE_SYNTHETIC_IDENTITY();
    synthetic::ScratchFolder folder;
    core::write_text_file(folder / "out.bin", "keep");
    const std::string output = (folder / "out.bin").string();
    Outcome r = run(folder, {input(), output, "--server", "224.0.0.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Expected a unicast server IPv4 address\n");
    r = run(folder, {input(), output, "--server", "192.0.2.10", "--port", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid server UDP port\n");
}

TEST(TransportProgram, MissingFilesFailWithThePlatformsMessage) {
    synthetic::ScratchFolder folder;
    const fs::path output = folder / "out.bin";
    Outcome r = run(folder, {(folder / "missing.bin").string(), output.string(), "--server", "192.0.2.10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.bin"), std::string::npos) << r.err;
    if (core::build_identity::IDENTITY_IS_SYNTHETIC) {
        r = run(folder, {input(), output.string(), "--server", "192.0.2.10", "--tavrin-name-handler",
                         (folder / "missing-name.bin").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("missing-name.bin"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(folder / "out.bin.json"));
}

TEST(TransportProgram, UsageErrorsExitWithStatusTwo) {
    synthetic::ScratchFolder folder;
    const std::string output = (folder / "out.bin").string();
    const std::vector<std::vector<std::string>> cases = {
        {input(), output},                                           // no --server
        {input(), "--server", "192.0.2.10"},                         // no output
        {"--server", "192.0.2.10"},                                  // no input
        {input(), output, "extra", "--server", "192.0.2.10"},        // a third positional
        {input(), output, "--server", "192.0.2.10", "--port", "x"},  // not an integer
        {input(), output, "--server", "192.0.2.10", "--port", "95.5"},
        {input(), output, "--server", "192.0.2.10", "--port", "true"},
        {input(), output, "--server", "192.0.2.10", "--unknown"},
        {input(), output, "--server"},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const auto& word : arguments) shown += " " + word;
        SCOPED_TRACE(shown);
        const Outcome r = run(folder, arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(USAGE_LINE, 0), 0u) << r.err;
        EXPECT_GT(r.err.find('\n'), 0u);
        EXPECT_NE(r.err.find('\n'), r.err.size() - 1) << "no message after the usage line";
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(TransportProgram, HelpNamesTheScope) {
    synthetic::ScratchFolder folder;
    for (const char* flag : {"-h", "--help", "--he"}) {
        SCOPED_TRACE(flag);
        const Outcome r = run(folder, {flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* text :
             {"supported original 1ST_READ.BIN", "not a disc image", "not a complete sign-in patch", "picoPPP",
              "no PPP authentication", "no VJ header compression", "--server", "--port", "--flycast-ppp",
              "Experimental build/tavrin_name.bin; requires coordinated server support"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing from\n" << r.out;
    }
}

// The packer's command line takes this tool's output and finds its manifest beside it.
TEST(TransportProgram, OutputPacksIntoTheSyntheticTrack) {
    REQUIRE_SYNTHETIC_IDENTITY();
    synthetic::ScratchFolder folder;
    const fs::path track = folder / "track03.bin";
    fs::copy_file(synthetic::shared_release().gdi.parent_path() / "track03.bin", track);
    const fs::path executable = folder / "1ST_READ.BIN";
    const Outcome patched = run(folder, {input(), executable.string(), "--server", "192.0.2.10", "--flycast-ppp"});
    ASSERT_EQ(patched.status, 0) << patched.err;
    const core::Json manifest = core::parse_json(patched.out, "stdout");

    const fs::path report = folder / "report.json";
    const Outcome packed =
        run_program(PACK_BOOT_DISC_PROGRAM, folder, {track.string(), executable.string(), "--report", report.string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const core::Json result = core::parse_json(core::read_text_file(report), "report");
    EXPECT_EQ(result["output_sha256"], manifest["output_sha256"]);
    EXPECT_EQ(result["original_lba"], synthetic::ORIGINAL_LBA);
    EXPECT_EQ(result["patched_lba"], synthetic::RESERVED_LBA);

    const core::Bytes written = core::read_file(executable);
    const core::Bytes track_bytes = core::read_file(track);
    const std::size_t at = std::size_t(synthetic::RESERVED_LBA - synthetic::TRACK3_LBA) * synthetic::GDI_SECTOR;
    ASSERT_GE(track_bytes.size(), at + written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), track_bytes.begin() + std::ptrdiff_t(at)));
}

}  // namespace
