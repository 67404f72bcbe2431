// What tests of Windows programs need from its access lists; built and used on Windows only.
#pragma once

#include <filesystem>
#include <string>

namespace test_kit {

// Gives `folder` its own access list, cut off from its parent's: full
// control for the current user and read access for everyone, both passed on
// to everything made inside it.
void open_to_everyone_for_reading(const std::filesystem::path& folder);

// True when `path`'s access list takes what its parent passes on (it is not
// protected from inheritance) and holds an entry inherited from it that lets
// everyone read.
bool inherits_everyone_reading(const std::filesystem::path& path);

// `path`'s access list in the system's text form (SDDL), for a failure's message.
std::string access_list_text(const std::filesystem::path& path);

}  // namespace test_kit
