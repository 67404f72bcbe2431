// Reading archives that libarchive's writer made (and three that 7-Zip made
// with a password): the member list, extraction, and every refusal.
#include "disc_archive/archive.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "disc_archive/refusals.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "synthetic/archive.hpp"
#include "synthetic/release.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

namespace fs = std::filesystem;
using disc_archive::Archive;
using disc_archive::MemberKind;
using synthetic::ArchiveFormat;
using synthetic::ArchiveMember;

// Makes zip and 7z archives in a scratch folder, opens them with Archive, and checks the listing,
// what extract writes, and the sentence that a refusal carries; the password test opens prepared
// fixtures instead. Constructing an Archive lists its members, and extract then takes targets that
// name members by their index in that list. Failures are caught by failure_of and compared as
// text. The loops over FORMATS hold both formats to one expectation.
constexpr ArchiveFormat FORMATS[] = {ArchiveFormat::zip, ArchiveFormat::seven_zip};
const char* extension(ArchiveFormat format) {
    return format == ArchiveFormat::zip ? ".zip" : ".7z";
}

// Bytes that no compressor shrinks much, so that a member spans several blocks of the archive too.
std::string noise(std::size_t size, std::uint32_t seed) {
    // Each byte is the top eight bits of a 32-bit state that is multiplied and added to once a
    // byte, wrapping as unsigned arithmetic does. The same size and seed give the same bytes on
    // every run, so a test can call this again for the expected content. The low bits are left out
    // because in such a generator they repeat after short periods.
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        c = char(seed >> 24);
    }
    return bytes;
}

// Hands the path back so that a test can make an archive and name it in one expression. The last
// test calls this twice on one path to put another archive in the first one's place.
fs::path write(const fs::path& path, ArchiveFormat format, const std::vector<ArchiveMember>& members) {
    synthetic::write_archive(path, format, members);
    return path;
}

using test_kit::failure_of;

using test_kit::TrippingCancel;

TEST(Archive, ListsEveryMemberWithoutExtracting) {
    test_kit::ScratchFolder folder;
    const std::string noisy_name = "Duded Ozezo/tr\u00e1ck \u00b7 01.bin";
    for (const ArchiveFormat format : FORMATS) {
        const fs::path path =
            write(folder / (std::string("list") + extension(format)), format,
                  {ArchiveMember::folder("Duded Ozezo"), ArchiveMember::text("Duded Ozezo/disc.gdi", "3\n"),
                   ArchiveMember::text(noisy_name, noise(3000, 1)),
                   ArchiveMember::symlink("Duded Ozezo/link", "../elsewhere"), ArchiveMember::text("empty", "")});
        const Archive archive(path);
        // Paths as the rules see them (a zip spells a folder with a final "/"), whatever the archive's order.
        std::map<std::vector<std::string>, std::pair<MemberKind, std::uint64_t>> listed;
        // Stays 0 if the noisy member's name comes back altered; the map comparison below then
        // fails as well, since its keys are made from the same names.
        std::size_t noisy = 0;
        for (std::size_t i = 0; i < archive.members().size(); ++i) {
            const disc_archive::Member& member = archive.members()[i];
            EXPECT_FALSE(member.encrypted);
            // A size that the archive does not state becomes the largest 64-bit value, which no
            // expected entry has, so it cannot pass for an empty member.
            listed[disc_archive::member_path(member.name).value()] = {member.kind, member.size.value_or(~0ull)};
            if (member.name == noisy_name) noisy = i;
        }
        const decltype(listed) expected = {{{"Duded Ozezo"}, {MemberKind::folder, 0}},
                                           {{"Duded Ozezo", "disc.gdi"}, {MemberKind::file, 2}},
                                           {{"Duded Ozezo", "tr\u00e1ck \u00b7 01.bin"}, {MemberKind::file, 3000}},
                                           {{"Duded Ozezo", "link"}, {MemberKind::link, 0}},
                                           {{"empty"}, {MemberKind::file, 0}}};
        EXPECT_EQ(listed, expected) << extension(format);
        EXPECT_TRUE(archive.read(noisy) == noise(3000, 1)) << extension(format);
    }
}

TEST(Archive, ExtractsTheTargetsInOnePassHashingWhatItWrites) {
    test_kit::ScratchFolder folder;
    const std::string first = noise(2'500'000, 2);
    const std::string skipped = noise(1'500'000, 3);
    const std::string last = noise(70'000, 4);
    for (const ArchiveFormat format : FORMATS) {
        const fs::path path =
            write(folder / (std::string("three") + extension(format)), format,
                  {ArchiveMember::text("first.bin", first), ArchiveMember::text("skipped.bin", skipped),
                   ArchiveMember::text("last.bin", last)});
        // A folder for each format, so that the count of its entries below sees this round's
        // output only.
        const fs::path out = folder / (std::string("out") + extension(format));
        fs::create_directory(out);
        // Targets in another order than the archive's: the digests follow the targets.
        const disc_archive::Target targets[] = {{2, out / "b", "last"}, {0, out / "a", "first"}};
        std::vector<std::pair<std::string, double>> events;
        const auto digests = Archive(path).extract(targets, [&](const std::string& message, double percent) {
            events.push_back({message, percent});
        });
        EXPECT_EQ(digests, (std::vector<std::string>{core::sha256_hex(core::bytes_of(last)),
                                                     core::sha256_hex(core::bytes_of(first))}));
        EXPECT_EQ(platform::read_text_file(out / "a"), first);
        EXPECT_EQ(platform::read_text_file(out / "b"), last);
        // Two entries, a and b: skipped.bin was not written, and no other file was left beside
        // them.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

        // Whole percents of both targets' bytes, rising, each target announced as it starts.
        ASSERT_FALSE(events.empty());
        // Progress follows the archive's order, not the targets': member 0 is announced first
        // although it is the second target.
        EXPECT_EQ(events.front(), (std::pair<std::string, double>{"first", 0}));
        // The two targets hold 2,570,000 bytes together, so "first" ends near 97 percent and
        // "last" covers the rest. The 1,500,000 bytes passed over between them are no part of the
        // total.
        EXPECT_EQ(events.back(), (std::pair<std::string, double>{"last", 100}));
        // One event for each whole percent from 0 to 100 makes 101, and the announcements of the
        // two targets make 103.
        EXPECT_LE(events.size(), 103u);
        std::set<std::string> messages;
        // Begins at the second event, so "first" enters the set only if progress was also reported
        // after its announcement.
        for (std::size_t i = 1; i < events.size(); ++i) {
            EXPECT_GE(events[i].second, events[i - 1].second);
            messages.insert(events[i].first);
        }
        EXPECT_EQ(messages, (std::set<std::string>{"first", "last"}));
    }
}

TEST(Archive, CancelReachesTheMembersPassedOverInA7zBlock) {
    test_kit::ScratchFolder folder;
    // In a 7z archive the members before the target share its compressed block.
    const fs::path path =
        write(folder / "solid.7z", ArchiveFormat::seven_zip,
              {ArchiveMember::text("before.bin", noise(3'000'000, 5)), ArchiveMember::text("target.bin", "x")});
    // Listed without a cancel flag, so that the tests made while opening do not use up the count
    // of three below.
    const Archive archive(path);
    const disc_archive::Target target[] = {{1, folder / "target.bin", "target"}};
    // The first test is the first member's header, the next ones its blocks.
    TrippingCancel cancel(3);
    // The empty callback asks for no progress. The noise in before.bin is long enough for the
    // third test to fall inside it, before the target's turn comes, so nothing may exist under the
    // target's name afterwards.
    EXPECT_EQ(failure_of([&] { archive.extract(target, {}, &cancel); }), core::CancelledError::MESSAGE);
    EXPECT_FALSE(fs::exists(folder / "target.bin"));
}

TEST(Archive, PasswordProtectedArchivesAreRefused) {
    // Made once with 7-Zip: `7zz a -pSECRET [-tzip | -mhe=on]` over a one-byte disc.cdi.
    const fs::path fixtures = platform::utf8_path(DISC_ARCHIVE_FIXTURES);
    const std::string_view extensions[] = {".cdi"};
    // Where the names are encrypted too, the member list itself cannot be read; the other two can
    // be listed. The refusal may therefore come from the constructor or from choose_image, so both
    // are inside the call, and one sentence is expected of all three.
    for (const char* name : {"password-protected.zip", "password-protected.7z", "password-protected-names.7z"})
        EXPECT_EQ(failure_of([&] { disc_archive::choose_image(Archive(fixtures / name).members(), extensions); }),
                  disc_archive::PASSWORD)
            << name;
}

TEST(Archive, DamagedArchivesAreRefusedWithTheLibrarysText) {
    test_kit::ScratchFolder folder;
    const std::string damaged = disc_archive::DAMAGED;
    // These 20 bytes are fewer than a zip end record's 22, so survey_zip finds no directory and
    // returns. The words between DAMAGED and the final period are then libarchive's own.
    platform::write_text_file(folder / "text.zip", "This is no archive.\n");
    EXPECT_EQ(failure_of([&] { Archive archive(folder / "text.zip"); }), damaged + "Unrecognized archive format.");

    const std::string content = noise(3'000'000, 6);
    for (const ArchiveFormat format : FORMATS) {
        const fs::path whole = write(folder / (std::string("whole") + extension(format)), format,
                                     {ArchiveMember::text("disc.cdi", content)});
        // Cut short, or one byte changed in the middle of the compressed data.
        const fs::path truncated = folder / (std::string("truncated") + extension(format));
        fs::copy_file(whole, truncated);
        // Both formats keep their directory or header at the end, so half a file has lost it. The
        // damage may show while listing or only while unpacking, which is why the call below holds
        // both.
        fs::resize_file(truncated, platform::file_size(whole) / 2);
        const fs::path flipped = folder / (std::string("flipped") + extension(format));
        fs::copy_file(whole, flipped);
        {
            // Has a block of its own so that this File is gone before the same path is opened as
            // an archive.
            platform::File file(flipped, platform::File::Mode::read_write);
            core::Bytes byte(1);
            file.read_at(file.size() / 2, byte);
            // XOR with a nonzero value changes the byte whatever it was, where storing a fixed
            // value might not. The middle of the file is compressed noise, so the headers stay
            // whole and the damage has to be noticed while unpacking.
            byte[0] ^= 0x55;
            file.write_at(file.size() / 2, byte);
        }
        for (const fs::path& path : {truncated, flipped}) {
            const std::string message = failure_of([&] {
                const disc_archive::Target target[] = {{0, folder / "disc.cdi", ""}};
                Archive(path).extract(target);
            });
            // The library's words may differ with the format and the place of the damage, so only
            // the fixed start and the closing period are held.
            EXPECT_TRUE(message.starts_with(damaged) && message.ends_with(".")) << path << ": " << message;
            // Does nothing when no file is there; otherwise it clears the output so that each case
            // starts without one.
            fs::remove(folder / "disc.cdi");
        }
    }
}

TEST(Archive, AnArchiveChangedSinceItWasListedIsRefused) {
    test_kit::ScratchFolder folder;
    const fs::path path = folder / "release.zip";
    write(path, ArchiveFormat::zip, {ArchiveMember::text("disc.cdi", "one")});
    const Archive archive(path);
    // The member keeps its name and index but now has five bytes instead of three, so the index in
    // the target below still fits an archive that is no longer the one listed.
    write(path, ArchiveFormat::zip, {ArchiveMember::text("disc.cdi", "other")});
    const disc_archive::Target target[] = {{0, folder / "disc.cdi", ""}};
    EXPECT_EQ(failure_of([&] { archive.extract(target); }), disc_archive::CHANGED);
}

}  // namespace
