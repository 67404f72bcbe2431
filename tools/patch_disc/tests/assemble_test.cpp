/*
 * Patches the synthetic GDI image through patch_disc::apply and checks what it leaves behind: the
 * output folder, its report, the progress events in order and the exact refusal messages. Tests
 * that touch the disk work in a ScratchFolder, so a listing of that folder shows whether a failed
 * patch left anything. A Recorder collects the events, and its on_event hook lets a test change
 * the source, look into the staging folder or create the output at a known step. TrippingCancel
 * does the same for cancellation, by counting how often the patch tests its flag.
 */
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/digest.hpp"
#include "core/line_endings.hpp"
#include "fixtures.hpp"
#include "platform/folders.hpp"
#include "staging.hpp"
#include "test_kit/system.hpp"
#include "test_kit/windows_access.hpp"

namespace {

using namespace fixtures;

// Compared as whole strings with the message of the failure, so a change of wording in the engine
// must be made here too. EXISTS and NO_PARENT are expected before any event, APPEARED only once
// the patch is under way.
constexpr const char* EXISTS = "Output already exists; choose a new folder.";
constexpr const char* NO_PARENT = "Output parent folder does not exist.";
constexpr const char* APPEARED = "Output folder appeared while patching; choose a new folder.";
constexpr const char* COMPLETE = "Patch complete. Original image unchanged.";

// One level deep and names only. A set makes the comparison independent of the order in which the
// iterator returns entries, and comparing it with the expected set finds extra names as well as
// lost ones.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// numbered("Copying track ", 2) gives "Copying track 2 of 3…". The 3 is fixed, because the
// synthetic GDI has three tracks.
std::string numbered(const char* start, int n) {
    return start + std::to_string(n) + " of 3\u2026";
}

// Checks and events of the whole GDI patch, in order.
std::vector<Event> gdi_patch_events() {
    // The check, the copy and the verification each count from 0 again and report what was done
    // before the track begins: 0, then 33.3…, then 66.6…. So 100 comes only with the "Verified"
    // event and the final one, and the list has 12 events in all.
    std::vector<Event> events;
    for (int n = 1; n <= 3; ++n) events.push_back({CHECKING[n - 1], (n - 1) * 100.0 / 3});
    events.push_back({"Verified: " + release().manifest["product"].get<std::string>(), 100});
    for (int n = 1; n <= 3; ++n) events.push_back({numbered("Copying track ", n), (n - 1) * 100.0 / 3});
    events.push_back({"Applying verified patch\u2026", 0});
    for (int n = 1; n <= 3; ++n) events.push_back({numbered("Verifying output track ", n), (n - 1) * 100.0 / 3});
    events.push_back({COMPLETE, 100});
    return events;
}

TEST(Apply, BuildsTheOutputFolderWithItsReport) {
    test_kit::ScratchFolder folder;
    const fs::path output = folder / "Tavrin-DudedOzezo-patched";
    Recorder recorder;
    EXPECT_EQ(patch_disc::apply(release().gdi, output, release().package, identity(), recorder.callback()),
              output / "disc.gdi");
    // Compares the full sequence, so an added, lost or reordered event fails here.
    EXPECT_EQ(recorder.events, gdi_patch_events());
    // The output is all that remains in its parent, so the staging folder and the mark beside it
    // must be gone by now.
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"Tavrin-DudedOzezo-patched"});
    EXPECT_EQ(entries(output), (std::set<std::string>{"track01.bin", "track02.bin", "track03.bin", "disc.gdi",
                                                      patch_disc::REPORT_FILE}));
    // Only the staging folder is private; the output is an ordinary new folder
    // (on Windows: ThePublishedFolderTakesItsParentsPermissions).
#ifndef _WIN32
    const mode_t umask_bits = ::umask(0);
    ::umask(umask_bits);
    // The mask can only be read by setting it, hence the call with 0 and the second call that puts
    // it back. With a mask of 022 the folder must have 0777 without 0022, that is 0755.
    EXPECT_EQ(fs::status(output).permissions(), fs::perms::all & ~fs::perms(umask_bits));
#endif
    EXPECT_EQ(platform::read_text_file(output / "disc.gdi"), core::to_host_lines("3\n"
                                                                                 "1 0 4 2352 track01.bin 0\n"
                                                                                 "2 450 0 2352 track02.bin 0\n"
                                                                                 "3 45000 4 2048 track03.bin 0\n"));

    const core::Json& manifest = release().manifest;
    const std::string text = platform::read_text_file(output / patch_disc::REPORT_FILE);
    const core::Json report = core::parse_json(text, "report");
    // These two lines fix the layout of the file: two spaces of indentation, "original_lba" first,
    // the tracks list last, and a final line end, all with the host's line endings.
    EXPECT_TRUE(text.starts_with(core::to_host_lines("{\n  \"original_lba\": ")));
    EXPECT_TRUE(text.ends_with(core::to_host_lines("\n  ]\n}\n")));
    // The report is pure ASCII. The cast matters where char is signed: a byte from 0x80 up would
    // be negative there and pass the comparison.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; }));
    // Writing the parsed report again must give the same text, so parsing and writing both keep
    // the order of the keys.
    EXPECT_EQ(text, core::to_json_text(report));
    // An ASSERT, because std::prev below steps back three entries from the end, which is undefined
    // for a shorter report.
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(report.begin().key(), "original_lba");
    EXPECT_EQ(std::prev(report.end(), 3).key(), "product");
    EXPECT_EQ(std::prev(report.end(), 2).key(), "server");
    EXPECT_EQ(std::prev(report.end(), 1).key(), "tracks");
    EXPECT_EQ(report["original_lba"], manifest["original_lba"]);
    EXPECT_EQ(report["output_sha256"], manifest["output_sha256"]);
    EXPECT_EQ(report["product"], manifest["product"]);
    EXPECT_EQ(report["server"], manifest["server"]);
    ASSERT_EQ(report["tracks"].size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const core::Json& track = report["tracks"][n - 1];
        const std::string name = "track0" + std::to_string(n) + ".bin";
        EXPECT_EQ(track, (core::Json{{"name", name}, {"sha256", core::digest(output / name)}}));
        // Tracks 1 and 2 are copied unchanged and keep the digests of the manifest. Track 3 takes
        // the patch, so an equal digest there would mean that nothing was patched.
        if (n < 3) {
            EXPECT_EQ(track["sha256"], manifest["tracks"][n - 1]["sha256"]);
        } else {
            EXPECT_NE(track["sha256"], manifest["tracks"][n - 1]["sha256"]);
        }
    }

    // The same output a second time is refused before anything is read.
    Recorder second;
    EXPECT_EQ(
        failure_of([&] { patch_disc::apply(release().gdi, output, release().package, identity(), second.callback()); }),
        EXISTS);
    EXPECT_TRUE(second.events.empty());
    // The refused call must leave the first output alone: track 3 still has the digest that its
    // report names.
    EXPECT_EQ(core::digest(output / "track03.bin"), report["tracks"][2]["sha256"]);
}

TEST(Apply, RefusesTheOutputPathBeforeReadingTheImage) {
    test_kit::ScratchFolder folder;
    fs::create_directory(folder / "empty");
    platform::write_text_file(folder / "file", "x");
    // "empty/" names the same folder as "empty", although the path's last component is empty. A
    // file in the parent's place counts as a missing parent folder, since nothing can be made
    // inside it.
    std::vector<std::pair<fs::path, const char*>> cases = {
        {folder / "empty", EXISTS},
        {folder / "empty/", EXISTS},
        {folder / "file", EXISTS},
        {folder / "missing" / "out", NO_PARENT},
        {folder / "file" / "out", NO_PARENT},
    };
    // Without links (Wine makes none; Windows only for some users) their cases are left out.
    if (test_kit::make_file_link(folder / "nowhere", folder / "dangling") &&
        test_kit::make_folder_link(folder / "empty", folder / "linked"))
        cases.insert(
            cases.end(),
            {{folder / "dangling", EXISTS}, {folder / "linked", EXISTS}, {folder / "dangling" / "out", NO_PARENT}});
    // Taken after the links are made, so they belong to the listing. A dangling link is refused as
    // an existing output although its target is missing, because the name itself is taken; used as
    // a parent, it is a missing folder.
    const auto before = entries(folder.path());
    for (const auto& [output, message] : cases) {
        Recorder recorder;
        EXPECT_EQ(failure_of([&] {
                      patch_disc::apply(release().gdi, output, release().package, identity(), recorder.callback());
                  }),
                  message)
            << output;
        EXPECT_TRUE(recorder.events.empty()) << output;
    }
    EXPECT_EQ(entries(folder.path()), before);
    // The listing above goes one level deep, so the inside of the existing folder is checked by
    // itself.
    EXPECT_TRUE(fs::is_empty(folder / "empty"));
}

TEST(Apply, FreeSpaceMustHoldImageExecutableAndMargin) {
    // With the margin of 1,048,576 bytes these sizes need 1,241,364,652 bytes. Exactly that much
    // is enough and one byte less is not.
    const std::uint64_t image = 1'234'567'890, executable = 5'748'186;
    const std::uint64_t required = image + executable + 1'048'576;
    EXPECT_TRUE(patch_disc::has_room_for_output(required, image, executable));
    EXPECT_TRUE(patch_disc::has_room_for_output(required + 1, image, executable));
    EXPECT_FALSE(patch_disc::has_room_for_output(required - 1, image, executable));
    // The margin is needed even when there is nothing to write.
    EXPECT_FALSE(patch_disc::has_room_for_output(0, 0, 0));
    // Sizes that cannot be added up never fit.
    EXPECT_FALSE(patch_disc::has_room_for_output(UINT64_MAX, UINT64_MAX - 10, 5));
    // In the case above, image and executable still add up, to UINT64_MAX - 5, and only the margin
    // overflows; a wrapped sum would be 1,048,570 and seem to fit. Here the first addition
    // overflows already.
    EXPECT_FALSE(patch_disc::has_room_for_output(UINT64_MAX, UINT64_MAX, UINT64_MAX));
}

TEST(Apply, CancellationAtEveryPointLeavesNothingBehind) {
    test_kit::ScratchFolder folder;
    const fs::path output = folder / "out";

    // The points: the check's start and its blocks, each copied block, once
    // before the packing, each verified block, and once before the rename.
    long blocks = 0;
    // Rounded up for each track by itself, as tracks are read one by one and the last, partly
    // filled block of a track costs a test of its own.
    for (const auto& track : release().manifest["tracks"])
        blocks += long(core::blocks_for(track["size"], core::BLOCK_SIZE));
    // The terms stand in the order in which the patch meets them. If each track took one block,
    // blocks would be 3 and points 1 + 3 + 3 + 1 + 3 + 1 = 12.
    const long points = 1 + blocks + blocks + 1 + blocks + 1;

    // Counts from 1, since TrippingCancel(k) is set from its k-th test on. Each round runs the
    // patch again from the start and stops it one point later.
    for (long k = 1; k <= points; ++k) {
        TrippingCancel cancel(k);
        Recorder recorder;
        EXPECT_EQ(failure_of([&] {
                      patch_disc::apply(release().gdi, output, release().package, identity(), recorder.callback(),
                                        &cancel);
                  }),
                  core::CancelledError::MESSAGE)
            << "cancelled at test " << k;
        // All rounds share one output path, so a leftover would also make the next round fail with
        // the wrong message.
        EXPECT_TRUE(entries(folder.path()).empty()) << "cancelled at test " << k;
        // The last point lies between the third verification event and the rename, so its last
        // event must be that one. This shows that the loop really gets to the end of the patch.
        if (k == points) {
            EXPECT_EQ(recorder.events.back().message, numbered("Verifying output track ", 3));
        }
    }
    // Trips one test too late to stop anything. The patch then succeeds, and the number of tests
    // made must equal points, which proves the count above: a test added to the engine fails here
    // instead of going uncovered.
    TrippingCancel never(points + 1);
    EXPECT_EQ(patch_disc::apply(release().gdi, output, release().package, identity(), {}, &never), output / "disc.gdi");
    EXPECT_EQ(never.tests(), points);
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"out"});
}

TEST(Apply, SourceChangedAfterTheCheckIsRefused) {
    test_kit::ScratchFolder folder;
    const fs::path gdi = copy_gdi(folder / "source");
    const fs::path output = folder / "out";
    // One change to the source: `change` runs when the event `when` arrives, after the check has
    // passed, and `message` is the failure it must cause.
    struct Case {
        const char* when;
        std::function<void()> change;
        std::string message;
    };
    // In the last case missing_reason is asked about a name that was never there, because the
    // array is built while track02.raw still exists.
    const Case cases[] = {
        {"Copying track 1 of 3\u2026",
         [&] {
             // Changes a byte in place just as the copy of this track begins. The size stays the
             // same, so only the content can give the change away.
             platform::File track(gdi.parent_path() / "track01.bin", platform::File::Mode::read_write);
             track.write_at(4096, core::Bytes{0xee});
         },
         "Source changed while copying; please check it again."},
        {"Copying track 3 of 3\u2026",
         [&] {
             // Renames track 2 on disk and in the descriptor alike, after it has been copied. The
             // tracks themselves are still as they were checked, so only the descriptor's own text
             // shows the change.
             fs::rename(gdi.parent_path() / "track02.raw", gdi.parent_path() / "Track02.raw");
             platform::write_text_file(gdi,
                                       "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 Track02.raw 0\n"
                                       "3 45000 4 2048 track03.bin 0\n");
         },
         "Source descriptor changed while copying."},
        {"Copying track 2 of 3\u2026", [&] { fs::remove(gdi.parent_path() / "track02.raw"); },
         "Cannot open " + (gdi.parent_path() / "track02.raw").string() + ": " +
             test_kit::missing_reason(gdi.parent_path() / "never-there.raw") + "."},
    };
    for (const Case& c : cases) {
        // The case before has spoiled the copy, so each one starts from a fresh source at the same
        // path.
        fs::remove_all(gdi.parent_path());
        copy_gdi(gdi.parent_path());
        Recorder recorder;
        recorder.on_event = [&](const std::string& message) {
            // Runs inside the progress callback, so the change is made before the patch goes on
            // from this event.
            if (message == c.when) c.change();
        };
        EXPECT_EQ(
            failure_of([&] { patch_disc::apply(gdi, output, release().package, identity(), recorder.callback()); }),
            c.message)
            << c.when;
        // No output and no staging folder may remain beside the source.
        EXPECT_EQ(entries(folder.path()), std::set<std::string>{"source"}) << c.when;
    }
}

TEST(Apply, StagesOwnerOnlyBesideTheOutput) {
    test_kit::ScratchFolder folder;
    const fs::path output = folder / "out";
    Recorder recorder;
    std::vector<std::string> staged;
    // Starts as false and is set only in the callback, so the test also fails if the awaited event
    // never comes.
    bool owner_only = false;
    recorder.on_event = [&](const std::string& message) {
        // At this event the tracks are copied, but the patch is not yet applied and neither the
        // descriptor nor the report is written. The expected list below has only the tracks for
        // that reason.
        if (message != "Applying verified patch\u2026") return;
        // The staging folder and its mark beside it.
        const auto found = staging_leftovers(folder.path());
        // Leaves only the callback when it fails; the patch goes on, and the checks after it fail
        // as well.
        ASSERT_EQ(found.size(), 2u);
        // Either of the two names may come first, so the one that is a folder is taken as the
        // staging folder.
        const fs::path staging = folder / (fs::is_directory(folder / found[0]) ? found[0] : found[1]);
        EXPECT_TRUE(fs::is_regular_file(patch_disc::StagingFolder::mark_of(staging)));
        owner_only = test_kit::owner_only(staging);
        // Relative paths with forward slashes on every platform, sorted afterwards because the
        // iterator promises no order.
        for (const auto& entry : fs::recursive_directory_iterator(staging))
            staged.push_back(fs::relative(entry.path(), staging).generic_string());
        std::sort(staged.begin(), staged.end());
    };
    // Whether or not this build can pack the synthetic release, the staging folder goes.
    (void)failure_of(
        [&] { patch_disc::apply(release().gdi, output, release().package, identity(), recorder.callback()); });
    EXPECT_TRUE(owner_only);
    EXPECT_EQ(staged, (std::vector<std::string>{"disc", "disc/track01.bin", "disc/track02.bin", "disc/track03.bin"}));
    EXPECT_TRUE(staging_leftovers(folder.path()).empty());
}

TEST(Apply, OutputThatAppearsWhileVerifyingIsLeftUntouched) {
    test_kit::ScratchFolder folder;
    const fs::path output = folder / "out";
    Recorder recorder;
    recorder.on_event = [&](const std::string& message) {
        // The output was free when the patch began, so the early check has passed. It appears
        // halfway through the verification, and only the step that publishes the result can still
        // notice it.
        if (message != numbered("Verifying output track ", 2)) return;
        fs::create_directory(output);
        platform::write_text_file(output / "theirs.txt", "someone else's");
    };
    EXPECT_EQ(failure_of([&] {
                  patch_disc::apply(release().gdi, output, release().package, identity(), recorder.callback());
              }),
              APPEARED);
    // The staging folder is gone, and the folder that appeared is neither replaced, filled nor
    // removed.
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"out"});
    EXPECT_EQ(entries(output), std::set<std::string>{"theirs.txt"});
    EXPECT_EQ(platform::read_text_file(output / "theirs.txt"), "someone else's");
}

// Names in `folder`, listed through the core: the C++ library's own listing
// fails on Windows past 260 characters.
std::set<std::string> listed(const fs::path& folder) {
    std::set<std::string> names;
    for (const platform::FolderEntry& entry : platform::folder_entries(folder)) names.insert(entry.name.string());
    return names;
}

// Past 260 characters, Windows' old limit on a path: an image there is checked
// and patched, an output made there, and the staging folder beside it removed.
TEST(Apply, WorksInAFolderPastTheOldPathLimit) {
    test_kit::ScratchFolder folder;
    const fs::path top = folder / std::string(60, 'd');
    // Moves down one level at a time, while `top` keeps the short path by which the whole tree is
    // removed at the end.
    fs::path deep = top;
    // Each round of the loop below adds 61 characters, a separator and 60 letters, and changes
    // `deep` before its length is tested again. It ends once the path has at least 269 characters,
    // so whatever is made inside lies past 260.
    ASSERT_TRUE(platform::create_folder(deep));
    while (deep.native().size() <= 268) ASSERT_TRUE(platform::create_folder(deep /= std::string(60, 'd')));
    const fs::path source = deep / "source";
    ASSERT_TRUE(platform::create_folder(source));
    // The release folder itself has an ordinary path and can be listed by the C++ library; the
    // copies are written through the platform layer, which copes with the long one.
    for (const auto& entry : fs::directory_iterator(release_folder()))
        platform::write_file(source / entry.path().filename(), platform::read_file(entry.path()));
    const fs::path output = deep / "out";
    // Wine cannot name an open file's path past 260 characters; Windows can.
    const fs::path image = test_kit::under_wine() ? release().gdi : source / "disc.gdi";

    EXPECT_EQ(patch_disc::validate(image, release().package, identity()).manifest.product(),
              release().manifest["product"].get<std::string>());
    EXPECT_EQ(patch_disc::apply(image, output, release().package, identity()), output / "disc.gdi");
    EXPECT_EQ(listed(deep), (std::set<std::string>{"out", "source"}));
    EXPECT_EQ(listed(output), (std::set<std::string>{"track01.bin", "track02.bin", "track03.bin", "disc.gdi",
                                                     patch_disc::REPORT_FILE}));
    // Removed here: the scratch folder's own removal goes through the C++ library.
    EXPECT_TRUE(platform::remove_tree(top));
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{});
}

// Folders as an unpacking or a copy may leave them, their names ending in a
// space or a period, hold the image and the output alike; on Windows the
// image is given in extended-length form, as a player may paste it.
TEST(Apply, FoldersEndingInASpaceOrAPeriodHoldImageAndOutput) {
    test_kit::ScratchFolder folder;
    // The two names differ only in their last character. If it were dropped, both would be "Disc",
    // and image and output would end up in one folder.
    const fs::path source = folder / "Disc.";
    const fs::path parent = folder / "Disc ";
    ASSERT_TRUE(platform::create_folder(source));
    ASSERT_TRUE(platform::create_folder(parent));
    for (const auto& entry : fs::directory_iterator(release_folder()))
        platform::write_file(source / entry.path().filename(), platform::read_file(entry.path()));
#ifdef _WIN32
    const fs::path image = fs::path(L"\\\\?\\" + (source / "disc.gdi").native());
#else
    const fs::path image = source / "disc.gdi";
#endif
    // The name the window proposes, in the image's own folder's neighbour.
    const fs::path output = parent / "Tavrin-DudedOzezo-patched";

    EXPECT_EQ(patch_disc::validate(image, release().package, identity()).manifest.product(),
              release().manifest["product"].get<std::string>());
    EXPECT_EQ(patch_disc::apply(image, output, release().package, identity()), output / "disc.gdi");
    EXPECT_EQ(listed(parent), std::set<std::string>{"Tavrin-DudedOzezo-patched"});
    EXPECT_EQ(listed(output), (std::set<std::string>{"track01.bin", "track02.bin", "track03.bin", "disc.gdi",
                                                     patch_disc::REPORT_FILE}));
    // Removed here: the C++ library's own removal drops the final space and period on Windows.
    EXPECT_TRUE(platform::remove_tree(source));
    EXPECT_TRUE(platform::remove_tree(parent));
}

#ifdef _WIN32
// As a player may paste them from elsewhere: "\\?\C:\…" as image and as output.
TEST(Apply, ExtendedLengthPathsWorkAsImageAndOutput) {
    test_kit::ScratchFolder folder;
    const fs::path gdi = fs::path(L"\\\\?\\" + copy_gdi(folder / "source").native());
    const fs::path output = fs::path(L"\\\\?\\" + (folder / "out").native());
    EXPECT_EQ(patch_disc::validate(gdi, release().package, identity()).manifest.product(),
              release().manifest["product"].get<std::string>());
    // The returned path is built on the output as it was given, so it keeps the prefix.
    EXPECT_EQ(patch_disc::apply(gdi, output, release().package, identity()), output / "disc.gdi");
    // Listed by the ordinary path, which shows that the prefixed paths led to the same folders.
    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"out", "source"}));
    // Three tracks, the descriptor and the report.
    EXPECT_EQ(entries(folder / "out").size(), 5u);
}

// Made inside the owner-only staging folder, the output and its files take
// what their new parent passes on once they are published, as if made there.
TEST(Apply, ThePublishedFolderTakesItsParentsPermissions) {
    if (test_kit::under_wine()) GTEST_SKIP() << "Wine keeps no access lists: a real Windows run checks this";
    test_kit::ScratchFolder folder;
    const fs::path parent = folder / "shared";
    fs::create_directory(parent);
    // Set before the patch, so the permission is there to be passed on when the output is
    // published.
    test_kit::open_to_everyone_for_reading(parent);
    const fs::path output = parent / "out";
    EXPECT_EQ(patch_disc::apply(release().gdi, output, release().package, identity()), output / "disc.gdi");
    EXPECT_TRUE(test_kit::inherits_everyone_reading(output)) << test_kit::access_list_text(output);
    // The files are checked one by one, because on Windows a move within a volume leaves access
    // lists as they were; a right folder does not prove that its files are right.
    for (const auto& entry : fs::directory_iterator(output))
        EXPECT_TRUE(test_kit::inherits_everyone_reading(entry.path()))
            << entry.path().string() << ": " << test_kit::access_list_text(entry.path());
}
#endif

TEST(Apply, ReadOnlySourceIsPatchedAndLeftAsItWas) {
    test_kit::ScratchFolder folder;
    const fs::path gdi = copy_gdi(folder / "source");
    const fs::path source = gdi.parent_path();
    // The digest shows a changed content, the time also a write that put the same bytes back.
    struct Seen {
        std::string sha256;
        fs::file_time_type modified;
        bool operator==(const Seen&) const = default;
    };
    auto look = [&] {
        std::map<std::string, Seen> seen;
        for (const auto& entry : fs::directory_iterator(source))
            seen[entry.path().filename().string()] = {core::digest(entry.path()), fs::last_write_time(entry.path())};
        // Stands for the source folder itself, which has no content to hash. Its time changes when
        // an entry is added or removed, so a temporary file made there and deleted again would
        // show. The iterator never returns ".", so the key is free.
        seen["."] = {"", fs::last_write_time(source)};
        return seen;
    };
    // Files get 0444 and the folder 0555; without its execute bits the files inside could not be
    // opened.
    for (const auto& entry : fs::directory_iterator(source))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Taken after the permissions are set, so that only the patch lies between the two looks.
    const auto before = look();
    EXPECT_EQ(patch_disc::apply(gdi, folder / "out", release().package, identity()), folder / "out" / "disc.gdi");
    EXPECT_EQ(look(), before);
    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"out", "source"}));
}

}  // namespace
