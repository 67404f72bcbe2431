// Folders made, listed and removed through the core, on names that need more
// than ASCII and on paths past 260 characters.
#include "core/folders.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/path_text.hpp"
#include "test_kit/system.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::EntryKind;

std::map<std::string, EntryKind> listed(const fs::path& folder) {
    std::map<std::string, EntryKind> entries;
    for (const core::FolderEntry& entry : core::folder_entries(folder)) entries[entry.name.string()] = entry.kind;
    return entries;
}

TEST(Folders, MadeListedAndRemovedPastTheOldPathLimit) {
    const test_kit::ScratchFolder scratch;
    const fs::path top = scratch.path() / core::utf8_path("Zoë Jeux");
    fs::path deep = top;
    ASSERT_TRUE(core::create_folder(deep));
    EXPECT_FALSE(core::create_folder(deep));
    while (deep.native().size() <= 300)
        ASSERT_TRUE(core::create_folder(deep /= core::utf8_path(std::string(50, 'o') + "zé")));
    EXPECT_TRUE(core::is_folder(deep));
    core::write_text_file(deep / core::utf8_path("piste é.bin"), "x");
    ASSERT_TRUE(core::create_folder(deep / "inner"));
    core::write_text_file(deep / "inner" / "file", "y");
    EXPECT_EQ(listed(deep),
              (std::map<std::string, EntryKind>{{"piste é.bin", EntryKind::other}, {"inner", EntryKind::folder}}));
    // Written with a final separator, as the system names its temporary folder.
    EXPECT_EQ(listed(deep / ""), listed(deep));
    EXPECT_FALSE(core::is_folder(deep / core::utf8_path("piste é.bin")));

    EXPECT_TRUE(core::remove_entry(deep / core::utf8_path("piste é.bin")));
    EXPECT_FALSE(core::remove_entry(deep / core::utf8_path("piste é.bin")));
    EXPECT_TRUE(core::remove_tree(top));
    EXPECT_FALSE(core::remove_tree(top));
    EXPECT_TRUE(listed(scratch.path()).empty());
}

TEST(Folders, ARemovalNeverFollowsALink) {
    const test_kit::ScratchFolder scratch;
    const fs::path kept = scratch.path() / "kept";
    ASSERT_TRUE(core::create_folder(kept));
    core::write_text_file(kept / "file", "stays");
    const fs::path tree = scratch.path() / "tree";
    ASSERT_TRUE(core::create_folder(tree));
    // Without links (Wine makes none; Windows only for some users) this case is left out.
    if (!test_kit::make_folder_link(kept, tree / "link")) GTEST_SKIP() << "this system makes no links";
    EXPECT_EQ(listed(tree), (std::map<std::string, EntryKind>{{"link", EntryKind::link}}));
    EXPECT_TRUE(core::remove_tree(tree));
    EXPECT_EQ(core::read_text_file(kept / "file"), "stays");
}

}  // namespace
