// Patches under real-world faults: full disks, hard kills, two patches at once,
// and sources that are read-only or reached through links.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "core/digest.hpp"
#include "core/json_text.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/process.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using test_kit::Outcome;
using test_kit::Process;

const std::string DRIVER = APPLY_DRIVER;

// The command that patches `image` into `output` in a process of its own.
std::vector<std::string> patch_command(const fs::path& image, const fs::path& output, const fs::path& package) {
    return {DRIVER, image.string(), output.string(), package.string()};
}

// What a program wrote as text, with the line ends a Windows text stream adds made plain.
std::string text(const std::string& printed) {
    std::string plain;
    for (std::size_t i = 0; i < printed.size(); ++i)
        if (!(printed[i] == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n')) plain += printed[i];
    return plain;
}

// Staging folders and their marks.
std::vector<fs::path> staging_entries(const fs::path& parent) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(parent))
        if (entry.path().filename().string().starts_with(".dudedozezo-patch-")) found.push_back(entry.path());
    return found;
}

// A finished output folder: its report lists every image file with a matching digest.
void expect_complete(const fs::path& output, std::size_t file_count) {
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output)) ++files;
    EXPECT_EQ(files, file_count) << output;
    const core::Json report =
        core::parse_json(platform::read_text_file(output / "DudedOzezo-patch-report.json"), "report");
    for (const auto& track : report["tracks"])
        EXPECT_EQ(core::digest(output / platform::utf8_path(track["name"].get<std::string>())),
                  track["sha256"].get<std::string>());
}

struct Source {
    fs::path image;
    std::vector<fs::path> files;
    std::vector<std::string> digests;
    std::size_t output_files;
};

Source gdi_source() {
    const auto& release = synthetic::shared_release();
    Source source{release.gdi, {}, {}, 5};
    for (const char* name : {"disc.gdi", "track01.bin", "track02.raw", "track03.bin"})
        source.files.push_back(release.gdi.parent_path() / name);
    for (const auto& file : source.files) source.digests.push_back(core::digest(file));
    return source;
}

Source cdi_source() {
    const auto& release = synthetic::shared_release(true);
    Source source{release.cdi, {release.cdi}, {}, 2};
    source.digests.push_back(release.source_sha256);
    return source;
}

void expect_source_unchanged(const Source& source) {
    for (std::size_t i = 0; i < source.files.size(); ++i)
        EXPECT_EQ(core::digest(source.files[i]), source.digests[i]) << source.files[i];
}

// A file-size limit (RLIMIT_FSIZE) stands in for a full disk. Windows has no
// such limit; the Windows build's twin (windows_full_disk_test.sh) sets it on
// the Linux process that Wine runs the driver in.
#ifndef _WIN32
TEST(FullDisk, PatchEndsWithTheSystemsTextAndLeavesNothing) {
    const Source source = gdi_source();
    test_kit::ScratchFolder parent;
    // Limits that stop the copy of track 1, of track 3, and the patched executable.
    for (const char* limit : {"300000", "1500000", "5000000"}) {
        const fs::path output = parent / "out";
        std::vector<std::string> command = patch_command(source.image, output, synthetic::shared_release().package);
        command.push_back(limit);
        const Outcome outcome = test_kit::run(command);
        EXPECT_EQ(outcome.status, 1) << limit;
        EXPECT_NE(outcome.err.find("File too large."), std::string::npos) << outcome.err;
        // The sentence names the output the player chose, never the hidden staging folder.
        EXPECT_TRUE(outcome.err.starts_with("Cannot write " + output.string())) << outcome.err;
        EXPECT_EQ(outcome.err.find(".dudedozezo-patch-"), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(staging_entries(parent.path()).empty());
    }
    expect_source_unchanged(source);
}

TEST(FullDisk, CdiCopyEndsWithTheSystemsTextAndLeavesNothing) {
    const Source source = cdi_source();
    test_kit::ScratchFolder parent;
    const fs::path output = parent / "out";
    std::vector<std::string> command = patch_command(source.image, output, synthetic::shared_release(true).package);
    command.push_back("100000000");
    const Outcome outcome = test_kit::run(command);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("Cannot write " + (output / "disc.cdi").string() + ": File too large."))
        << outcome.err;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(staging_entries(parent.path()).empty());
    expect_source_unchanged(source);
}
#endif

// Kills patches at a spread of moments into one parent; each following patch
// removes what the killed ones left, and never a folder that only looks like
// a staging folder.
void kill_at_a_spread_of_moments(const Source& source, int moments) {
    test_kit::ScratchFolder parent;
    const fs::path package = synthetic::shared_release().package;
    // One undisturbed run tells how long a patch takes here.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test_kit::run(patch_command(source.image, parent / "timing", package)).status, 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    fs::remove_all(parent / "timing");
    const fs::path lookalike = parent / ".dudedozezo-patch-not-ours";
    fs::create_directories(lookalike / "disc");
    platform::write_text_file(lookalike / "keep.txt", "a folder this program did not make");

    int completed = 0;
    for (int k = 0; k < moments; ++k) {
        const fs::path output = parent / ("out" + std::to_string(k));
        Process patch(patch_command(source.image, output, package));
        std::this_thread::sleep_for(duration * k / moments);
        patch.kill();
        const Outcome outcome = patch.wait();
        if (fs::exists(output)) {
            ++completed;
            expect_complete(output, source.output_files);
        } else {
            EXPECT_FALSE(fs::is_symlink(output));
        }
        if (outcome.status == 0) {
            EXPECT_TRUE(fs::exists(output));
        }
        // What the killed patch left (a folder and its mark) is the next patch's to remove.
        EXPECT_LE(staging_entries(parent.path()).size(), 3u) << "after a kill at moment " << k;
    }
    const fs::path after = parent / "after";
    const Outcome following = test_kit::run(patch_command(source.image, after, package));
    EXPECT_EQ(following.status, 0) << following.err;
    expect_complete(after, source.output_files);
    EXPECT_EQ(staging_entries(parent.path()), std::vector<fs::path>{lookalike});
    EXPECT_EQ(platform::read_text_file(lookalike / "keep.txt"), "a folder this program did not make");
    expect_source_unchanged(source);
    EXPECT_LT(completed, moments) << "no kill landed before the patch finished";
}

TEST(HardKill, GdiOutputIsAbsentOrComplete) {
    kill_at_a_spread_of_moments(gdi_source(), 12);
}

TEST(HardKill, CdiOutputIsAbsentOrComplete) {
    kill_at_a_spread_of_moments(cdi_source(), 6);
}

TEST(Concurrency, TwoPatchesIntoOneParent) {
    const Source source = gdi_source();
    const fs::path package = synthetic::shared_release().package;
    test_kit::ScratchFolder parent;
    {
        Process a(patch_command(source.image, parent / "a", package));
        Process b(patch_command(source.image, parent / "b", package));
        EXPECT_EQ(a.wait().status, 0);
        EXPECT_EQ(b.wait().status, 0);
        expect_complete(parent / "a", 5);
        expect_complete(parent / "b", 5);
    }
    for (int round = 0; round < 3; ++round) {
        const fs::path same = parent / ("same" + std::to_string(round));
        Process a(patch_command(source.image, same, package));
        Process b(patch_command(source.image, same, package));
        const Outcome first = a.wait();
        const Outcome second = b.wait();
        EXPECT_EQ((first.status == 0) + (second.status == 0), 1);
        const Outcome& refused = first.status == 0 ? second : first;
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(text(refused.err) == "Output already exists; choose a new folder.\n" ||
                    text(refused.err) == "Output folder appeared while patching; choose a new folder.\n")
            << refused.err;
        expect_complete(same, 5);
    }
    // Many at once, each removing what dead patches left: none takes another's staging folder.
    {
        std::vector<std::unique_ptr<Process>> patches;
        for (int i = 0; i < 4; ++i)
            patches.push_back(
                std::make_unique<Process>(patch_command(source.image, parent / ("many" + std::to_string(i)), package)));
        for (auto& patch : patches) EXPECT_EQ(patch->wait().status, 0);
        for (int i = 0; i < 4; ++i) expect_complete(parent / ("many" + std::to_string(i)), 5);
    }
    EXPECT_TRUE(staging_entries(parent.path()).empty());
    expect_source_unchanged(source);
}

// strace is Linux's. The Windows build's twin (windows_durability_test.sh)
// watches FlushFileBuffers and the write-through rename in Wine's relay log.
#ifndef _WIN32
// Calls of the traced patch that flush or rename, one per line, with the paths of their descriptors.
std::vector<std::string> traced_calls(const std::vector<std::string>& command, const fs::path& log) {
    // LeakSanitizer cannot run under ptrace; a sanitized build traces the program without it.
    std::vector<std::string> traced = {"strace", "-f",
                                       "-y",     "-qq",
                                       "-e",     "trace=fsync,fdatasync,rename,renameat,renameat2",
                                       "-E",     "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                                       "-o",     log.string()};
    traced.insert(traced.end(), command.begin(), command.end());
    const Outcome outcome = test_kit::run(traced);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> calls;
    std::istringstream lines(platform::read_text_file(log));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    return calls;
}

// "Patch complete" means the image is on storage: every output file and the
// staged folder are flushed before the one rename that publishes it, and the
// parent folder after it.
TEST(Durability, OutputIsOnStorageBeforeItIsPublished) {
    for (const Source& source : {gdi_source(), cdi_source()}) {
        test_kit::ScratchFolder parent;
        const fs::path output = parent / "out";
        const auto calls = traced_calls(patch_command(source.image, output, synthetic::shared_release(true).package),
                                        parent / "trace.log");
        auto find = [&](const std::string& call, const std::string& path_end) {
            for (std::size_t i = 0; i < calls.size(); ++i)
                if (calls[i].find(" " + call + "(") != std::string::npos &&
                    calls[i].find(path_end + ">)") != std::string::npos)
                    return i;
            return calls.size();
        };
        std::size_t publish = calls.size();
        const std::string quoted_output = '"' + output.string() + '"';
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].find("renameat2(") != std::string::npos && calls[i].find(quoted_output) != std::string::npos)
                publish = i;
        ASSERT_LT(publish, calls.size()) << "no rename to the output";
        for (const auto& entry : fs::directory_iterator(output))
            EXPECT_LT(find("fdatasync", "/disc/" + entry.path().filename().string()), publish) << entry.path();
        EXPECT_LT(find("fsync", "/disc"), publish) << "the staged folder";
        const std::size_t parent_sync = find("fsync", parent.path().string());
        EXPECT_GT(parent_sync, publish) << "the parent folder";
        EXPECT_LT(parent_sync, calls.size()) << "the parent folder";
    }
}
#endif

TEST(Source, TrackLinkedFromOutsideIsOnlyRead) {
    const auto& release = synthetic::shared_release();
    test_kit::ScratchFolder scratch;
    const fs::path folder = scratch / "linked";
    fs::create_directory(folder);
    for (const char* name : {"disc.gdi", "track01.bin", "track02.raw"})
        fs::copy_file(release.gdi.parent_path() / name, folder / name);
    const fs::path outside = scratch / "elsewhere-track03.bin";
    fs::copy_file(release.gdi.parent_path() / "track03.bin", outside);
    std::error_code refused;
    fs::create_symlink(outside, folder / "track03.bin", refused);
    // Windows lets only administrators and developer mode make links.
    if (refused) GTEST_SKIP() << "this system refuses to make a link: " << refused.message();
    const fs::perms writable = fs::status(outside).permissions();
    fs::permissions(outside, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = fs::last_write_time(outside);
    const std::string digest = core::digest(outside);

    const Outcome outcome = test_kit::run(patch_command(folder / "disc.gdi", scratch / "out", release.package));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_complete(scratch / "out", 5);
    EXPECT_EQ(core::digest(outside), digest);
    EXPECT_EQ(fs::last_write_time(outside), before);
    // A read-only file cannot be deleted on Windows; the scratch folder must go.
    fs::permissions(outside, writable);
}

}  // namespace
