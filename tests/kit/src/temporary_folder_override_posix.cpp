/*
 * Points TMPDIR at a given folder for the object's lifetime; the destructor puts the earlier value
 * back, or unsets the variable if there was none.
 */
#include <cstdlib>

#include "test_kit/temporary_folder_override.hpp"

namespace test_kit {
namespace {

constexpr const char* NAME = "TMPDIR";

}  // namespace

TemporaryFolderOverride::TemporaryFolderOverride(const std::filesystem::path& folder) {
    if (const char* value = std::getenv(NAME)) before_ = value;
    ::setenv(NAME, folder.c_str(), 1);
}

TemporaryFolderOverride::~TemporaryFolderOverride() {
    if (before_)
        ::setenv(NAME, before_->c_str(), 1);
    else
        ::unsetenv(NAME);
}

}  // namespace test_kit
