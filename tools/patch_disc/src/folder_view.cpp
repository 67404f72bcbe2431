#include "folder_view.hpp"

#include "copy.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "disc_files.hpp"
#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"
#include "platform/path_text.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

class FolderView final : public ImageView {
public:
    explicit FolderView(const fs::path& image) : image_(image), image_name_(image.filename().string()) {}

    DiscLayout disc(const core::CancelFlag*) const override {
        // Read again on every call: a file on disk can change between two reads.
        return disc_in_file(
            image_name_, [&](std::uint64_t limit) { return platform::read_small_text_file(image_, limit); }, image_);
    }

    bool identifies_in_place() const override { return true; }

    void prepare(const std::vector<ExpectedFile>&) override {}

    void identify(const std::vector<ExpectedFile>& files, const fs::path& folder, platform::Durability,
                  const core::Progress& progress, const core::CancelFlag* cancel) override {
        copied_whole_.assign(files.size(), false);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const ExpectedFile& file = files[i];
            core::report(progress, file.checking, file_percent(i, files.size()));
            // The cheap tests come first, so a wrong file is refused without being read.
            if (file.ruled_out || !file.size) throw core::Failure(file.refusal);
            const fs::path path = located(file.name);
            if (platform::file_size(path) != *file.size) throw core::Failure(file.refusal);
            std::string digest;
            try {
                digest = folder.empty() ? core::digest(path, cancel) : copied(files, i, folder, cancel);
            } catch (const platform::FileChanged&) {
                // Shortened or extended while it was read: not the file the release has, whatever it held.
                throw core::Failure(file.refusal);
            }
            if (digest != file.sha256) throw core::Failure(file.refusal);
        }
    }

    bool copied_whole(std::size_t index) const override { return index < copied_whole_.size() && copied_whole_[index]; }

    std::uint64_t bytes_copied() const override { return bytes_copied_; }

protected:
    fs::path located(std::string_view name) const override {
        // Every other file lies in the image's own folder.
        return name == image_name_ ? image_ : image_.parent_path() / std::string(name);
    }

private:
    // The digest of the `index`-th file, which is copied into `folder` as it is
    // read: the same read serves the check and the copy, so that the copy step
    // only compares. A file followed by another is flushed at its end, while the
    // storage has little else to do: a journaling file system commits every
    // file's pending writes with any flush, so flushed later it would wait for
    // the files after it.
    std::string copied(const std::vector<ExpectedFile>& files, std::size_t index, const fs::path& folder,
                       const core::CancelFlag* cancel) {
        const HashedCopy copy = copy_hashing(
            located(files[index].name), folder / platform::utf8_path(files[index].output),
            [&] { core::checkpoint(cancel); }, OnWriteFailure::keep_hashing, index + 1 < files.size());
        copied_whole_[index] = copy.failure == nullptr;
        bytes_copied_ += copy.written;
        return copy.sha256;
    }

    fs::path image_;
    std::string image_name_;
    std::vector<bool> copied_whole_;
    std::uint64_t bytes_copied_ = 0;
};

}  // namespace

std::unique_ptr<ImageView> open_folder_view(const fs::path& image, const core::CancelFlag*) {
    return std::make_unique<FolderView>(image);
}

}  // namespace patch_disc
