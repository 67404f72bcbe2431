// Folders made, listed and removed through the core, on names that need more
// than ASCII and on paths past 260 characters.
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/failure.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

// Sorted by name, so comparisons do not depend on the order in which a folder lists its entries. A
// name listed twice would show only once.
std::map<std::string, EntryKind> listed(const fs::path& folder) {
    std::map<std::string, EntryKind> entries;
    for (const platform::FolderEntry& entry : platform::folder_entries(folder))
        entries[entry.name.string()] = entry.kind;
    return entries;
}

// Builds a chain of folders too long for the classic 260 character limit, then lists and removes
// at its far end, where calls bound by that limit would fail.
TEST(Folders, MadeListedAndRemovedPastTheOldPathLimit) {
    const test_kit::ScratchFolder scratch;
    const fs::path top = scratch.path() / platform::utf8_path("Zoë Jeux");
    fs::path deep = top;
    ASSERT_TRUE(platform::create_folder(deep));
    EXPECT_FALSE(platform::create_folder(deep));
    // Each turn lengthens deep by a name of some fifty characters and creates it, so its parent
    // always exists. The total passes 300 while each single name stays far below the usual limit
    // of 255.
    while (deep.native().size() <= 300)
        ASSERT_TRUE(platform::create_folder(deep /= platform::utf8_path(std::string(50, 'o') + "zé")));
    EXPECT_TRUE(platform::is_folder(deep));
    platform::write_text_file(deep / platform::utf8_path("piste é.bin"), "x");
    ASSERT_TRUE(platform::create_folder(deep / "inner"));
    platform::write_text_file(deep / "inner" / "file", "y");
    // Comparing the whole map also shows that the listing stays on one level: the file within
    // inner must not appear.
    EXPECT_EQ(listed(deep),
              (std::map<std::string, EntryKind>{{"piste é.bin", EntryKind::other}, {"inner", EntryKind::folder}}));
    // Written with a final separator, as the system names its temporary folder.
    EXPECT_EQ(listed(deep / ""), listed(deep));
    EXPECT_FALSE(platform::is_folder(deep / platform::utf8_path("piste é.bin")));

    // Removal tells by its result whether there was anything to remove: true the first time, false
    // once the entry is gone. The same holds for the tree below.
    EXPECT_TRUE(platform::remove_entry(deep / platform::utf8_path("piste é.bin")));
    EXPECT_FALSE(platform::remove_entry(deep / platform::utf8_path("piste é.bin")));
    EXPECT_TRUE(platform::remove_tree(top));
    EXPECT_FALSE(platform::remove_tree(top));
    EXPECT_TRUE(listed(scratch.path()).empty());
}

// The link in the tree leads to a folder outside it; a removal that went through the link would
// delete the file kept there.
TEST(Folders, ARemovalNeverFollowsALink) {
    const test_kit::ScratchFolder scratch;
    const fs::path kept = scratch.path() / "kept";
    ASSERT_TRUE(platform::create_folder(kept));
    platform::write_text_file(kept / "file", "stays");
    const fs::path tree = scratch.path() / "tree";
    ASSERT_TRUE(platform::create_folder(tree));
    // Without links (Wine makes none; Windows only for some users) this case is left out.
    if (!test_kit::make_folder_link(kept, tree / "link")) GTEST_SKIP() << "this system makes no links";
    EXPECT_EQ(listed(tree), (std::map<std::string, EntryKind>{{"link", EntryKind::link}}));
    EXPECT_TRUE(platform::remove_tree(tree));
    EXPECT_EQ(platform::read_text_file(kept / "file"), "stays");
}

}  // namespace
