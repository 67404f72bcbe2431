#include "staging.hpp"

#include <cerrno>
#include <optional>
#include <random>
#include <string>

#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/path_text.hpp"
#include "core/platform.hpp"
#include "patch_disc/patch_disc.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

// Enough random letters that two patches never draw the same name.
std::string random_name(std::string_view prefix) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
    std::string name(prefix);
    for (int i = 0; i < 12; ++i) name += ALPHABET[pick(source)];
    return name;
}

bool nothing_at(const fs::path& path) {
    return core::entry_at(path) == core::EntryKind::none;
}

// Removes the staging folder `folder` and then its mark, which `lock` holds.
// The lock is released last: Windows deletes an open file only when its last
// handle closes.
void remove_marked(const fs::path& folder, std::optional<core::FileLock>& lock) {
    std::error_code ignored;
    bool left = false;
    try {
        // Only a real folder: a link in its place was not made by a patch.
        if (core::entry_at(folder) == core::EntryKind::folder) {
            fs::remove_all(folder, ignored);
            left = !nothing_at(folder);
        }
    } catch (const core::Failure&) {
        left = true;
    }
    // A folder that could not be removed keeps its mark, for the next patch to try again.
    if (!left) fs::remove(StagingFolder::mark_of(folder), ignored);
    lock.reset();
}

}  // namespace

fs::path StagingFolder::mark_of(const fs::path& folder) {
    fs::path mark = folder;
    mark += core::utf8_path(STAGING_MARK_SUFFIX);
    return mark;
}

StagingFolder::StagingFolder(const fs::path& parent, std::string_view prefix) {
    for (;;) {
        const fs::path folder = parent / core::utf8_path(random_name(prefix));
        if (!nothing_at(folder) || !nothing_at(mark_of(folder))) continue;
        std::optional<core::FileLock> mark(core::FileLock::create(mark_of(folder), STAGING_MARK_TEXT));
        // Taken for abandoned in the instant before it was locked: draw again.
        if (nothing_at(mark_of(folder))) continue;
        if (!core::create_private_folder_at(folder)) {
            std::error_code ignored;
            fs::remove(mark_of(folder), ignored);
            continue;
        }
        path_ = folder;
        mark_ = std::move(mark);
        break;
    }
    try {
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

void StagingFolder::remove() {
    if (path_.empty()) return;
    // Nothing useful can be reported from here: the patch has already
    // succeeded or failed for its own reason. The mark stays locked until the
    // folder is gone, so no other patch takes the folder for abandoned meanwhile.
    remove_marked(path_, mark_);
    path_.clear();
}

void remove_abandoned_staging(const fs::path& parent, std::string_view prefix) {
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(STAGING_MARK_SUFFIX) ||
            name.size() == prefix.size() + STAGING_MARK_SUFFIX.size())
            continue;
        const fs::path folder = parent / core::utf8_path(name.substr(0, name.size() - STAGING_MARK_SUFFIX.size()));
        // A link named like a mark is refused when it is opened.
        auto abandoned = core::FileLock::take_abandoned(entry->path(), STAGING_MARK_TEXT);
        if (abandoned) remove_marked(folder, abandoned);
    }
}

}  // namespace patch_disc
