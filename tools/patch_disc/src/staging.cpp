#include "staging.hpp"

#include <cerrno>
#include <string>

#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/platform.hpp"
#include "patch_disc/patch_disc.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

StagingFolder::StagingFolder(const fs::path& parent) : path_(core::create_private_folder(parent, STAGING_PREFIX)) {
    // The staging folder keeps the work private; the disc folder inside it
    // becomes the output, so it gets the ordinary permissions of a new folder.
    std::error_code error;
    if (!fs::create_directory(disc(), error)) {
        remove();
        throw core::Failure(core::file_error_text("create", disc(), error ? error.value() : EEXIST));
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
