/*
 * Points TMP at a given folder for the object's lifetime, then restores what was there.
 */
#include <windows.h>

#include "test_kit/temporary_folder_override.hpp"

namespace test_kit {
namespace {

constexpr const wchar_t* NAME = L"TMP";

}  // namespace

TemporaryFolderOverride::TemporaryFolderOverride(const std::filesystem::path& folder) {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = ::GetEnvironmentVariableW(NAME, value, MAX_PATH + 1);
    if (length != 0 && length <= MAX_PATH) before_.emplace(value, length);
    ::SetEnvironmentVariableW(NAME, folder.c_str());
}

// With no saved value, the null pointer deletes the variable instead of setting it.
TemporaryFolderOverride::~TemporaryFolderOverride() {
    ::SetEnvironmentVariableW(NAME, before_ ? before_->c_str() : nullptr);
}

}  // namespace test_kit
