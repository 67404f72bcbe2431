#include "staging.hpp"

#include <cerrno>
#include <optional>
#include <string>

#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/platform.hpp"
#include "patch_disc/patch_disc.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

StagingFolder::StagingFolder(const fs::path& parent) : path_(core::create_private_folder(parent, STAGING_PREFIX)) {
    try {
        mark_.emplace(core::FileLock::create(path_ / STAGING_MARK, STAGING_MARK_TEXT));
        // The staging folder keeps the work private; the disc folder inside it
        // becomes the output, so it gets the ordinary permissions of a new folder.
        std::error_code error;
        if (!fs::create_directory(disc(), error))
            throw core::Failure(core::file_error_text("create", disc(), error ? error.value() : EEXIST));
    } catch (...) {
        remove();
        throw;
    }
}

StagingFolder::~StagingFolder() {
    remove();
}

namespace {

// Removes a marked staging folder whose mark `lock` holds, with the mark
// last, so that a removal cut short by a kill still leaves a folder that the
// next patch knows as ours. The lock is released between the mark and the
// folder: Windows deletes an open file only when its last handle closes, and
// a folder only once it is empty.
void remove_marked(const fs::path& folder, std::optional<core::FileLock>& lock) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename() != STAGING_MARK) {
            std::error_code ignored;
            fs::remove_all(entry->path(), ignored);
        }
    std::error_code ignored;
    fs::remove(folder / STAGING_MARK, ignored);
    lock.reset();
    fs::remove(folder, ignored);
}

}  // namespace

void StagingFolder::remove() {
    if (path_.empty()) return;
    // Nothing useful can be reported from here: the patch has already
    // succeeded or failed for its own reason. The mark stays locked until it
    // is gone, so no other patch takes the folder for abandoned meanwhile.
    remove_marked(path_, mark_);
    path_.clear();
}

void remove_abandoned_staging(const fs::path& parent) {
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path folder = entry->path();
        if (!folder.filename().string().starts_with(STAGING_PREFIX)) continue;
        // Only a real folder: a link named like one is not ours to follow.
        try {
            if (core::entry_at(folder) != core::EntryKind::folder) continue;
        } catch (const core::Failure&) {
            continue;  // cannot be examined now; the next patch tries again
        }
        auto abandoned = core::FileLock::take_abandoned(folder / STAGING_MARK, STAGING_MARK_TEXT);
        if (abandoned) remove_marked(folder, abandoned);
    }
}

}  // namespace patch_disc
