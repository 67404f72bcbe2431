#include "core/digest.hpp"
#include "fixtures.hpp"
#include "gdi_image/descriptor.hpp"
#include "image_view.hpp"
#include "platform/file_system.hpp"
#include "test_kit/system.hpp"

namespace {

using namespace fixtures;

constexpr const char* WRONG_EXTENSION =
    "Select the English Final archive or its .cdi, or the supported DCHQ Final English .gdi, a .chd made "
    "from it, or the .zip or .7z it came in.";

std::string verified() {
    return "Verified: " + release().manifest["product"].get<std::string>();
}

TEST(Validate, ProvesTheReleaseAndBuildsThePatchedExecutable) {
    Recorder recorder;
    const auto result = patch_disc::validate(release().gdi, release().package, identity(), recorder.callback());
    EXPECT_EQ(recorder.events,
              (std::vector<Event>{
                  {CHECKING[0], 0.0}, {CHECKING[1], 100.0 / 3}, {CHECKING[2], 200.0 / 3}, {verified(), 100.0}}));
    EXPECT_EQ(result.manifest.product(), release().manifest["product"]);
    EXPECT_EQ(core::sha256_hex(result.executable), release().manifest["output_sha256"]);
}

TEST(Validate, TheDescriptorGivesTheDiscLayout) {
    const auto view = patch_disc::open_image_view(release().gdi, nullptr);
    const patch_disc::DiscLayout disc = view->disc(nullptr);
    EXPECT_EQ(disc.kind, patch_disc::DiscKind::track_list);
    EXPECT_EQ(disc.tracks, (std::vector<patch_disc::DiscTrack>{{1, 0, 4, 2352, "track01.bin"},
                                                               {2, 450, 0, 2352, "track02.raw"},
                                                               {3, 45000, 4, 2048, "track03.bin"}}));
}

TEST(Validate, FindsTracksBesideTheDescriptorWhateverItsNameOrLink) {
    test_kit::ScratchFolder folder;
    // Capitals in the extension.
    const fs::path copy = copy_gdi(folder / "copy");
    fs::rename(copy, folder / "copy" / "DISC.GDI");
    EXPECT_NO_THROW(patch_disc::validate(folder / "copy" / "DISC.GDI", release().package, identity()));
    // A link elsewhere: the tracks are looked for beside its target, not beside the link.
    fs::create_directory(folder / "links");
    // Without links (Wine makes none; Windows only for some users) this case is left out.
    if (!test_kit::make_file_link(release().gdi, folder / "links" / "chosen.gdi")) return;
    EXPECT_NO_THROW(patch_disc::validate(folder / "links" / "chosen.gdi", release().package, identity()));
}

TEST(Validate, ManifestFormatAndExtensionAreTestedInOrder) {
    test_kit::ScratchFolder folder;
    const fs::path missing_package = folder / "no-package";
    const std::string manifest_missing = "Cannot open " + (missing_package / "manifest.json").string() + ": " +
                                         test_kit::missing_reason(missing_package / "manifest.json") + ".";
    // The manifest is read before the extension is looked at, even for an image that does not exist.
    EXPECT_EQ(failure_of([&] { patch_disc::validate(folder / "game.iso", missing_package, identity()); }),
              manifest_missing);
    EXPECT_EQ(failure_of([&] { patch_disc::validate(folder / "game.iso", release().package, identity()); }),
              WRONG_EXTENSION);
    for (const char* name : {".gdi", "gdi", "disc.gdi.iso", "disc."})
        EXPECT_EQ(failure_of([&] { patch_disc::validate(folder / name, release().package, identity()); }),
                  WRONG_EXTENSION)
            << name;
    // Windows drops a name's final spaces, so there "disc.gdi " is disc.gdi itself, which is missing here.
    const std::string spaced =
        failure_of([&] { patch_disc::validate(folder / "disc.gdi ", release().package, identity()); });
    if (platform::absolute_path(folder / "disc.gdi ", "open").filename() == "disc.gdi")
        EXPECT_TRUE(spaced.starts_with("Cannot open ")) << spaced;
    else
        EXPECT_EQ(spaced, WRONG_EXTENSION);
    // ".CDI" in any case goes to the CDI branch, which has its own refusals.
    EXPECT_NE(failure_of([&] { patch_disc::validate(folder / "game.CdI", release().package, identity()); }),
              WRONG_EXTENSION);

    const fs::path format2 = package_with(folder / "format2", [](core::Json& m) { m["format"] = 2; });
    EXPECT_EQ(failure_of([&] { patch_disc::validate(release().gdi, format2, identity()); }),
              "Unsupported patch format.");
    EXPECT_EQ(failure_of([&] { patch_disc::validate(folder / "game.iso", format2, identity()); }),
              "Unsupported patch format.");
}

TEST(Validate, CancelFlagIsTestedFirstAndWhileHashing) {
    test_kit::ScratchFolder folder;
    core::CancelFlag cancel;
    cancel.set();
    // Cancelled before the (missing) manifest would have been read.
    EXPECT_EQ(failure_of([&] { patch_disc::validate(release().gdi, folder / "no-package", identity(), {}, &cancel); }),
              core::CancelledError::MESSAGE);

    // The start, one block of track 1, then the first block of track 2.
    TrippingCancel during_track2(3);
    Recorder recorder;
    EXPECT_EQ(failure_of([&] {
                  patch_disc::validate(release().gdi, release().package, identity(), recorder.callback(),
                                       &during_track2);
              }),
              core::CancelledError::MESSAGE);
    EXPECT_EQ(recorder.events.back().message, CHECKING[1]);

    // Every test of a whole check: the start and one per block hashed.
    TrippingCancel never(1'000'000);
    patch_disc::validate(release().gdi, release().package, identity(), {}, &never);
    long blocks = 1;
    for (const auto& track : release().manifest["tracks"])
        blocks += long(core::blocks_for(track["size"], core::BLOCK_SIZE));
    EXPECT_EQ(never.tests(), blocks);
}

TEST(Validate, RefusesTracksThatDifferFromTheManifest) {
    test_kit::ScratchFolder folder;
    const fs::path gdi = copy_gdi(folder / "gdi");

    // One byte too long: refused by its size, never hashed.
    {
        platform::File track(gdi.parent_path() / "track02.raw", platform::File::Mode::read_write);
        track.write_at(track.size(), core::Bytes{0});
    }
    TrippingCancel counter(1'000'000);
    EXPECT_EQ(failure_of([&] { patch_disc::validate(gdi, release().package, identity(), {}, &counter); }), damaged(2));
    const long track1_blocks = long(core::blocks_for(release().manifest["tracks"][0]["size"], core::BLOCK_SIZE));
    EXPECT_EQ(counter.tests(), 1 + track1_blocks);

    // The right files in another order fail at the first position.
    platform::write_text_file(
        gdi, "3\n1 0 4 2352 track02.raw 0\n2 450 0 2352 track01.bin 0\n3 45000 4 2048 track03.bin 0\n");
    EXPECT_EQ(failure_of([&] { patch_disc::validate(gdi, release().package, identity()); }), damaged(1));

    // A track number beyond 64 bits is a number like any other, and not the expected one.
    platform::write_text_file(gdi,
                              "3\n1 0 4 2352 track01.bin 0\n18446744073709551618 450 0 2352 track02.raw 0\n"
                              "3 45000 4 2048 track03.bin 0\n");
    EXPECT_EQ(failure_of([&] { patch_disc::validate(gdi, release().package, identity()); }), damaged(2));

    // A descriptor far larger than three lines is not read into memory.
    platform::write_text_file(gdi,
                              "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n3 45000 4 2048 track03.bin 0" +
                                  std::string(65'536, ' ') + "\n");
    EXPECT_EQ(failure_of([&] { patch_disc::validate(gdi, release().package, identity()); }),
              gdi_image::UNSUPPORTED_GDI);

    // A missing track file fails at the size test, naming the file.
    platform::write_text_file(gdi,
                              "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 gone.raw 0\n3 45000 4 2048 track03.bin 0\n");
    EXPECT_EQ(failure_of([&] { patch_disc::validate(gdi, release().package, identity()); }),
              "Cannot read " + (gdi.parent_path() / "gone.raw").string() + ": " +
                  test_kit::missing_reason(gdi.parent_path() / "gone.raw") + ".");

    // Each field of the record is compared.
    for (const char* key : {"number", "lba", "control", "sector"}) {
        const fs::path package = package_with(folder / (std::string("field-") + key), [&](core::Json& m) {
            m["tracks"][2][key] = m["tracks"][2][key].get<int>() + 1;
        });
        EXPECT_EQ(failure_of([&] { patch_disc::validate(release().gdi, package, identity()); }), damaged(3)) << key;
    }
    const fs::path two_tracks = package_with(folder / "two", [](core::Json& m) { m["tracks"].erase(2); });
    EXPECT_EQ(failure_of([&] { patch_disc::validate(release().gdi, two_tracks, identity()); }),
              "Unsupported track layout.");
}

TEST(Validate, RefusesDamagedPatchDataAndExecutablesOutsideTheTrack) {
    test_kit::ScratchFolder folder;
    const fs::path damaged_blob = package_with(folder / "blob", [](core::Json&) {});
    {
        platform::File append(damaged_blob / core::APPEND_FILE, platform::File::Mode::read_write);
        append.write_at(1000, core::Bytes{0x5a, 0xa5});
    }
    EXPECT_EQ(failure_of([&] { patch_disc::validate(release().gdi, damaged_blob, identity()); }),
              "Damaged patch data.");

    // Positions before the track, past its end, and a size that no track can hold
    // read what there is and are refused by the executable's own test.
    const std::pair<const char*, std::function<void(core::Json&)>> cases[] = {
        {"before the track", [](core::Json& m) { m["original_lba"] = 44999; }},
        {"far before the track", [](core::Json& m) { m["original_lba"] = INT64_MIN; }},
        {"past the end", [](core::Json& m) { m["original_lba"] = 4'000'000'000'000LL; }},
        {"huge size", [](core::Json& m) { m["executable_size"] = 1'000'000'000'000'000LL; }},
        {"one sector late", [](core::Json& m) { m["original_lba"] = m["original_lba"].get<int>() + 1; }},
    };
    int i = 0;
    for (const auto& [what, change] : cases) {
        const fs::path package = package_with(folder / std::to_string(i++), change);
        EXPECT_EQ(failure_of([&] { patch_disc::validate(release().gdi, package, identity()); }),
                  "Unsupported or already patched executable.")
            << what;
    }
}

}  // namespace
