#include "archive_view.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "disc_archive/archive.hpp"
#include "disc_archive/members.hpp"
#include "disc_archive/refusals.hpp"
#include "disc_files.hpp"
#include "platform/path_text.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

class ArchiveView final : public ImageView {
public:
    ArchiveView(const fs::path& archive, const core::CancelFlag* cancel)
        : archive_(archive, cancel), image_(disc_archive::choose_image(archive_.members(), disc_file_extensions())) {
        size(image_);
    }

    DiscLayout disc(const core::CancelFlag* cancel) const override {
        return disc_in_file(
            image_name(), [&](std::uint64_t limit) { return read_whole(image_, limit, cancel); },
            platform::utf8_path(disc_archive::shown_name(member(image_).name)));
    }

    bool identifies_in_place() const override { return false; }

    void prepare(const std::vector<ExpectedFile>& files) override {
        // Every file's cheap tests before any is decompressed; the digests follow the extraction.
        members_.clear();
        for (const ExpectedFile& file : files) {
            if (file.ruled_out) throw core::Failure(file.refusal);
            const std::size_t index = member_named(file.name);
            if (!file.size || size(index) != *file.size) throw core::Failure(file.refusal);
            members_.push_back(index);
        }
    }

    void identify(const std::vector<ExpectedFile>& files, const fs::path& folder, platform::Durability durability,
                  const core::Progress& progress, const core::CancelFlag* cancel) override {
        std::vector<disc_archive::Target> targets;
        for (std::size_t i = 0; i < files.size(); ++i)
            targets.push_back({members_.at(i), folder / platform::utf8_path(files[i].output), files[i].checking});
        const std::vector<std::string> sha256 = archive_.extract(targets, progress, cancel, durability);
        for (std::size_t i = 0; i < files.size(); ++i) {
            extracted_[files[i].name] = targets[i].file;
            if (sha256.at(i) != files[i].sha256) throw core::Failure(files[i].refusal);
        }
    }

protected:
    fs::path located(std::string_view name) const override {
        const auto found = extracted_.find(name);
        if (found == extracted_.end()) throw std::logic_error("An archived file is read before its extraction.");
        return found->second;
    }

private:
    // The chosen member's file name: its path is safe and ends in it.
    std::string image_name() const { return disc_archive::member_path(member(image_).name)->back(); }

    // The bytes of the small member `index`, or nothing when its stated size is over `limit`.
    std::optional<std::string> read_whole(std::size_t index, std::uint64_t limit,
                                          const core::CancelFlag* cancel) const {
        // Reading a member again would decompress it again; it cannot have changed meanwhile.
        if (const auto kept = read_.find(index); kept != read_.end()) return kept->second;
        if (size(index) > limit) return std::nullopt;
        return read_.emplace(index, archive_.read(index, cancel)).first->second;
    }

    const disc_archive::Member& member(std::size_t index) const { return archive_.members()[index]; }

    // The size that a member's header states, which every member used here has.
    std::uint64_t size(std::size_t index) const {
        const disc_archive::Member& found = member(index);
        // Both formats state every file's size; only a damaged member list lacks one.
        if (!found.size)
            throw core::Failure(disc_archive::DAMAGED + disc_archive::shown_name(found.name) +
                                " has no size in its header.");
        return *found.size;
    }

    // The image member for its own name, else the file member so named in the
    // image's folder; refuses the archive as holding no supported image when there is none.
    std::size_t member_named(std::string_view name) const {
        if (name == image_name()) return image_;
        // Several members that differ only in letter case are refused as several images there.
        const auto found = disc_archive::find_beside(archive_.members(), image_, name);
        if (!found) throw core::Failure(disc_archive::NO_IMAGE);
        size(*found);
        return *found;
    }

    disc_archive::Archive archive_;
    std::size_t image_ = 0;
    std::vector<std::size_t> members_;                        // the prepared files' members, in their order
    std::map<std::string, fs::path, std::less<>> extracted_;  // where each identified file was written
    mutable std::map<std::size_t, std::string> read_;         // the small members read whole
};

}  // namespace

std::unique_ptr<ImageView> open_archive_view(const fs::path& archive, const core::CancelFlag* cancel) {
    return std::make_unique<ArchiveView>(archive, cancel);
}

}  // namespace patch_disc
