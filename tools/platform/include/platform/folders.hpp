// Folders made, listed and removed by the program itself, never through the
// C++ library's own walks: on Windows those fail past 260 characters (a long
// folder's listing has been seen to fall back to the current folder, and a
// removal to spin on it for ever).
#pragma once

#include <filesystem>
#include <vector>

#include "platform/file_system.hpp"

namespace platform {

// Creates the folder `folder` with the permissions any new folder gets there:
// returns false, changing nothing, when something already exists at it.
// Other failures raise a Failure with the system's text.
bool create_folder(const std::filesystem::path& folder);

// True when `path` is a folder, or a link to one.
bool is_folder(const std::filesystem::path& path);

// One entry of a folder: its name and what it is itself (links not followed).
struct FolderEntry {
    std::filesystem::path name;
    EntryKind kind;
};

// The entries of `folder`, in no particular order, without "." and "..".
// Fails with the system's text.
std::vector<FolderEntry> folder_entries(const std::filesystem::path& folder);

// Removes the file, link or empty folder at `path`: false when nothing is
// there. A link is removed itself, never its target. Fails with the system's text.
bool remove_entry(const std::filesystem::path& path);

// Removes `path` with everything in it, each entry once: links are removed,
// never followed. Stops at the first entry that cannot be removed with a
// Failure naming it; false when nothing is at `path`.
bool remove_tree(const std::filesystem::path& path);

}  // namespace platform
