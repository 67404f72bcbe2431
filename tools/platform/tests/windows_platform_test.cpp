// Windows only: the forms in which paths reach the system, and what the
// platform operations decide when the system answers in ways that Wine
// cannot be made to (shares, virtual drives).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "console_text_windows.hpp"
#include "core/failure.hpp"
#include "long_path.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/folders.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"

namespace {

namespace fs = std::filesystem;

using test_kit::failure_of;

TEST(LongPath, EveryPathReachesTheSystemInExtendedLengthForm) {
    const struct {
        std::wstring full;
        std::wstring extended;
    } cases[] = {
        {L"C:\\Users\\Zo\u00eb\\out", L"\\\\?\\C:\\Users\\Zo\u00eb\\out"},
        {L"\\\\server\\share\\out", L"\\\\?\\UNC\\server\\share\\out"},
        {L"\\\\?\\C:\\out", L"\\\\?\\C:\\out"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        // The volume itself is no folder: its root is meant.
        {L"\\\\?\\C:", L"\\\\?\\C:\\"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::extended_length(c.full), c.extended) << fs::path(c.full).string();
    EXPECT_EQ(platform::system_path(L"C:\\a\\.\\b\\..\\c/d"), L"\\\\?\\C:\\a\\c\\d");
    EXPECT_EQ(platform::shown_path(L"\\\\?\\UNC\\server\\share\\out"), L"\\\\server\\share\\out");
    EXPECT_EQ(platform::shown_path(L"\\\\?\\C:\\out"), L"C:\\out");
}

// The system's own rewriting of a path drops a final period from every part
// and a final space from the last one; a folder such a name denotes is kept.
TEST(LongPath, NamesEndingInASpaceOrAPeriodAreKept) {
    const struct {
        std::wstring written;
        std::wstring system;
    } cases[] = {
        {L"C:\\Users\\Zo\u00eb\\Disc \\out", L"\\\\?\\C:\\Users\\Zo\u00eb\\Disc \\out"},
        {L"C:\\Users\\Disc ", L"\\\\?\\C:\\Users\\Disc "},
        {L"C:\\Users\\Disc.\\disc.gdi", L"\\\\?\\C:\\Users\\Disc.\\disc.gdi"},
        {L"\\\\server\\share\\Disc.\\x", L"\\\\?\\UNC\\server\\share\\Disc.\\x"},
        {L"C:/a//b/./c/../d/", L"\\\\?\\C:\\a\\b\\d\\"},
        {L"C:\\..\\a", L"\\\\?\\C:\\a"},
        {L"\\\\server\\share\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"C:\\", L"\\\\?\\C:\\"},
        // A device's name is the device.
        {L"NUL", L"\\\\.\\NUL"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::system_path(c.written), c.system) << fs::path(c.written).string();
    // A path relative to the working folder is made full against it.
    const fs::path working = fs::current_path();
    EXPECT_EQ(platform::system_path(L"Disc.\\x "), platform::extended_length(working.native() + L"\\Disc.\\x "));
}

TEST(LongPath, FreeSpaceOfAShareRootIsAskedWithItsSeparator) {
    EXPECT_EQ(platform::folder_query_path(L"\\\\server\\share"), L"\\\\?\\UNC\\server\\share\\");
    EXPECT_EQ(platform::folder_query_path(L"\\\\?\\UNC\\server\\share"), L"\\\\?\\UNC\\server\\share\\");
    EXPECT_EQ(platform::folder_query_path(L"C:\\"), L"\\\\?\\C:\\");
    EXPECT_EQ(platform::folder_query_path(L"\\\\?\\C:"), L"\\\\?\\C:\\");
    const test_kit::ScratchFolder scratch;
    EXPECT_GT(platform::free_space(L"\\\\?\\" + scratch.path().native()), 0u);
}

DWORD WINAPI cannot_name(HANDLE, LPWSTR, DWORD, DWORD) {
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
}
DWORD WINAPI has_more_data(HANDLE, LPWSTR, DWORD, DWORD) {
    ::SetLastError(ERROR_MORE_DATA);
    return 0;
}
DWORD WINAPI refuses_to_name(HANDLE, LPWSTR, DWORD, DWORD) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}
DWORD WINAPI names_a_share(HANDLE, LPWSTR buffer, DWORD, DWORD) {
    const std::wstring_view name = L"\\\\?\\UNC\\server\\share\\disc.gdi";
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    return DWORD(name.size());
}

// Some virtual drives answer "Incorrect function" when asked for a file's
// final path; the path it was opened by stands for it then, and nothing else.
TEST(LongPath, AFinalPathThatCannotBeHadFallsBackToTheAbsoluteOne) {
    const fs::path absolute = L"V:\\Jeux\\disc.gdi";
    EXPECT_EQ(platform::final_path(nullptr, absolute, cannot_name), absolute);
    EXPECT_TRUE(failure_of([&] {
                    platform::final_path(nullptr, absolute, refuses_to_name);
                }).starts_with("Cannot examine V:\\Jeux\\disc.gdi: "));
    EXPECT_EQ(platform::final_path(nullptr, absolute, names_a_share), fs::path(L"\\\\server\\share\\disc.gdi"));
    // Wine answers a path past its own buffer with "More data is available".
    EXPECT_EQ(platform::final_path(nullptr, absolute, has_more_data), absolute);
}

// The patch's own paths work however the player writes them.
TEST(LongPath, ExtendedLengthPathsAreTakenAsWritten) {
    const test_kit::ScratchFolder scratch;
    const fs::path written = L"\\\\?\\" + scratch.path().native();
    platform::write_text_file(written / "file", "x");
    EXPECT_EQ(platform::read_text_file(scratch.path() / "file"), "x");
    EXPECT_EQ(platform::resolved_path(written / "file"), platform::resolved_path(scratch.path() / "file"));
    EXPECT_EQ(platform::absolute_path(written / "out", "create"), written / "out");
    EXPECT_TRUE(platform::is_folder(written));
}

// A handle that another program holds on the folder, without letting it be
// moved: antivirus and the search indexer do so for a moment.
class HeldFolder {
public:
    explicit HeldFolder(const fs::path& folder)
        : handle_(::CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~HeldFolder() { release(); }
    void release() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(Platform, ARenameBlockedForAMomentIsTriedAgainThenRefused) {
    const test_kit::ScratchFolder scratch;
    const fs::path from = scratch.path() / "staged";
    ASSERT_TRUE(platform::create_folder(from));
    {
        HeldFolder holder(from);
        ASSERT_TRUE(holder.held());
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.release();
        });
        EXPECT_TRUE(platform::rename_no_replace(from, scratch.path() / "published"));
        releaser.join();
    }
    HeldFolder holder(scratch.path() / "published");
    EXPECT_TRUE(failure_of([&] {
                    platform::rename_no_replace(scratch.path() / "published", scratch.path() / "other");
                }).starts_with("Cannot rename to " + (scratch.path() / "other").string() + ": "));
}

TEST(Platform, ARemovalThatCannotFinishEndsWithASentence) {
    const test_kit::ScratchFolder scratch;
    const fs::path tree = scratch.path() / "tree";
    ASSERT_TRUE(platform::create_folder(tree));
    platform::write_text_file(tree / "held", "x");
    // Open without leave to delete.
    const HANDLE held = ::CreateFileW((tree / "held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(failure_of([&] {
                    platform::remove_tree(tree);
                }).starts_with("Cannot remove " + (tree / "held").string() + ": "));
    ::CloseHandle(held);
    EXPECT_TRUE(platform::remove_tree(tree));
}

TEST(Platform, HiddenEntriesAndFlushedFolders) {
    const test_kit::ScratchFolder scratch;
    const fs::path file = scratch.path() / "visible";
    platform::write_text_file(file, "x");
    EXPECT_FALSE(test_kit::hidden(file));
    platform::hide_entry(file);
    EXPECT_TRUE(test_kit::hidden(file));
    platform::sync_folder(scratch.path());
    EXPECT_TRUE(failure_of([&] { platform::sync_folder(file); }).starts_with("Cannot open " + file.string() + ": "));
}

// A console is written in UTF-16; what reaches the buffer in pieces that split
// a character is handed on once the character is whole, and nothing is lost.
TEST(ConsoleText, ReachesTheConsoleAsWholeCharacters) {
    EXPECT_EQ(platform::whole_characters("plain"), 5u);
    EXPECT_EQ(platform::whole_characters("Zo\xc3"), 2u);            // é's first byte alone
    EXPECT_EQ(platform::whole_characters("\xe3\x82"), 0u);          // two of ゲ's three
    EXPECT_EQ(platform::whole_characters("\xf0\x9f\x8e\xae"), 4u);  // 🎮 whole
    EXPECT_EQ(platform::whole_characters("a\xff"), 2u);             // no character starts so: handed on

    std::wstring shown;
    platform::ConsoleTextBuffer buffer([&](std::wstring_view text) { shown += text; });
    std::ostream out(&buffer);
    const std::string text = "Ozézo — ゲーム 🎮\n";
    for (const char byte : text) out << byte << std::flush;  // every character split
    EXPECT_EQ(shown, L"Oz\u00e9zo \u2014 \u30b2\u30fc\u30e0 \U0001F3AE\n");
}

}  // namespace
