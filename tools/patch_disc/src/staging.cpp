#include "staging.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"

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
    return platform::entry_at(path) == platform::EntryKind::none;
}

// Removes the staging folder `folder` and then its mark, which `lock` holds.
// The lock is released last: Windows deletes an open file only when its last
// handle closes.
void remove_marked(const fs::path& folder, std::optional<platform::FileLock>& lock) {
    bool left = false;
    // A patch makes its folder only once its mark is written whole: what is
    // beside a mark cut short was not made by a patch, and is kept as a
    // folder without a mark is. Nor is a link in a folder's place.
    if (lock->written_whole()) {
        try {
            if (platform::entry_at(folder) == platform::EntryKind::folder) platform::remove_tree(folder);
        } catch (const core::Failure&) {
            left = true;
        }
    }
    // A folder that could not be removed keeps its mark, for the next patch to try again.
    try {
        if (!left) platform::remove_entry(StagingFolder::mark_of(folder));
    } catch (const core::Failure&) {
        // Kept: the next patch finds it unlocked and tries again.
    }
    lock.reset();
}

}  // namespace

fs::path StagingFolder::mark_of(const fs::path& folder) {
    fs::path mark = folder;
    mark += platform::utf8_path(STAGING_MARK_SUFFIX);
    return mark;
}

StagingFolder::StagingFolder(const fs::path& parent, std::string_view prefix) {
    for (;;) {
        const fs::path folder = parent / platform::utf8_path(random_name(prefix));
        if (!nothing_at(folder) || !nothing_at(mark_of(folder))) continue;
        std::optional<platform::FileLock> mark(platform::FileLock::create(mark_of(folder), STAGING_MARK_TEXT));
        // Taken for abandoned in the instant before it was locked: draw again.
        if (nothing_at(mark_of(folder))) continue;
        if (!platform::create_private_folder_at(folder)) {
            platform::remove_entry(mark_of(folder));
            continue;
        }
        path_ = folder;
        mark_ = std::move(mark);
        break;
    }
    try {
        // Kept out of the user's sight where names alone do not do it.
        platform::hide_entry(mark_of(path_));
        platform::hide_entry(path_);
        // The staging folder keeps the work private; the disc folder inside it
        // becomes the output, and takes its parent's permissions once published.
        if (!platform::create_folder(disc())) throw core::Failure(platform::file_error_text("create", disc(), EEXIST));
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

std::string naming_output(std::string message, const fs::path& target, std::string_view prefix) {
    const std::string staged = (target.parent_path() / platform::utf8_path(prefix)).string();
    const std::string output = target.string();
    const auto is_name_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (std::size_t at = message.find(staged); at != std::string::npos; at = message.find(staged, at)) {
        // The folder's drawn name, then the rest of the path, which runs to
        // the ": " that begins the system's text (the patch's own names hold none).
        std::size_t folder_end = at + staged.size();
        while (folder_end < message.size() && is_name_letter(message[folder_end])) ++folder_end;
        const std::string disc = (platform::utf8_path(message.substr(at, folder_end - at)) / "disc").string();
        const std::size_t end = std::min(message.find(": ", folder_end), message.size());
        const std::string named = message.substr(at, end - at);
        const bool in_disc = named.starts_with(disc) &&
                             (named.size() == disc.size() || named[disc.size()] == char(fs::path::preferred_separator));
        const std::string shown = in_disc ? output + named.substr(disc.size()) : output;
        message.replace(at, end - at, shown);
        at += shown.size();
    }
    return message;
}

void remove_abandoned_staging(const fs::path& parent, std::string_view prefix) {
    std::vector<platform::FolderEntry> entries;
    try {
        entries = platform::folder_entries(parent);
    } catch (const core::Failure&) {
        return;  // nothing to remove where nothing can be listed; the patch fails later for its own reason
    }
    for (const platform::FolderEntry& entry : entries) {
        const std::u8string text = entry.name.u8string();
        const std::string name(text.begin(), text.end());
        if (!name.starts_with(prefix) || !name.ends_with(STAGING_MARK_SUFFIX) ||
            name.size() == prefix.size() + STAGING_MARK_SUFFIX.size())
            continue;
        const fs::path folder = parent / platform::utf8_path(name.substr(0, name.size() - STAGING_MARK_SUFFIX.size()));
        // A link named like a mark is refused when it is opened.
        auto abandoned = platform::FileLock::take_abandoned(parent / entry.name, STAGING_MARK_TEXT);
        if (abandoned) remove_marked(folder, abandoned);
    }
}

}  // namespace patch_disc
