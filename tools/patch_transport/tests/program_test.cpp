// The patch_transport program, run as a child process. Runs that patch go
// through its synthetic twin, which serves the synthetic release in every
// build; the program itself covers what does not depend on the release.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build_settings/build_settings.hpp"
#include "core/json_text.hpp"
#include "patch_transport/patch_transport.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "synthetic/release.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/process.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"

namespace {

namespace fs = std::filesystem;
using test_kit::Outcome;

const std::string PROGRAM = PATCH_TRANSPORT_PROGRAM;
const std::string SYNTHETIC = PATCH_TRANSPORT_SYNTHETIC;
// Looked for at position 0 of the error text, where a usage error must begin.
const std::string USAGE_LINE = "usage: patch_transport ";

// What a program printed, byte for byte: a Windows program's text streams end
// each line with the host's "\r\n".
Outcome run_exact(const std::string& program, std::vector<std::string> arguments) {
    // The vector was taken by value, so putting the program in front does not alter the caller's
    // list.
    arguments.insert(arguments.begin(), program);
    return test_kit::run(arguments);
}

// What a program printed, read as text: its line ends as "\n" on every host.
Outcome run(const std::string& program, std::vector<std::string> arguments) {
    // For comparisons with literals that contain "\n". Tests that compare output with a file's
    // bytes use run_exact instead.
    return test_kit::as_text(run_exact(program, std::move(arguments)));
}

// The file is shared between tests, so it is only ever passed as an input, never as an output
// path.
const std::string& input() {
    static const std::string path = synthetic::shared_release().original.string();
    return path;
}

// Runs the library in this process on the same file and with the release's own digest. The result
// is what the child process must produce, so these tests cover the command line and file handling
// and leave the patch bytes to the library's tests.
patch_transport::Result expected_patch(std::string_view address, int port, bool flycast_ppp,
                                       const std::optional<core::Bytes>& reply = std::nullopt) {
    const synthetic::Written& release = synthetic::shared_release();
    return patch_transport::patch(release.supported_sha256, platform::read_file(input()), address, port, flycast_ppp,
                                  reply);
}

TEST(TransportProgram, WritesExecutableAndManifestAndPrintsTheManifest) {
    test_kit::ScratchFolder folder;
    // A name beyond ASCII reaches the program and comes back as the same file.
    const fs::path output = folder / platform::utf8_path("Ozézo patched.bin");
    fs::path manifest_path = output;
    // Appends to the whole file name, giving "Ozézo patched.bin.json". The "/" operator would add
    // a path component, and replace_extension would drop ".bin".
    manifest_path += ".json";
    const Outcome r =
        run_exact(SYNTHETIC, {input(), output.string(), "--server", "192.0.2.10", "--port", "9501", "--flycast-ppp"});
    // Without success there are no output files, and the reads below would fail with a less useful
    // message than the program's own error text.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string manifest_text = platform::read_text_file(manifest_path);
    EXPECT_EQ(r.out, manifest_text);

    // Port 9501 differs from the built-in 9500, so the endpoint bytes match only if the option
    // really took effect.
    const auto expected = expected_patch("192.0.2.10", 9501, true);
    // Compares text rather than parsed values, so layout and key order count as well.
    EXPECT_EQ(manifest_text, core::to_json_text(expected.manifest));
    EXPECT_EQ(platform::read_file(output), expected.executable);
}

TEST(TransportProgram, AcceptedFormsPatchAsTheLibraryDoes) {
    test_kit::ScratchFolder folder;
    // The shortest accepted reply: the two zero bytes that are dropped, then four bytes that are
    // written.
    const core::Bytes reply = {0, 0, 'a', 'b', 'c', 'd'};
    const std::string name_file = (folder / "name.bin").string();
    platform::write_file(name_file, reply);
    // The last three fields are what the options should amount to; they go straight to the library
    // for the expected result.
    struct Case {
        const char* what;
        std::vector<std::string> options;  // given before INPUT and OUTPUT
        int port;
        bool flycast_ppp;
        std::optional<core::Bytes> reply;
    };
    const Case cases[] = {
        {"prefixes and the name handler",
         {"--serv", "192.0.2.10", "--fly", "--tavrin", name_file, "--po=1"},
         1,
         true,
         reply},
        {"repeated options keep their last values",
         {"--server", "198.51.100.7", "--port", "7", "--fly", "--server", "192.0.2.10", "--port=2", "--flycast-ppp"},
         2,
         true,
         std::nullopt},
    };
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new name, out1.bin then out2.bin, because the folder is shared and an
        // existing output is refused.
        const fs::path output = folder / ("out" + std::to_string(++count) + ".bin");
        std::vector<std::string> arguments = c.options;
        // Options come first here, while other tests put the two paths first, so both orders are
        // covered.
        arguments.insert(arguments.end(), {input(), output.string()});
        const Outcome r = run_exact(SYNTHETIC, arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto expected = expected_patch("192.0.2.10", c.port, c.flycast_ppp, c.reply);
        EXPECT_EQ(core::parse_json(r.out, "stdout"), expected.manifest);
        // Raw bytes on both sides: the printed manifest and the saved one must agree down to their
        // line ends.
        EXPECT_EQ(platform::read_file(output.string() + ".json"), core::bytes_of(r.out));
        EXPECT_EQ(platform::read_file(output), expected.executable);
    }
}

// The program, not its twin: main passes the build's own supported digest.
TEST(TransportProgram, PatchesOnlyTheBuildsSupportedExecutable) {
    test_kit::ScratchFolder folder;
    // The build may or may not support the synthetic release, so the expected status and message
    // are derived from the digests. The test holds either way, and fails if main passes some other
    // digest.
    const bool supported = build_settings::SUPPORTED_SHA256 == synthetic::shared_release().supported_sha256;
    const Outcome r = run(PROGRAM, {input(), (folder / "out.bin").string(), "--server", "192.0.2.10"});
    EXPECT_EQ(r.status, supported ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, supported ? "" : "Unsupported 1ST_READ.BIN SHA-256; no patch applied\n");
}

TEST(TransportProgram, RefusesItsOwnOutputAndWritesNothing) {
    test_kit::ScratchFolder folder;
    // Must succeed before going on: a missing once.bin would also end the second run with status
    // 1, but for another reason.
    ASSERT_EQ(run(SYNTHETIC, {input(), (folder / "once.bin").string(), "--server", "192.0.2.10"}).status, 0);
    const Outcome r =
        run(SYNTHETIC, {(folder / "once.bin").string(), (folder / "twice.bin").string(), "--server", "192.0.2.10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unsupported 1ST_READ.BIN SHA-256; no patch applied\n");
    // The manifest goes to standard output only for a completed patch, so a refusal leaves it
    // empty.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(folder / "twice.bin"));
    EXPECT_FALSE(fs::exists(folder / "twice.bin.json"));
}

// Either path being taken is enough to refuse both writes, so an executable is never left beside a
// manifest that belongs to another run.
TEST(TransportProgram, NeverReplacesAnExistingOutputOrManifest) {
    struct Case {
        const char* what;
        const char* existing;  // the path that is already taken
        // Such a link has no target, and a plain exists() test follows it and answers false. The
        // case demands that the link itself counts as taken.
        bool dangling_link;
    };
    const Case cases[] = {
        {"existing output", "out.bin", false},
        {"existing manifest alone", "out.bin.json", false},
        {"dangling link as output", "out.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_kit::ScratchFolder folder;
        const fs::path taken = folder / c.existing;
        if (!c.dangling_link)
            platform::write_text_file(taken, "keep");
        else if (!test_kit::make_file_link(folder / "nowhere", taken))
            continue;  // no links here: Wine makes none; Windows only for some users
        const Outcome r = run(SYNTHETIC, {input(), (folder / "out.bin").string(), "--server", "192.0.2.10"});
        // A taken path counts as a usage error, status 2, unlike a refused address or port, which
        // gives 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(USAGE_LINE, 0), 0u) << r.err;
        // The leading "\n" requires the message to start on a line of its own after the usage
        // line.
        EXPECT_NE(r.err.find("\nOutput or manifest already exists; choose a new path\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // Only the taken path is there (the scratch folder is otherwise empty), unchanged.
        std::vector<fs::path> entries(fs::directory_iterator(folder.path()), fs::directory_iterator());
        // An exact list also catches a half-finished pair, such as a manifest written although the
        // executable was refused.
        EXPECT_EQ(entries, std::vector<fs::path>{taken});
        // The link has no content to read back; the check below covers it instead.
        if (!c.dangling_link) {
            EXPECT_EQ(platform::read_text_file(taken), "keep");
        }
        // Opening the link for writing would have created its target.
        EXPECT_FALSE(fs::exists(folder / "nowhere"));
    }
}

// The output is already taken in each case, which alone would give status 2. Getting status 1 with
// the argument's message proves that address and port are judged first.
TEST(TransportProgram, ReportsRefusedArgumentsBeforeAnExistingOutput) {
    test_kit::ScratchFolder folder;
    platform::write_text_file(folder / "out.bin", "keep");
    const std::string output = (folder / "out.bin").string();
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--server", "224.0.0.1"}, "Expected a unicast server IPv4 address\n"},
        {{"--server", "192.0.2.10", "--port", "0"}, "Invalid server UDP port\n"},
        // A negative number is the port's value, not an option.
        {{"--server", "192.0.2.10", "--port", "-5"}, "Invalid server UDP port\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = {input(), output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome r = run(SYNTHETIC, arguments);
        EXPECT_EQ(r.status, 1);
        // Compares the whole error text, so no usage line may come before these messages.
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_EQ(platform::read_text_file(folder / "out.bin"), "keep");
}

TEST(TransportProgram, MissingFilesFailWithThePlatformsMessage) {
    test_kit::ScratchFolder folder;
    const fs::path output = folder / "out.bin";
    // The program itself will do here: the input cannot be read, so its digest never matters.
    Outcome r = run(PROGRAM, {(folder / "missing.bin").string(), output.string(), "--server", "192.0.2.10"});
    EXPECT_EQ(r.status, 1);
    // Only the file name is looked for, as the system's wording differs between hosts.
    EXPECT_NE(r.err.find("missing.bin"), std::string::npos) << r.err;
    // The name handler is read before the executable is identified.
    r = run(PROGRAM, {input(), output.string(), "--server", "192.0.2.10", "--tavrin-name-handler",
                      (folder / "missing-name.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing-name.bin"), std::string::npos) << r.err;
    // Both runs were given the same output path, so this one check covers them.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(folder / "out.bin.json"));
}

TEST(TransportProgram, UsageErrorsExitWithStatusTwo) {
    test_kit::ScratchFolder folder;
    const std::string output = (folder / "out.bin").string();
    // The malformed ports here never become integers and give status 2, whereas 0 and -5 are
    // integers that the library refuses with status 1.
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
        // An option where a value belongs is not taken as that value.
        {input(), output, "--server", "--flycast-ppp"},
        {input(), output, "--server", "192.0.2.10", "--port", "--flycast-ppp"},
        {input(), output, "--tavrin-name-handler", "--server", "192.0.2.10"},
        {input(), output, "--server", "--help"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // Command-line mistakes are found before the executable is identified, so the result is
        // the same whichever release the build supports.
        const Outcome r = run(PROGRAM, arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(USAGE_LINE, 0), 0u) << r.err;
        EXPECT_GT(r.err.find('\n'), 0u);
        EXPECT_NE(r.err.find('\n'), r.err.size() - 1) << "no message after the usage line";
        EXPECT_EQ(r.out, "");
    }
    // Checked once after the loop: not one of the cases may have left a file.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(TransportProgram, HelpNamesTheScope) {
    // Help needs neither paths nor --server, and the shortened "--he" is accepted like other
    // option prefixes.
    for (const char* flag : {"-h", "--help", "--he"}) {
        SCOPED_TRACE(flag);
        const Outcome r = run(PROGRAM, {flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Each phrase must appear unbroken, so help text that wraps inside one of them fails here.
        for (const char* text :
             {"supported original 1ST_READ.BIN", "not a disc image", "not a complete sign-in patch", "picoPPP",
              "no PPP authentication", "no VJ header compression", "--server", "--port", "--flycast-ppp",
              "Experimental build/tavrin_name.bin; requires coordinated server support"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing from\n" << r.out;
    }
}

// The packer's command line takes this tool's output and finds its manifest beside it.
TEST(TransportProgram, OutputPacksIntoTheSyntheticTrack) {
    test_kit::ScratchFolder folder;
    const fs::path track = folder / "track03.bin";
    // The packer writes into the track it is given, so it gets a copy and the shared release stays
    // as it was.
    fs::copy_file(synthetic::shared_release().gdi.parent_path() / "track03.bin", track);
    const fs::path executable = folder / "1ST_READ.BIN";
    const Outcome patched = run(SYNTHETIC, {input(), executable.string(), "--server", "192.0.2.10", "--flycast-ppp"});
    ASSERT_EQ(patched.status, 0) << patched.err;
    const core::Json manifest = core::parse_json(patched.out, "stdout");

    const fs::path report = folder / "report.json";
    const Outcome packed =
        run(PACK_BOOT_DISC_SYNTHETIC, {track.string(), executable.string(), "--report", report.string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const core::Json result = core::parse_json(platform::read_text_file(report), "report");
    // The packer's report must name the digest that the patcher recorded, which links the two
    // tools' records.
    EXPECT_EQ(result["output_sha256"], manifest["output_sha256"]);
    EXPECT_EQ(result["original_lba"], synthetic::ORIGINAL_LBA);
    EXPECT_EQ(result["patched_lba"], synthetic::RESERVED_LBA);

    const core::Bytes written = platform::read_file(executable);
    const core::Bytes track_bytes = platform::read_file(track);
    // The track file starts at TRACK3_LBA, so the distance in sectors times the sector size gives
    // the byte position. The cast comes first so that the product is computed as size_t.
    const std::size_t at = std::size_t(synthetic::RESERVED_LBA - synthetic::TRACK3_LBA) * synthetic::GDI_SECTOR;
    // Keeps the comparison below from reading past the end of a track that is too short.
    ASSERT_GE(track_bytes.size(), at + written.size());
    // The executable must lie in the track as one unbroken run of bytes, across sector boundaries
    // too.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), track_bytes.begin() + std::ptrdiff_t(at)));
}

}  // namespace
