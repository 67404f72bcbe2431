#include "folder_view.hpp"

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

class FolderView final : public ImageView {
public:
    explicit FolderView(const fs::path& image) : image_(image), image_name_(image.filename().string()) {}

    std::string image_name() const override { return image_name_; }

    fs::path shown_path(std::string_view name) const override { return located(name); }

    std::optional<std::string> read_whole(std::string_view name, std::uint64_t,
                                          const core::CancelFlag*) const override {
        // Read again on every call: a file on disk can change between two reads.
        return platform::read_text_file(located(name));
    }

    bool identifies_in_place() const override { return true; }

    void prepare(const std::vector<ExpectedFile>&) override {}

    void identify(const std::vector<ExpectedFile>& files, const fs::path&, platform::Durability,
                  const core::Progress& progress, const core::CancelFlag* cancel) override {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const ExpectedFile& file = files[i];
            core::report(progress, file.checking, file_percent(i, files.size()));
            // The cheap tests come first, so a wrong file is refused without being read.
            if (file.ruled_out || !file.size) throw core::Failure(file.refusal);
            const fs::path path = located(file.name);
            if (platform::file_size(path) != *file.size || core::digest(path, cancel) != file.sha256)
                throw core::Failure(file.refusal);
        }
    }

protected:
    fs::path located(std::string_view name) const override {
        // Every other file lies in the image's own folder.
        return name == image_name_ ? image_ : image_.parent_path() / std::string(name);
    }

private:
    fs::path image_;
    std::string image_name_;
};

}  // namespace

std::unique_ptr<ImageView> open_folder_view(const fs::path& image) {
    return std::make_unique<FolderView>(image);
}

}  // namespace patch_disc
