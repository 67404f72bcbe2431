// The few operations whose form differs between operating systems.
#pragma once

#include <cstdint>
#include <filesystem>

namespace core {

// Renames the folder `from` to `to` and never replaces anything at `to`:
// returns false, changing nothing, when something already exists there.
// Other failures raise a Failure with the system's text.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Full path of the running program file, symbolic links resolved.
std::filesystem::path running_program_path();

// Free bytes available to this user on the volume holding `folder`.
std::uint64_t free_space(const std::filesystem::path& folder);

}  // namespace core
