// The few operations whose form differs between operating systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// Renames the folder `from` to `to` and never replaces anything at `to`:
// returns false, changing nothing, when something already exists there.
// Other failures raise a Failure with the system's text. On Windows a rename
// that another program's open handle blocks for a moment (antivirus, the
// search indexer) is tried again for a short while first.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates a new folder in `parent` named `prefix` plus a unique random suffix,
// with access for its owner only, and returns its path. Fails with the system's text.
std::filesystem::path create_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// Creates the folder `folder` with access for its owner only: returns false,
// changing nothing, when something already exists there. Other failures raise
// a Failure with the system's text.
bool create_private_folder_at(const std::filesystem::path& folder);

// Marks a file or folder that the program keeps for itself as hidden from
// the user's file browser. POSIX has no such mark: there a leading period in
// the name does it. Fails with the system's text.
void hide_entry(const std::filesystem::path& path);

// Gives the folder `folder` and everything in it the permissions that new
// entries of its parent folder get, in place of those it was created with
// (Windows: access lists inherited from the parent, none of their own). On
// POSIX, where permissions are fixed at creation, there is nothing to do.
// Fails with the system's text.
void inherit_parent_permissions(const std::filesystem::path& folder);

// Hands a folder's entries (names created, renamed or removed in it) to
// storage, so that they survive a crash. Fails with the system's text.
void sync_folder(const std::filesystem::path& folder);

// What is at `path` itself, a symbolic link (or, on Windows, a junction or
// other reparse point) not followed. Fails with the system's text when it
// cannot be told, other than because nothing is there.
enum class EntryKind { none, link, folder, other };
EntryKind entry_at(const std::filesystem::path& path);

// The absolute form of `path` against the working folder, links not followed,
// "." and ".." resolved. Fails with the system's text naming `path` (`action`).
std::filesystem::path absolute_path(const std::filesystem::path& path, const char* action);

// The absolute form of `path`, with the symbolic links of as much of it as
// exists resolved. Fails with the system's text naming `path` ("Cannot open").
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Full path of the running program file, symbolic links resolved.
std::filesystem::path running_program_path();

// Free bytes available to this user on the volume holding `folder`.
std::uint64_t free_space(const std::filesystem::path& folder);

}  // namespace platform
