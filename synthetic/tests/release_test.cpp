/*
 * Checks a generated release against the build's constants, against its own manifest and against a
 * second run of the generator. Tests that only read take the shared release, which is written once
 * and must not be changed. Tests that need other options write their own into a scratch folder,
 * which goes away with the test. Files are read back through the core, disc and archive readers,
 * so the generator is checked by code other than its own.
 */
#include "synthetic/release.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "build_settings/build_settings.hpp"
#include "cdi_image/disc.hpp"
#include "core/digest.hpp"
#include "core/package.hpp"
#include "disc_archive/archive.hpp"
#include "platform/file.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SyntheticRelease, DefaultsOfTheBuildAreTheGeneratorsIdentity) {
    const auto& release = synthetic::shared_release();
    EXPECT_EQ(release.supported_sha256, build_settings::SYNTHETIC_SUPPORTED_SHA256);
    EXPECT_EQ(release.service_address, build_settings::SYNTHETIC_SERVICE_ADDRESS);
    EXPECT_EQ(core::read_connection_text(release.package).find(build_settings::SYNTHETIC_SERVICE_ADDRESS) !=
                  std::string::npos,
              true);
}

TEST(SyntheticRelease, CdiImageIsTheBuildsDefaultSourceAndCarriesTheOriginal) {
    const auto& release = synthetic::shared_release(true);
    EXPECT_EQ(release.source_sha256, build_settings::SYNTHETIC_SOURCE_SHA256);
    EXPECT_EQ(release.cdi.filename(), "Duded Ozezo (English Final ver.).cdi");
    EXPECT_EQ(platform::file_size(release.cdi), cdi_image::SOURCE_SIZE);
    // The executable is read back out of the image, so this covers the image's layout as well as
    // its content.
    EXPECT_EQ(cdi_image::executable(release.cdi), platform::read_file(release.original));
}

TEST(SyntheticRelease, PackageHoldsTogether) {
    const auto& release = synthetic::shared_release();
    const core::Json manifest =
        core::parse_json(platform::read_text_file(release.package / core::MANIFEST_FILE), "manifest.json");
    EXPECT_EQ(manifest, release.manifest);
    const core::Bytes original = platform::read_file(release.original);
    const core::Bytes append = core::read_append(release.package);
    EXPECT_EQ(append.size(), synthetic::APPEND_SIZE);
    const core::Bytes patched = core::patch_executable(original, manifest, append);
    // Patching may change bytes in place, but the file grows by exactly the append.
    EXPECT_EQ(patched.size(), original.size() + append.size());

    // Track 3 carries the original at the manifest's LBA, and every track matches.
    const auto& tracks = manifest["tracks"];
    // An assertion rather than an expectation: the loop below indexes three tracks and must not
    // run with fewer.
    ASSERT_EQ(tracks.size(), 3u);
    const char* names[] = {"track01.bin", "track02.raw", "track03.bin"};
    for (int i = 0; i < 3; ++i) {
        const fs::path track = release.gdi.parent_path() / names[i];
        EXPECT_EQ(platform::file_size(track), tracks[i]["size"].get<std::uint64_t>());
        EXPECT_EQ(core::digest(track), tracks[i]["sha256"].get<std::string>());
    }
    const core::Bytes track3 = platform::read_file(release.gdi.parent_path() / "track03.bin");
    // Turns a sector number into a byte offset within track03.bin: an `original_lba` of 45010
    // gives 10 * 2048 = 20480. The subtraction is done in int before the cast, so the LBA must be
    // at least 45000.
    const std::size_t at = std::size_t(manifest["original_lba"].get<int>() - 45000) * 2048;
    EXPECT_TRUE(std::equal(original.begin(), original.end(), track3.begin() + at));
}

TEST(SyntheticRelease, SameSeedSameBytesOtherSeedOtherIdentity) {
    test_kit::ScratchFolder other;
    synthetic::Options options;
    options.seed = 7;
    options.service_address = "198.51.100.7";
    const auto written = synthetic::write_release(other.path(), options);
    EXPECT_NE(written.supported_sha256, synthetic::shared_release().supported_sha256);
    EXPECT_EQ(synthetic::original_executable(7), platform::read_file(written.original));
    // Ties the reported identity to the executable's bytes: it is their SHA-256, not a separately
    // kept value.
    EXPECT_EQ(core::sha256_hex(synthetic::original_executable(7)), written.supported_sha256);
}

TEST(SyntheticRelease, ArchivesHoldTheGdiFolderAndAreTheSameBytesEachTime) {
    test_kit::ScratchFolder folder;
    synthetic::Options options;
    options.with_archives = true;
    const auto written = synthetic::write_release(folder / "release", options);
    // A set, since a directory is listed in no fixed order; a stray extra file would also make the
    // comparison fail.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(written.archives)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"Duded Ozezo (DCHQ Final English).zip", "Duded Ozezo (DCHQ Final English).7z"}));

    for (const auto format : {synthetic::ArchiveFormat::zip, synthetic::ArchiveFormat::seven_zip}) {
        // Does nothing on the second pass, when the folder is already there.
        fs::create_directories(folder / "again");
        const fs::path again = synthetic::write_gdi_archive(written, folder / "again", format);
        // Both writes give an archive the same file name for the same format, so the name of the
        // new one finds its counterpart from `write_release`.
        const fs::path first = written.archives / again.filename();
        EXPECT_EQ(core::digest(again), core::digest(first)) << again;
        std::map<std::string, std::uint64_t> listed;
        const disc_archive::Archive archive(first);
        for (const auto& member : archive.members())
            if (member.kind == disc_archive::MemberKind::file) listed[member.name] = member.size.value_or(0);
        // Built from the files on disk, while `listed` comes from the archive. Folders are left
        // out of both, and maps compare without regard to member order. A member whose size the
        // archive does not state counts as 0, which matches only an empty file.
        std::map<std::string, std::uint64_t> expected;
        for (const auto& member : synthetic::gdi_members(written))
            if (member.kind == synthetic::ArchiveMember::Kind::file)
                expected[member.name] = platform::file_size(member.source);
        EXPECT_EQ(listed, expected) << again;
    }
}

}  // namespace
