#include "image_view.hpp"

#include <algorithm>

#include "copy.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

double file_percent(std::size_t index, std::size_t count) {
    return double(index) * 100.0 / double(count);
}

platform::File ImageView::open(std::string_view name) const {
    return platform::File(located(name), platform::File::Mode::read);
}

core::Bytes ImageView::read(std::string_view name, std::uint64_t offset, std::uint64_t count) const {
    platform::File file = open(name);
    const std::uint64_t size = file.size();
    if (offset >= size) return {};
    // Bounded by the file, whatever `count` asks for.
    core::Bytes data(std::min(count, size - offset));
    data.resize(file.read_at(offset, data));
    return data;
}

void ImageView::stage(const std::vector<ExpectedFile>& files, const fs::path& folder, const core::Progress& progress,
                      const core::CancelFlag* cancel) const {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path target = folder / platform::utf8_path(files[i].output);
        const fs::path source = located(files[i].name);
        // Written there by the identification: that was the copy, and its digest the re-check.
        if (source == target) continue;
        core::report(progress, files[i].copying, file_percent(i, files.size()));
        // A source whose size is no longer the one identified has changed: refused before a byte is read.
        if (files[i].size && platform::File(source, platform::File::Mode::read).size() != *files[i].size)
            throw core::Failure(SOURCE_CHANGED);
        // A whole copy holds the bytes the identification hashed, which were
        // the release's; when the source still has exactly those bytes, it is
        // the copy that copying it now would make, digest and all.
        if (copied_whole(i) && holds_same_bytes(source, target, cancel)) continue;
        // Otherwise what the identification wrote goes, and the file is copied again.
        if (platform::entry_at(target) != platform::EntryKind::none) platform::remove_entry(target);
        copy_identified(source, target, files[i].sha256, cancel);
    }
}

}  // namespace patch_disc
