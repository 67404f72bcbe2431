#include "staging.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/file.hpp"
#include "patch_disc/patch_disc.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

StagingFolder::StagingFolder(const fs::path& parent) {
    const std::string pattern = (parent / (std::string(STAGING_PREFIX) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp picks an unused random suffix and makes the folder owner-only (0700).
    if (::mkdtemp(name.data()) == nullptr) throw core::Failure(core::file_error_text("create a folder in", parent, errno));
    path_ = name.data();
    if (::mkdir(disc().c_str(), 0700) != 0) {
        const int error = errno;
        remove();
        throw core::Failure(core::file_error_text("create", disc(), error));
    }
}

StagingFolder::~StagingFolder() { remove(); }

void StagingFolder::remove() {
    if (path_.empty()) return;
    // Nothing useful can be reported from here: the patch has already
    // succeeded or failed for its own reason.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace patch_disc
