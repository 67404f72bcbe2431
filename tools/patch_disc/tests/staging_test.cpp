// The staging folders that a patch makes, and the leftovers of patches that died.
#include "staging.hpp"

#include <gtest/gtest.h>

#include <set>

#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "platform/file_lock.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"

namespace {

namespace fs = std::filesystem;
using patch_disc::STAGING_MARK_TEXT;
using patch_disc::StagingFolder;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

fs::path staging_name(const fs::path& parent, const std::string& suffix) {
    return parent / (patch_disc::STAGING_PREFIX + suffix);
}

// A folder as a dead patch leaves it: marked, with its mark held by no one.
fs::path leftover(const fs::path& parent, const std::string& suffix, std::string_view mark = STAGING_MARK_TEXT) {
    const fs::path folder = staging_name(parent, suffix);
    fs::create_directories(folder / "disc");
    platform::write_text_file(folder / "disc" / "track01.bin", "partial copy");
    platform::write_text_file(StagingFolder::mark_of(folder), mark);
    return folder;
}

TEST(Staging, LeftoversOfDeadPatchesAreRemovedAndNothingElse) {
    test_kit::ScratchFolder parent;
    leftover(parent.path(), "dead1");
    // Killed while writing its mark, or after removing its folder.
    platform::write_text_file(StagingFolder::mark_of(staging_name(parent.path(), "dead2")), "");
    platform::write_text_file(StagingFolder::mark_of(staging_name(parent.path(), "dead3")),
                              STAGING_MARK_TEXT.substr(0, 9));
    const fs::path other = leftover(parent.path(), "other-mark", "something else\n");
    fs::create_directories(staging_name(parent.path(), "unmarked") / "disc");
    fs::create_directories(parent / "elsewhere");
    const fs::path target = leftover(parent / "elsewhere", "linked-to");
    // Without links (Wine makes none; Windows only for some users) that case is left out.
    const bool linked = test_kit::make_folder_link(target, staging_name(parent.path(), "link")) &&
                        test_kit::make_file_link(StagingFolder::mark_of(target),
                                                 StagingFolder::mark_of(staging_name(parent.path(), "link")));
    platform::write_text_file(staging_name(parent.path(), "file"), "not a folder");
    // A patch makes its folder only after its mark is written whole: beside a
    // mark cut short, a folder is someone else's and kept with what it holds.
    const fs::path beside_empty = leftover(parent.path(), "beside-empty", "");
    const fs::path beside_partial = leftover(parent.path(), "beside-partial", STAGING_MARK_TEXT.substr(0, 9));

    // A live patch's folder: its mark is held for as long as the object lives.
    StagingFolder live(parent.path());
    EXPECT_EQ(entries(live.path()), std::set<std::string>{"disc"});
    EXPECT_EQ(live.mark(), StagingFolder::mark_of(live.path()));
    EXPECT_TRUE(fs::is_regular_file(live.mark()));
    EXPECT_TRUE(test_kit::owner_only(live.path()));
    EXPECT_TRUE(test_kit::hidden(live.path()));
    EXPECT_TRUE(test_kit::hidden(live.mark()));

    patch_disc::remove_abandoned_staging(parent.path());
    const std::string prefix = patch_disc::STAGING_PREFIX;
    std::set<std::string> kept{other.filename().string(),
                               StagingFolder::mark_of(other).filename().string(),
                               prefix + "unmarked",
                               prefix + "file",
                               "elsewhere",
                               beside_empty.filename().string(),
                               beside_partial.filename().string(),
                               live.path().filename().string(),
                               live.mark().filename().string()};
    if (linked) kept.insert({prefix + "link", prefix + "link" + std::string(patch_disc::STAGING_MARK_SUFFIX)});
    EXPECT_EQ(entries(parent.path()), kept);
    EXPECT_TRUE(fs::exists(target / "disc" / "track01.bin")) << "a link is never followed";
    EXPECT_TRUE(fs::exists(beside_empty / "disc" / "track01.bin"));
    EXPECT_TRUE(fs::exists(beside_partial / "disc" / "track01.bin"));

    // Once its patch has ended, the folder and its mark are gone.
    const fs::path live_folder = live.path();
    const fs::path live_mark = live.mark();
    live.remove();
    EXPECT_FALSE(fs::exists(live_folder));
    EXPECT_FALSE(fs::exists(live_mark));
}

TEST(Staging, AMarkIsTakenOnlyWhenNoOneHoldsIt) {
    test_kit::ScratchFolder folder;
    const fs::path mark = folder / "mark";
    {
        const platform::FileLock held = platform::FileLock::create(mark, STAGING_MARK_TEXT);
        EXPECT_FALSE(platform::FileLock::take_abandoned(mark, STAGING_MARK_TEXT));
    }
    // Read once released: on Windows a held lock keeps others from reading too.
    EXPECT_EQ(platform::read_text_file(mark), STAGING_MARK_TEXT);
    EXPECT_TRUE(platform::FileLock::take_abandoned(mark, STAGING_MARK_TEXT));
    EXPECT_FALSE(platform::FileLock::take_abandoned(mark, "another text"));
    EXPECT_FALSE(platform::FileLock::take_abandoned(mark, STAGING_MARK_TEXT.substr(1)));
    // What a creator killed while writing it leaves is its to take, and nothing longer.
    platform::write_text_file(mark, STAGING_MARK_TEXT.substr(0, 20));
    EXPECT_TRUE(platform::FileLock::take_abandoned(mark, STAGING_MARK_TEXT));
    platform::write_text_file(mark, std::string(STAGING_MARK_TEXT) + "more");
    EXPECT_FALSE(platform::FileLock::take_abandoned(mark, STAGING_MARK_TEXT));
    EXPECT_FALSE(platform::FileLock::take_abandoned(folder / "missing", STAGING_MARK_TEXT));
    // Without links (Wine makes none; Windows only for some users) this case is left out.
    if (test_kit::make_file_link(mark, folder / "link")) {
        EXPECT_FALSE(platform::FileLock::take_abandoned(folder / "link", STAGING_MARK_TEXT));
    }
}

}  // namespace

namespace {

// What the system says of the staging folder's files names the output the player chose instead.
TEST(Staging, RefusalsNameTheOutputNotTheHiddenFolder) {
    const fs::path parent = fs::path("Jeux") / "Lecture seule";
    const fs::path target = parent / "Tavrin-DudedOzezo-patched";
    const fs::path staged = staging_name(parent, "srs3wfx8mvgn");
    const auto sentence = [](const char* action, const fs::path& path, const char* reason) {
        return std::string("Cannot ") + action + " " + path.string() + ": " + reason;
    };
    const struct {
        std::string message;
        std::string named;
    } cases[] = {
        {sentence("create", StagingFolder::mark_of(staged), "Access denied."),
         sentence("create", target, "Access denied.")},
        {sentence("write", staged / "disc" / "track03.bin", "Disk full."),
         sentence("write", target / "track03.bin", "Disk full.")},
        {sentence("write", staged / "files" / "track03.bin", "No space left on device."),
         sentence("write", target, "No space left on device.")},
        {sentence("create", staged / "disc", "File exists."), sentence("create", target, "File exists.")},
        // Paths of the player's own are left as they are.
        {sentence("read", parent / "disc.gdi", "Input/output error."),
         sentence("read", parent / "disc.gdi", "Input/output error.")},
    };
    for (const auto& c : cases) EXPECT_EQ(patch_disc::naming_output(c.message, target), c.named) << c.message;
}

}  // namespace
