#include "platform/file_lock.hpp"

#include <string>

#include "platform/failure.hpp"

namespace platform {

FileLock FileLock::create(const std::filesystem::path& path, std::string_view content) {
    // Held from its creation where the system allows it, so that no one sees
    // it unlocked. Elsewhere, someone may take it in the instant before it is
    // locked, find it empty and take it for abandoned: its creator tells by
    // its name being gone (see file_lock.hpp).
    auto file = std::make_unique<File>(path, File::Mode::create_held);
    file->lock();
    file->write_all(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return FileLock(std::move(file), true);
}

std::optional<FileLock> FileLock::take_abandoned(const std::filesystem::path& path, std::string_view content) {
    std::unique_ptr<File> file;
    try {
        file = std::make_unique<File>(path, File::Mode::read_own);
    } catch (const Failure&) {
        return std::nullopt;  // no mark here, or a link where a mark belongs: nothing of ours
    }
    if (!file->try_lock()) return std::nullopt;
    // One byte more than the content, so that a longer file does not match.
    // A beginning of the content is what a creator killed while writing it leaves.
    std::string held(content.size() + 1, '\0');
    held.resize(file->read_some(std::span(reinterpret_cast<std::uint8_t*>(held.data()), held.size())));
    if (!content.starts_with(held)) return std::nullopt;
    return FileLock(std::move(file), held == content);
}

}  // namespace platform
