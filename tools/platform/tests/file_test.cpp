// The file layer and the platform operations, on names that need more than
// ASCII; what they promise is the same on every system.
#include "platform/file.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <functional>
#include <string>

#include "core/bytes.hpp"
#include "core/failure.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/host_text.hpp"
#include "platform/path_text.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"

namespace {

namespace fs = std::filesystem;

using test_kit::failure_of;

// Looks at the text's own memory without a copy, so the text must outlive the view, as a string
// literal does.
core::ByteView bytes(std::string_view text) {
    return core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// One file goes through creation, whole reads, access at offsets and locking; each step relies on
// the content the steps before it left.
TEST(File, WritesReadsAndLocksUnderANonAsciiName) {
    const test_kit::ScratchFolder scratch;
    const fs::path folder = scratch.path() / platform::utf8_path("Zoë Jeux");
    fs::create_directory(folder);
    const fs::path path = folder / platform::utf8_path("Ozézo (copie).bin");

    platform::write_text_file(path, "0123456789", platform::File::Mode::create_new, platform::Durability::on_storage);
    EXPECT_EQ(platform::read_text_file(path), "0123456789");
    EXPECT_EQ(platform::file_size(path), 10u);
    // The name is taken by now, so create_new has to fail and leave the ten bytes that the steps
    // below count on.
    EXPECT_NE(failure_of([&] { platform::write_text_file(path, "again", platform::File::Mode::create_new); }), "");

    platform::File first(path, platform::File::Mode::read_write);
    // Starts inside the file and runs past its end: offsets 8 and 9 are replaced and two bytes
    // added, so 0123456789 becomes 01234567abcd, 12 bytes long.
    first.write_at(8, bytes("abcd"));
    std::string middle(4, '\0');
    // Four bytes from offset 6 straddle both writes: 67 from the first, ab from the second.
    EXPECT_EQ(first.read_at(6, std::span(reinterpret_cast<std::uint8_t*>(middle.data()), middle.size())), 4u);
    EXPECT_EQ(middle, "67ab");
    // Reads at an offset leave the position of sequential reads where it was.
    std::string start(3, '\0');
    EXPECT_EQ(first.read_some(std::span(reinterpret_cast<std::uint8_t*>(start.data()), start.size())), 3u);
    EXPECT_EQ(start, "012");
    EXPECT_EQ(first.size(), 12u);

    // Both handles live in this one process, so the lock has to belong to the open file: a lock
    // held per process would let the second handle in as well.
    first.lock();
    platform::File second(path, platform::File::Mode::read);
    EXPECT_FALSE(second.try_lock()) << "another handle cannot take a held lock";
    // Closing gives the lock up without a separate unlock, and a handle opened only for reading
    // can then take it.
    first.close();
    EXPECT_TRUE(second.try_lock());
}

// A failure reads "Cannot {action} {path}: {reason}", and the action tells which operation failed:
// open, read or create. The whole text is compared where the test can work out the reason,
// otherwise only its beginning.
TEST(File, FailuresNameTheFile) {
    const test_kit::ScratchFolder scratch;
    const fs::path folder = scratch.path() / platform::utf8_path("Zoë Jeux");
    fs::create_directory(folder);
    const fs::path missing = folder / platform::utf8_path("absent é.bin");

    // The expected reason comes from the test kit because its wording differs between systems; the
    // full stop is added here.
    EXPECT_EQ(failure_of([&] { platform::File(missing, platform::File::Mode::read); }),
              "Cannot open " + missing.string() + ": " + test_kit::missing_reason(missing) + ".");
    EXPECT_TRUE(
        failure_of([&] { platform::file_size(missing); }).starts_with("Cannot read " + missing.string() + ": "));
    // The folder that should hold the file is missing and is not made on the way, so creating the
    // file fails.
    EXPECT_TRUE(failure_of([&] {
                    platform::write_text_file(folder / "absent" / "x", "");
                }).starts_with("Cannot create " + (folder / "absent" / "x").string() + ": "));
    // A folder is refused in the same words on every system.
    EXPECT_EQ(failure_of([&] { platform::File(folder, platform::File::Mode::read); }),
              platform::file_error_text("open", folder, EISDIR));
    EXPECT_TRUE(failure_of([&] { platform::sync_folder(missing); }).starts_with("Cannot open " + missing.string()));
}

// Each folder holds a file with the same name but its own text, so the text read back shows which
// folder stands under a name after each attempt.
TEST(Platform, RenameNeverReplacesAnything) {
    const test_kit::ScratchFolder scratch;
    const fs::path from = scratch.path() / platform::utf8_path("Ozézo (copie)");
    const fs::path taken = scratch.path() / platform::utf8_path("Zoë Jeux");
    fs::create_directory(from);
    fs::create_directory(taken);
    platform::write_text_file(from / "inside", "moving");
    platform::write_text_file(taken / "inside", "staying");

    // A taken name is an answer, false, and not a failure; both folders must keep their contents.
    EXPECT_FALSE(platform::rename_no_replace(from, taken));
    EXPECT_EQ(platform::read_text_file(from / "inside"), "moving");
    EXPECT_EQ(platform::read_text_file(taken / "inside"), "staying");

    const fs::path free_name = scratch.path() / platform::utf8_path("Ozézo (nouveau)");
    EXPECT_TRUE(platform::rename_no_replace(from, free_name));
    // Throws when it fails, which would end the test here; so this also checks that a folder can
    // be synced after a rename in it.
    platform::sync_folder(scratch.path());
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(platform::read_text_file(free_name / "inside"), "moving");
}

// The prefix only begins the name: two calls with the same prefix must give two different folders,
// which only their owner may enter.
TEST(Platform, PrivateFoldersAreNewAndOwnerOnly) {
    const test_kit::ScratchFolder scratch;
    const fs::path first = platform::create_private_folder(scratch.path(), "Zoë-");
    const fs::path second = platform::create_private_folder(scratch.path(), "Zoë-");
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.filename().string().starts_with("Zoë-")) << first.string();
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(test_kit::owner_only(first));
    // The parent folder must exist already, and the message names that parent, since the new
    // folder has no name worth telling yet.
    EXPECT_TRUE(failure_of([&] {
                    platform::create_private_folder(scratch.path() / "absent", "x");
                }).starts_with("Cannot create a folder in " + (scratch.path() / "absent").string() + ": "));
}

TEST(Platform, TheSystemAnswersAboutItself) {
    const test_kit::ScratchFolder scratch;
    EXPECT_GT(platform::free_space(scratch.path()), 0u);
    const fs::path program = platform::running_program_path();
    EXPECT_TRUE(program.is_absolute()) << program.string();
    // The stem drops the .exe that Windows adds. The test depends on its program being built as
    // platform_tests.
    EXPECT_EQ(program.stem().string(), "platform_tests");
    EXPECT_TRUE(fs::is_regular_file(program)) << program.string();
}

// Told without opening: a FIFO would hold an open for reading until a writer came.
TEST(File, SpecialFilesAreToldWithoutOpeningThem) {
    const test_kit::ScratchFolder scratch;
    const fs::path file = scratch.path() / platform::utf8_path("Zoë.zip");
    platform::write_text_file(file, "x");
    EXPECT_FALSE(platform::is_special_file(file));
    // A missing name is not special, so a caller learns of its absence elsewhere, while a folder
    // below does count as special.
    EXPECT_FALSE(platform::is_special_file(scratch.path() / "absent.zip"));
    EXPECT_TRUE(platform::is_special_file(scratch.path()));
#ifndef _WIN32
    // An assertion, because without the FIFO the next check would fail for a reason that has
    // nothing to do with is_special_file.
    ASSERT_EQ(::mkfifo((scratch.path() / "fifo.zip").c_str(), 0600), 0);
    EXPECT_TRUE(platform::is_special_file(scratch.path() / "fifo.zip"));
    EXPECT_TRUE(platform::is_special_file("/dev/null"));
#else
    // Windows takes NUL for a device whatever the current folder, so no file has to be made for
    // this check.
    EXPECT_TRUE(platform::is_special_file(L"NUL"));
#endif
}

// Two views of the same name: entry_at reports the link itself, while resolved_path follows it to
// the target.
TEST(Platform, LinksAreSeenAsLinksAndResolvedToTheirTargets) {
    const test_kit::ScratchFolder scratch;
    const fs::path file = scratch.path() / platform::utf8_path("Zoë.bin");
    const fs::path folder = scratch.path() / platform::utf8_path("Zoë Jeux");
    platform::write_text_file(file, "x");
    fs::create_directory(folder);

    using platform::EntryKind;
    EXPECT_EQ(platform::entry_at(file), EntryKind::other);
    EXPECT_EQ(platform::entry_at(folder), EntryKind::folder);
    EXPECT_EQ(platform::entry_at(scratch.path() / "absent"), EntryKind::none);
    // A missing parent gives the same answer as a missing entry, not a failure.
    EXPECT_EQ(platform::entry_at(scratch.path() / "absent" / "deeper"), EntryKind::none);
    // Kept as the expected value for the checks below, because the scratch folder may itself be
    // reached through a link and its path then differs from the resolved one.
    const fs::path resolved = platform::resolved_path(file);
    EXPECT_TRUE(resolved.is_absolute()) << resolved.string();
    EXPECT_EQ(platform::resolved_path(folder / ".." / platform::utf8_path("Zoë.bin")), resolved);
    // What does not exist keeps its names under the resolved folder that holds it.
    EXPECT_EQ(platform::resolved_path(folder / "absent" / "x"), platform::resolved_path(folder) / "absent" / "x");

    // The checks above need no links, so they run before the test may be skipped here.
    if (!test_kit::make_file_link(file, scratch.path() / "link") ||
        !test_kit::make_file_link(scratch.path() / "nowhere", scratch.path() / "dangling"))
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    EXPECT_EQ(platform::entry_at(scratch.path() / "link"), EntryKind::link);
    // The target does not exist, yet the answer is link and not none: a name held by a dangling
    // link is still taken.
    EXPECT_EQ(platform::entry_at(scratch.path() / "dangling"), EntryKind::link);
    EXPECT_EQ(platform::resolved_path(scratch.path() / "link"), resolved);
}

// ASCII must come back byte for byte: \r\n is not shortened to \n, and empty text stays empty.
TEST(HostText, AsciiReadsTheSameEverywhere) {
    EXPECT_EQ(platform::host_text_to_utf8("{\"format\": 1}\r\n", "manifest.json"), "{\"format\": 1}\r\n");
    EXPECT_EQ(platform::host_text_to_utf8("", "manifest.json"), "");
}

// Opening with read_own fails on a link, while take_abandoned answers false for one instead of
// throwing.
TEST(FileLock, ALinkIsNeverTakenForAMark) {
    const test_kit::ScratchFolder scratch;
    const fs::path mark = scratch.path() / platform::utf8_path("marqué");
    { const platform::FileLock held = platform::FileLock::create(mark, "mark"); }
    // The lock above ended with its scope, so nothing holds the mark and taking it has to succeed.
    // Without this check, a function that always refused would pass the one on the link.
    EXPECT_TRUE(platform::FileLock::take_abandoned(mark, "mark"));
    const fs::path link = scratch.path() / "link";
    if (!test_kit::make_file_link(mark, link)) GTEST_SKIP() << "this system makes no symbolic links for this user";
    EXPECT_TRUE(failure_of([&] { platform::File(link, platform::File::Mode::read_own); }).starts_with("Cannot open "));
    EXPECT_FALSE(platform::FileLock::take_abandoned(link, "mark"));
}

}  // namespace
