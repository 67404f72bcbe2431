// What tests need from the system beyond the core's own seam: links, the
// system's wording of a missing file, who may use a folder, and starting a
// program. Each is made with the system's own calls, so that a test compares
// the core with the system rather than with itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_kit {

// Make `link` a symbolic link to the file or folder `target`. False when this
// system makes no links for this user: Windows lets only administrators and
// developer mode make them, and Wine answers success yet makes none. Other
// failures throw std::runtime_error with the system's text.
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

// The system's own text for opening `path`, which does not exist, as the
// core's sentences end: "No such file or directory" on Linux.
std::string missing_reason(const std::filesystem::path& path);

// True when no one but the folder's owner (and, on Windows, the system
// itself) is granted any access to `folder`.
bool owner_only(const std::filesystem::path& folder);

// True when a file browser hides `path` by default: on Windows its hidden
// attribute, elsewhere a name that begins with a period.
bool hidden(const std::filesystem::path& path);

// True when this Windows program runs under Wine, which keeps no access lists
// (it maps them to Unix modes) and cannot name a handle's path past 260
// characters: rows that need Windows itself are left to a real Windows run.
bool under_wine();

}  // namespace test_kit
